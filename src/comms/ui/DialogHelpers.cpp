#include "comms/ui/DialogHelpers.h"

#include "util/UIServices.h"

#include <QDialog>
#include <QKeyEvent>
#include <QScreen>

namespace vlx {

void CenterDialogOverClient(QDialog* dialog, QWidget* client) {
    dialog->adjustSize();
    QRect over;
    if (client != nullptr) {
        over = client->window()->frameGeometry();
    } else if (QScreen* screen = dialog->screen()) {
        over = screen->availableGeometry();
    } else {
        return;
    }
    // The dialog's own frame is not known before it is first shown; the
    // client's frame is a good estimate of its size.
    QSize frame = dialog->frameGeometry().size();
    if (frame == dialog->size() && client != nullptr)
        frame += client->window()->frameGeometry().size() - client->window()->size();
    const Rect placed = CenterRectOverRect(
        Rect{0, 0, double(frame.width()), double(frame.height())},
        Rect{double(over.x()), double(over.y()), double(over.width()), double(over.height())});
    dialog->move(qRound(placed.x), qRound(placed.y));
}

bool IsReturnKey(const QKeyEvent* event) {
    return (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
           (event->key() == Qt::Key_Enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
}

}  // namespace vlx
