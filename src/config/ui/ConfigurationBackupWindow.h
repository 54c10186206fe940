// The window after an update that changed the controller's configuration:
// Qt widgets bound to BackupWindowModel; the logic is
// ConfigurationBackupController's.
#pragma once

#include <QDialog>

#include "config/ConfigurationBackup.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace vlx {

class ConfigurationBackupWindow : public QDialog {
    Q_OBJECT
public:
    ConfigurationBackupWindow(QWidget* parent, BackupWindowModel& model, ConfigurationBackupController& controller);
    ~ConfigurationBackupWindow() override;

    // Shows the window (not modal) and brings it to the front.
    void Present();

    QLabel* Message() const { return m_message; }
    QListWidget* Differences() const { return m_differences; }
    QPushButton* RestoreButton() const { return m_restore; }

private:
    void Refresh();

    BackupWindowModel& m_model;
    ConfigurationBackupController& m_controller;
    QLabel* m_message = nullptr;
    QListWidget* m_differences = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_close = nullptr;
};

}  // namespace vlx
