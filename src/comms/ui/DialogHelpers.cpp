/*
 * Small helpers shared by the windows. They place a dialog over its client window or the screen,
 * tell Return and modifier keys apart, bring a non-modal window forward, and make a busy bar whose
 * layout room stays when it is hidden. Only PresentWindowOver keeps any state, in a flag the
 * caller owns.
 */
#include "comms/ui/DialogHelpers.h"

#include <QProgressBar>

#include "util/UIServices.h"

#include <QDialog>
#include <QKeyEvent>
#include <QScreen>

namespace vlx {

void CenterDialogOverClient(QDialog* dialog, QWidget* client) {
    // adjustSize first, so the size measured below is the dialog's preferred one.
    dialog->adjustSize();
    QRect over;
    if (client != nullptr) {
        over = client->window()->frameGeometry();
    } else if (QScreen* screen = dialog->screen()) {
        over = screen->availableGeometry();
    } else {
        // With no client and no screen, the dialog stays where it is.
        return;
    }
    // The dialog's own frame is not known before it is first shown; the
    // client's frame is a good estimate of its size.
    QSize frame = dialog->frameGeometry().size();
    // Before the first show the frame equals the widget size, so the client's decoration is added.
    // For example, a client frame of 810x630 around an 800x600 window adds 10x30.
    if (frame == dialog->size() && client != nullptr)
        frame += client->window()->frameGeometry().size() - client->window()->size();
    const Rect placed =
        CenterRectOverRect(Rect{0, 0, double(frame.width()), double(frame.height())},
                           Rect{double(over.x()), double(over.y()), double(over.width()), double(over.height())});
    dialog->move(qRound(placed.x), qRound(placed.y));
}

bool IsReturnKey(const QKeyEvent* event) {
    // Shift+Return and similar combinations do not count. The keypad's Enter may carry only the
    // keypad modifier.
    return (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
           (event->key() == Qt::Key_Enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
}

bool IsModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_unknown: return true;
    default: return false;
    }
}

void PresentWindowOver(QWidget* window, QWidget* mainWindow, bool* placed) {
    // The window is moved only the first time; later calls just show, raise and activate it where
    // it is.
    if (!*placed && mainWindow) {
        const QRect frame = mainWindow->frameGeometry();
        window->move(frame.center() - QPoint(window->width() / 2, window->height() / 2));
        *placed = true;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

QProgressBar* MakeBusyBar() {
    auto* bar = new QProgressBar;
    // A range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 10);
    KeepRoomWhenHidden(bar);
    return bar;
}

void KeepRoomWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

}  // namespace vlx
