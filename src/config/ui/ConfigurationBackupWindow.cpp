/*
 * Shows the non-modal window that follows a configuration-changing update: BackupWindowModel's
 * message and its list of differences, with Close and Restore sent to
 * ConfigurationBackupController. model.changed redraws the window; Present refreshes it, centers
 * it only the first time it appears, and brings it to the front.
 */
#include "config/ui/ConfigurationBackupWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "comms/ui/DialogHelpers.h"

namespace vlx {

ConfigurationBackupWindow::ConfigurationBackupWindow(QWidget* parent, BackupWindowModel& model,
                                                     ConfigurationBackupController& controller)
    : QDialog(parent), m_model(model), m_controller(controller) {
    setWindowTitle(QString::fromStdString(model.title));
    // Not modal, so Present uses show rather than exec, and the rest of the application stays
    // usable.
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel;
    m_message->setWordWrap(true);
    // The message can be selected with the mouse, so it can be copied.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_message);
    m_differences = new QListWidget;
    m_differences->setSelectionMode(QAbstractItemView::NoSelection);
    m_differences->setMinimumSize(420, 160);
    layout->addWidget(m_differences, 1);

    auto* buttons = new QHBoxLayout;
    // While the controller is read or written: a moving bar.
    m_busy = MakeBusyBar();
    m_busy->setToolTip(tr("Waiting for the device."));
    buttons->addWidget(m_busy);
    buttons->addStretch();
    m_close = new QPushButton(QString::fromStdString(model.close.text));
    connect(m_close, &QPushButton::clicked, this, [this] { m_controller.CloseClicked(); });
    buttons->addWidget(m_close);
    m_restore = new QPushButton(QString::fromStdString(model.restore.text));
    m_restore->setDefault(true);
    connect(m_restore, &QPushButton::clicked, this, [this] { m_controller.RestoreClicked(); });
    buttons->addWidget(m_restore);
    layout->addLayout(buttons);

    m_model.changed = [this] { Refresh(); };
    Refresh();
}

// Unhooked so that later model changes no longer reach a destroyed window.
ConfigurationBackupWindow::~ConfigurationBackupWindow() { m_model.changed = nullptr; }

void ConfigurationBackupWindow::Present() {
    Refresh();
    // Centered only when it is not already shown, so a window the user has moved stays where it
    // is.
    if (!isVisible()) CenterDialogOverClient(this, parentWidget());
    show();
    raise();
    activateWindow();
}

void ConfigurationBackupWindow::Refresh() {
    m_message->setText(QString::fromStdString(m_model.message.text));
    // The list is rebuilt from the model on every refresh.
    m_differences->clear();
    for (const std::string& line : m_model.differences) m_differences->addItem(QString::fromStdString(line));
    // An empty list hides the list widget and leaves only the message.
    m_differences->setVisible(!m_model.differences.empty());
    // Restore stays off while the device is busy, even when the model enables it.
    m_restore->setEnabled(m_model.restore.enabled && !m_model.busy);
    m_close->setEnabled(m_model.close.enabled);
    m_busy->setVisible(m_model.busy);
}

}  // namespace vlx
