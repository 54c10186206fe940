// The application controller: owns the main window, its view-model and the
// one device session, and turns the window's buttons, sliders and menu
// commands into session operations.
#pragma once

#include "app/MainWindow.h"
#include "app/StatusLine.h"
#include "device/MainWindowModel.h"
#include "device/VLXInterface.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace vlx {
class CertificateUploadDialog;
class ConfigurationBackupController;
class ConfigurationBackupWindow;
struct BackupWindowModel;
class ConfigurationDialog;
class DiagnosticsController;
class DiagnosticsWindow;
class ReportComposer;
class ReportComposerWindow;
class TerminalController;
class TerminalWindow;
class UserManualWindow;
namespace updates {
class FirstRunNews;
class ReleaseNotesWindow;
class UpdateController;
class UpdateWindow;
struct UpdateWindowModel;
}  // namespace updates
}  // namespace vlx

namespace vlx::app {

class DemoDevice;
class LargeStatusWindow;

class Controller : public QObject {
    Q_OBJECT
public:
    // arguments: the process's arguments after the program name.
    explicit Controller(std::vector<std::string> arguments);
    ~Controller() override;

    MainWindow& Window() { return *m_window; }
    MainWindowModel& Model() { return m_model; }
    VLXInterface& Interface() { return *m_interface; }
    StatusLine& Status() { return *m_status; }

    // Shows the window and runs the start-up steps (layout, automatic search).
    void Start();
    // Uses a simulated controller on a pseudo-terminal as the demonstration
    // device; false (with a message) when the simulator cannot be started.
    bool StartDemoDevice(std::string* error = nullptr);
    const std::string& DemoDevicePath() const { return m_demoPath; }

    // The find-device button's action: search, open the connection dialog
    // ("Connect...") or cancel a running search ("Cancel").
    void find_device();
    void disconnect();
    // Quits as the user would (SIGTERM and the like): open modal windows are
    // closed first, then the main window, which stores its position and
    // closes the connection; then the main loop ends with status 0.
    void Quit();
    // The Alt key held or released: the find-device button's title follows.
    void OptionKeyChanged(bool down);
    // While a search runs the find-device button reads "Cancel" and the
    // Cancel Search item (Escape) is on; afterwards both are back.
    void UpdateFindButton();

    // The configure-device window for the connected controller; a legacy
    // console change is written to the unit after it closes.
    void ConfigureDevice();
    // The certificate and key upload window (new-platform controllers).
    void UploadToDevice();
    std::function<void(CertificateUploadDialog&)> certificateDialogOpened;
    // Called with the configuration window once it is open (tests drive it).
    std::function<void(ConfigurationDialog&)> configurationDialogOpened;

    // The device diagnostics window, modal, for the connected controller.
    void SendDiagnostics();
    // Called with the diagnostics window once it is open (tests and
    // screenshots drive it).
    std::function<void(DiagnosticsWindow&, DiagnosticsController&)> diagnosticsWindowOpened;

    // The terminal console window: opens it (or brings it forward) over the
    // main window. Nothing happens while the session is busy or the last
    // close is still being restored.
    void ShowTerminal();
    TerminalWindow* Terminal() const { return m_terminalWindow.get(); }
    TerminalController* TerminalLogic() const { return m_terminal.get(); }

    // The update window: a new one each time (an open one is closed first);
    // it checks the server at once.
    void CheckForUpdates();
    updates::UpdateWindow* Updates() const { return m_updateWindow.get(); }
    updates::UpdateController* UpdateLogic() const { return m_updateController.get(); }
    // The configuration backup around firmware updates and its window (made
    // when an update first changed the configuration).
    ConfigurationBackupController& Backup() const { return *m_backup; }
    ConfigurationBackupWindow* BackupWindow() const { return m_backupWindow.get(); }
    updates::ReleaseNotesWindow* ReleaseNotes() const { return m_releaseNotes.get(); }
    // Writes a library image into the connected controller through its
    // bootloader, after closing the terminal window.
    void doLibraryUpdateFromData(std::vector<std::uint8_t> image);

    // The application manual (true) or the lens library manual: each window
    // is made once and kept; its document is fetched when first shown.
    void ShowManual(bool applicationManual);
    UserManualWindow* Manual(bool applicationManual) const {
        return (applicationManual ? m_applicationManual : m_libraryManual).get();
    }

    // The report composer for a report type (0 bug, 1 feature, 2 lens, 4
    // Tovaro bug): opened over the main window with the device menu items
    // disabled until it closes; nothing happens while one is open.
    void SetupReportSubmitter(int type);
    ReportComposerWindow* Composer() const { return m_composerWindow.get(); }
    ReportComposer* ComposerLogic() const { return m_composer.get(); }

    // Runs the connection dialog (replaced by tests).
    std::function<int(const std::vector<std::string>& recents, std::string& address)> runConnectionDialog;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ControlActivated(const QString& name);
    void ShowLargeStatus();
    void ShowAbout();
    void ShowPreferences();
    void Shutdown();

    std::vector<std::string> m_arguments;
    int m_lastConfigureTabIndex = 0;
    bool m_configuring = false;  // the configuration window has the Alt key
    bool m_diagnosing = false;   // the diagnostics window is open
    MainWindowModel m_model;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<StatusLine> m_status;
    std::unique_ptr<DemoDevice> m_demo;
    std::string m_demoPath;
    std::unique_ptr<LargeStatusWindow> m_largeStatus;
    bool m_shutDown = false;
    int m_quitRounds = 0;
    // Declared last: destroyed first, before the model and window it writes.
    std::unique_ptr<VLXInterface> m_interface;
    // Made on first use and kept; gone before the session they use.
    std::unique_ptr<TerminalController> m_terminal;
    std::unique_ptr<TerminalWindow> m_terminalWindow;
    std::unique_ptr<ReportComposer> m_composer;
    std::unique_ptr<ReportComposerWindow> m_composerWindow;
    // The release notes window: made once, shown again with each request.
    std::unique_ptr<updates::ReleaseNotesWindow> m_releaseNotes;
    std::unique_ptr<UserManualWindow> m_applicationManual;
    std::unique_ptr<UserManualWindow> m_libraryManual;
    std::unique_ptr<updates::FirstRunNews> m_news;
    // The last update window, kept until the next opens.
    std::unique_ptr<updates::UpdateWindowModel> m_updateModel;
    std::unique_ptr<updates::UpdateController> m_updateController;
    std::unique_ptr<updates::UpdateWindow> m_updateWindow;
    // The configuration backup around every firmware update of the session,
    // and its window (made when an update changed the configuration).
    std::unique_ptr<BackupWindowModel> m_backupModel;
    std::unique_ptr<ConfigurationBackupController> m_backup;
    std::unique_ptr<ConfigurationBackupWindow> m_backupWindow;
};

}  // namespace vlx::app
