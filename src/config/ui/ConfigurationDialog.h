// The configure-device window: Qt widgets bound to ConfigurationWindowModel.
// Every user action is written into the model and handed to the
// ConfigureDeviceController; after each change of the model the widgets are
// refreshed from it. No device logic lives here.
#pragma once

#include <QDialog>
#include <QString>

#include <map>
#include <string>
#include <vector>

#include "config/ConfigurationWindowModel.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableWidget;
class QVBoxLayout;

namespace vlx {

class ConfigureDeviceController;

class ConfigurationDialog : public QDialog {
    Q_OBJECT
public:
    ConfigurationDialog(QWidget* parent, ConfigurationWindowModel& model, ConfigureDeviceController& controller);
    ~ConfigurationDialog() override;

    // Opens the controller and runs the window modally; returns its result
    // (0 after Cancel).
    int Run();

    // The widget bound to a fixed control, for tests.
    QWidget* Widget(const std::string& name) const;
    QTabWidget* Tabs() const { return m_tabs; }
    // The check box or radio button of a generated row.
    QAbstractButton* RowButton(int tag) const;

    // Esc: Cancel.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildLensTab();
    QWidget* BuildConsolesTab();
    QWidget* BuildNetworkTab();
    QWidget* BuildAccountsTab();
    QWidget* BuildApplicationsTab();
    QWidget* BuildMiscellaneousTab();

    QLabel* Label(const std::string& name, const QString& text);
    QLineEdit* NumberField(const std::string& name);
    QLineEdit* TextField(const std::string& name, bool password = false);
    QCheckBox* Switch(const std::string& name, const QString& title);
    void Bind(const std::string& name, QWidget* widget);

    void Refresh();
    void RefreshTabs();
    void RefreshRows(std::vector<GeneratedButton>& rows, QVBoxLayout* column, bool radio);
    void RefreshApplications();
    void SaveConfigurations();
    void RestoreConfigurations();
    void FieldCommitted(const std::string& name);

    ConfigurationWindowModel& m_model;
    ConfigureDeviceController& m_controller;
    std::map<std::string, QWidget*> m_widgets;
    std::map<int, QAbstractButton*> m_rowButtons;
    std::map<ConfigTab, QWidget*> m_pages;
    QTabWidget* m_tabs = nullptr;
    QVBoxLayout* m_lensRows = nullptr;
    QVBoxLayout* m_serialRows = nullptr;
    QVBoxLayout* m_usbRows = nullptr;
    QVBoxLayout* m_defaultRows = nullptr;
    QVBoxLayout* m_loginSlots = nullptr;
    QButtonGroup* m_slotGroup = nullptr;
    QTableWidget* m_applications = nullptr;
    QWidget* m_busy = nullptr;  // shown while edits are on their way to the device
    bool m_refreshing = false;
    bool m_refreshQueued = false;
    bool m_saveMark = false, m_saveLock = false, m_savedLockState = false;
    bool m_push = false, m_commit = false, m_savedCommitState = false;
};

}  // namespace vlx
