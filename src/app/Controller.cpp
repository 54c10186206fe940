/*
 * Builds the application's main window, its model, the status line and the device session, and
 * turns each named control the window activates into session calls or windows. All of them share
 * the one main-window model, and after each action the model's Changed() is called. The find
 * button's title doubles as state: Find, Connect and Cancel are switched by the Alt key and by
 * whether a search is running, and find_device acts on the title it finds. The configuration,
 * upload and diagnostics windows run modally; polling stops before they open and resumes after
 * they close. Start shows the window after construction, and Shutdown stores its geometry once.
 */
#include "app/Controller.h"

#include "config/ConfigurationBackup.h"
#include "config/ConfigureDeviceController.h"
#include "config/UploadController.h"
#include "config/ui/CertificateUploadDialog.h"
#include "config/ui/ConfigurationBackupWindow.h"
#include "config/ui/ConfigurationDialog.h"
#include "reports/CrashReporter.h"
#include "reports/ReportComposer.h"
#include "reports/ui/ReportComposerWindow.h"
#include "reports/DiagnosticsController.h"
#include "reports/ui/DiagnosticsWindow.h"
#include "terminal/TerminalController.h"
#include "terminal/ui/TerminalWindow.h"
#include "updates/FirstRunNews.h"
#include "updates/UpdateController.h"
#include "updates/ui/ReleaseNotesWindow.h"
#include "updates/ui/UpdateWindow.h"
#include "updates/ui/UserManualWindow.h"
#include "util/LensList.h"

#include "app/AppIcon.h"
#include "app/DemoDevice.h"
#include "app/KeyboardShortcut.h"
#include "app/LargeStatusWindow.h"
#include "app/PreferencesController.h"
#include "app/QtUIServices.h"
#include "comms/ui/ConnectionDialog.h"
#include "util/SettingsStore.h"
#include "util/VersionHelpers.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace vlx::app {

namespace {

// The titles are compared as well as shown: find_device and the Alt handling decide what to do
// from the current title.
constexpr const char* kFindTitle = "Find VLX Device";
constexpr const char* kConnectTitle = "Connect...";
constexpr const char* kCancelTitle = "Cancel";
constexpr const char* kWebSite = "https://www.vorlix.com";

}  // namespace

// The window comes before the status line because the status line writes the port label through
// it. The session is made before anything that registers callbacks on it.
Controller::Controller(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {
    m_window = std::make_unique<MainWindow>(m_model);
    m_status = std::make_unique<StatusLine>(
        m_model, [this](const std::string& text) { m_window->SetPortLabel(QString::fromStdString(text)); });
    m_interface = std::make_unique<VLXInterface>(m_model, m_arguments);
    m_interface->SetAutomaticReconnection(Settings().GetBool(keys::kAutomaticReconnection, true));
    m_interface->setDisplayUpdateCallback([this](const UIUpdatesObject& update) {
        m_status->doUIUpdatesFromCaller(update);
        // After the session has taken in what ended the search.
        QTimer::singleShot(0, this, [this] { UpdateFindButton(); });
    });
    // When a device is found, any terminal's old text is cleared along with enabling the controls.
    m_status->onDeviceFound = [this] {
        m_interface->enableThingsThatRequireADeviceConnection();
        if (m_terminal) m_terminal->ClearTerminalText();
    };
    // A backup of the configuration before each firmware update (the main
    // window's and the update window's), and the differences after it.
    m_backupModel = std::make_unique<BackupWindowModel>();
    m_backup = std::make_unique<ConfigurationBackupController>(*m_backupModel, *m_interface);
    m_backup->showStatus = [this](const std::string& text) {
        UIUpdatesObject update;
        update.status = text;
        m_status->doUIUpdatesFromCaller(update);
    };
    m_backup->showWindow = [this] {
        if (!m_backupWindow)
            m_backupWindow = std::make_unique<ConfigurationBackupWindow>(m_window.get(), *m_backupModel, *m_backup);
        m_backupWindow->Present();
    };
    m_backup->closeWindow = [this] {
        if (m_backupWindow) m_backupWindow->close();
    };
    // A replaceable member. By default it shows the connection dialog with the recent addresses
    // and the machine's serial ports, and returns the dialog's code with the chosen address.
    runConnectionDialog = [this](const std::vector<std::string>& recents, std::string& address) {
        SpecificConnectionDialog dialog(m_window.get(), std::nullopt, recents, SerialComms::GetSerialPorts());
        return dialog.Run(address);
    };

    // The window as loaded.
    m_model.fineStepSize.text = "1";
    m_model.detectedLenses.items.clear();
    m_model.detectedLenses.visible = false;
    m_model.maxAperture.text.clear();
    m_model.minAperture.text.clear();
    m_model.masterMode.visible = false;
    // The button to write distance stops is shown only when the first argument is "-s".
    m_model.writeDistanceStopsButton.visible = !m_arguments.empty() && m_arguments.front() == "-s";
    // Every control is disabled, then only the find button is turned back on, so a search is the
    // one thing available at start.
    m_interface->DisableControls();
    m_model.findDevice.enabled = true;
    // Comes on when a new-platform controller is found.
    m_model.sendDiagnostics.enabled = false;
    // Windows that come with later work.
    m_interface->UpdateUnitLabels();
    m_model.Changed();

    connect(m_window.get(), &MainWindow::controlActivated, this, &Controller::ControlActivated);
    connect(m_window.get(), &MainWindow::panelsChanged, this,
            [](int bits) { Settings().Set(keys::kMainViewSettings, static_cast<long long>(bits)); });
    connect(m_window.get(), &MainWindow::closing, this, &Controller::Shutdown);
    // An application-wide filter, so the Alt key and the shortcuts are seen whichever widget has
    // the focus. The destructor removes it before shutting down.
    qApp->installEventFilter(this);
}

// Shutdown is guarded, so this call does nothing after the window's closing signal has already run
// it. The demonstration's server override is cleared again.
Controller::~Controller() {
    qApp->removeEventFilter(this);
    Shutdown();
    if (m_demo) updates::OverrideServerBase({});
}

void Controller::Start() {
    SettingsStore& settings = Settings();
    // The stored position is the window's own area, without the frame the
    // window manager adds (which is not known before the window is shown):
    // stored and restored alike, so the window comes back where it was.
    // The size is the one it had when last closed, kept on the screen.
    m_window->SetWantedSize(QSize(static_cast<int>(settings.GetInteger(keys::kMainWindowWidth, 0)),
                                  static_cast<int>(settings.GetInteger(keys::kMainWindowHeight, 0))));
    // Positions are stored as doubles and used only when the user asked for them to be remembered.
    // The defaults apply only if that flag is set with no stored position.
    if (settings.GetBool(keys::kRememberMainWindowPosition, false))
        m_window->setGeometry(QRect(QPoint(static_cast<int>(settings.GetDouble(keys::kWindowPositionX, 76)),
                                           static_cast<int>(settings.GetDouble(keys::kWindowPositionY, 478))),
                                    m_window->size()));
    m_window->show();
    // The stored layout, then (when asked for) the first search, once the
    // window is on screen.
    QTimer::singleShot(500, this, [this] {
        m_window->SetPanels(static_cast<int>(Settings().GetInteger(keys::kMainViewSettings, MainWindow::kAllPanels)));
        // The news of this version's first start is fetched in the
        // background and shown when it comes; nothing waits for it. The
        // question about crash reports of earlier runs, then the search.
        m_news = std::make_unique<updates::FirstRunNews>();
        m_news->DoFirstRunMessage(updates::CurrentServerSettings());
        DoCrashReports();
        if (Settings().GetBool(keys::kAutoSearchOnLoad, false)) find_device();
    });
}

// Starts the built-in simulated device. On failure the device is dropped, the error comes from
// DemoDevice, and nothing else changes.
bool Controller::StartDemoDevice(std::string* error) {
    m_demo = std::make_unique<DemoDevice>();
    if (!m_demo->Start(error)) {
        m_demo.reset();
        return false;
    }
    m_demoPath = m_demo->PtyPath();
    // The search tries the demonstration device after the machine's own ports.
    const std::string demo = m_demoPath;
    // The port lister puts the demonstration path after the real ports. The lambda keeps its own
    // copy of the path.
    m_interface->serialComms().SetPortLister([demo] {
        std::vector<std::string> ports = SerialComms::GetSerialPorts();
        ports.push_back(demo);
        return ports;
    });
    // The update server of the demonstration is the mirror folder shipped
    // with the program (for this run only).
    std::string mirror = GeneratedResourcePath("update-mirror").string();
    std::string encoded;
    // Only '%' and ' ' are escaped, for the file URL. Example: "/a b/c%d" becomes "/a%20b/c%25d".
    for (const char c : mirror)
        encoded += c == '%' ? std::string("%25") : c == ' ' ? std::string("%20") : std::string(1, c);
    updates::OverrideServerBase("file://" + encoded);
    m_model.detectedUnit.text = "Demonstration device ready on " + demo + ": press Find VLX Device.";
    m_model.Changed();
    return true;
}

// With the Cancel title or a search running, this cancels the search. Otherwise it does nothing
// while the session is busy. With the Connect title it first asks for an address; with any other
// title it searches at once.
void Controller::find_device() {
    const std::string title = m_model.findDevice.text;
    if (title == kCancelTitle || m_interface->isDeviceDetectionInProgress()) {
        // The Cancel title with no search running is left alone; UpdateFindButton changes it back.
        if (!m_interface->isDeviceDetectionInProgress()) return;
        m_status->doUIUpdatesFromCaller({0, std::string("Canceling...-"), std::nullopt, std::nullopt, false});
        m_interface->CancelReconnection();
        m_interface->requestCancelDetection();
        return;
    }
    if (m_interface->interfaceBusy()) return;
    // The user's own search replaces waiting for the lost controller.
    m_interface->CancelReconnection();
    std::string target;
    if (title == kConnectTitle) {
        std::string address;
        // The dialog code is read as bits: 0x1000 clears the recent connections, even when the
        // dialog is then cancelled. A code of 0 or an empty address stops here. Bit 1 makes the
        // address the search target; otherwise the target stays empty. Example: 0x1001 clears the
        // list and searches that address.
        const int code = runConnectionDialog(Settings().GetStringList(keys::kRecentConnections), address);
        if (code & 0x1000) Settings().Set(keys::kRecentConnections, std::vector<std::string>{});
        if (code == 0 || address.empty()) return;
        if (code & 1) target = address;
        // The title goes back to Find before the search, so the button shows Cancel rather than
        // Connect while it runs.
        m_model.findDevice.text = kFindTitle;
    }
    m_interface->FindDevice(target);
    UpdateFindButton();
}

// While searching, the button reads Cancel and stays enabled. Once the search has ended, a
// leftover Cancel becomes Connect if Alt is held and Find otherwise. While a search runs it checks
// itself again every 250 ms.
void Controller::UpdateFindButton() {
    const bool searching = m_interface->isDeviceDetectionInProgress();
    std::string& title = m_model.findDevice.text;
    if (searching) {
        title = kCancelTitle;
        m_model.findDevice.enabled = true;
    } else if (title == kCancelTitle) {
        title = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier ? kConnectTitle : kFindTitle;
    }
    // Waiting for a lost controller to come back is a search too.
    if (QAction* cancel = m_window->Action("mnuCancelSearch"))
        cancel->setEnabled(searching || m_interface->waitingToReconnect());
    // A search that ends without a word to the status line is seen too.
    if (searching) QTimer::singleShot(250, this, [this] { UpdateFindButton(); });
    m_model.Changed();
}

// Stops any wait for reconnection first, so the lost controller is not searched for after the user
// disconnects. The status line is cleared from the callback Disconnect takes, by posting the work
// with PostToMain.
void Controller::disconnect() {
    m_interface->CancelReconnection();
    m_interface->Disconnect([this] {
        Services().PostToMain([this] {
            m_status->doUIUpdatesFromCaller({0, std::string(), std::nullopt, std::nullopt, false});
        });
    });
}

void Controller::Quit() {
    // A modal window runs its own loop: it closes first (a refusing one is
    // hidden), so that the code which opened it finishes before the main
    // window goes. A stuck one is given up on after about two seconds.
    QPointer<QWidget> modal = QApplication::activePopupWidget();
    if (!modal) modal = QApplication::activeModalWidget();
    // At most 100 rounds 20 ms apart, about two seconds, before the main window is closed anyway.
    if (modal && m_quitRounds++ < 100) {
        modal->close();
        // QPointer becomes null if closing deleted the widget, so the visibility check is made
        // only on a live widget.
        if (modal && modal->isVisible()) modal->hide();
        QTimer::singleShot(20, this, &Controller::Quit);
        return;
    }
    m_window->close();
    QCoreApplication::exit(0);
}

// Called with the Alt key's state. During a search the title stays Cancel. Alt down shows Connect,
// and Alt up returns Connect or Cancel to Find.
void Controller::OptionKeyChanged(bool down) {
    std::string& title = m_model.findDevice.text;
    if (m_interface->isDeviceDetectionInProgress()) {
        title = kCancelTitle;
    } else if (down) {
        title = m_interface->isDeviceDetectionInProgress() ? kCancelTitle : kConnectTitle;
    } else if (title == kConnectTitle || title == kCancelTitle) {
        title = kFindTitle;
    }
    m_model.Changed();
}

// m_configuring blocks a second configuration window and makes the Alt key leave the button alone.
// The window and its controller sit in an inner scope, so both are destroyed before polling
// resumes.
void Controller::ConfigureDevice() {
    if (!m_interface->deviceConnected() || m_configuring) return;
    LegacyConfiguration record;
    // The record starts with 115200 for every port's baud rate.
    record.portBaud.fill(115200);
    m_interface->stopPolling();
    m_interface->setShareSpontaneousReplies(false);
    m_configuring = true;
    int code = 0;
    {
        ConfigurationWindowModel model;
        ConfigureDeviceController configuration(model, *m_interface, &record, &m_lastConfigureTabIndex,
                                                !m_interface->isNewPlatform());
        ConfigurationDialog dialog(m_window.get(), model, configuration);
        if (configurationDialogOpened)
            QTimer::singleShot(0, &dialog, [this, &dialog] { configurationDialogOpened(dialog); });
        code = dialog.Run();
    }
    m_configuring = false;
    m_interface->cancelResponseHandlerForwarding();
    m_interface->resumePolling();
    // Both in the session's dialogue queue, in this order.
    m_interface->RestoreAppSettings({});
    // Needs both bits 0x1000 and 0x0002: codes 0x1002 and 0x1003 apply the configuration, 0x1000
    // alone does not.
    if ((code & 0x1002) == 0x1002) m_interface->DoConfigurations(record);
    m_model.Changed();
}

// Polling stops for the whole upload window and resumes once the window and its controller are
// gone.
void Controller::UploadToDevice() {
    if (!m_interface->deviceConnected()) return;
    m_interface->stopPolling();
    {
        CertificateWindowModel model;
        UploadController upload(model, *m_interface);
        CertificateUploadDialog dialog(m_window.get(), model, upload);
        if (certificateDialogOpened)
            QTimer::singleShot(0, &dialog, [this, &dialog] { certificateDialogOpened(dialog); });
        dialog.Run();
    }
    m_interface->resumePolling();
    m_model.Changed();
}

void Controller::SendDiagnostics() {
    if (!m_interface->deviceConnected() || m_diagnosing) return;
    m_diagnosing = true;  // the Alt key leaves the find-device button alone meanwhile
    {
        // The controller stops polling and keeps the unsolicited lines from
        // the main window while the window is open, and restores both.
        DiagnosticsWindowModel model;
        DiagnosticsController diagnostics(model, *m_interface);
        DiagnosticsWindow window(m_window.get(), model, diagnostics);
        if (diagnosticsWindowOpened)
            QTimer::singleShot(0, &window,
                               [this, &window, &diagnostics] { diagnosticsWindowOpened(window, diagnostics); });
        window.Run();
    }
    m_diagnosing = false;
    m_model.Changed();
}

void Controller::ShowTerminal() {
    // The terminal controller is made once and kept. If it fails to open, no window is made or
    // shown.
    if (!m_terminal) m_terminal = std::make_unique<TerminalController>(*m_interface);
    if (!m_terminal->Open()) return;
    if (!m_terminalWindow) m_terminalWindow = std::make_unique<TerminalWindow>(m_window.get(), *m_terminal);
    m_terminalWindow->Present();
}

// Closes the terminal window first. Only one report composer exists at a time, so a second request
// brings the open window forward. Device controls stay off while a report is being written, and
// come back on completion only if a device is still connected and the session is idle.
void Controller::SetupReportSubmitter(int type) {
    if (m_terminalWindow && m_terminalWindow->isVisible()) m_terminalWindow->close();
    if (m_composer) {
        if (m_composerWindow) m_composerWindow->Present();
        return;
    }
    m_interface->disableThingsThatRequireADeviceConnection();
    m_model.Changed();
    m_composer = std::make_unique<ReportComposer>(m_interface.get());
    m_composer->completion = [this] {
        if (!m_interface->interfaceBusy() && m_interface->deviceConnected())
            m_interface->enableThingsThatRequireADeviceConnection();
        m_model.Changed();
        // Forgotten once the close that ran this has been handled.
        QTimer::singleShot(0, this, [this] {
            m_composerWindow.reset();
            m_composer.reset();
        });
    };
    // The report type numbers are those ControlActivated passes: 0 bug, 1 feature, 2 lens, 4 the
    // other bug report.
    m_composer->initWindow(type, m_interface->GetSelectedLensName(), ReadLensList());
    m_composerWindow = std::make_unique<ReportComposerWindow>(*m_composer, m_window.get());
    m_composerWindow->Present();
}

// Each call replaces the update window and its controller. The old window is closed and destroyed
// before the controller, and the model is replaced only after both are gone, since both hold a
// reference to it.
void Controller::CheckForUpdates() {
    if (m_updateWindow) m_updateWindow->close();
    m_updateWindow.reset();
    m_updateController.reset();
    m_updateModel = std::make_unique<updates::UpdateWindowModel>();
    m_updateController = std::make_unique<updates::UpdateController>(*m_updateModel, m_interface->deviceConnected());
    m_updateController->SetLibraryVersions(m_interface->newGetLibraryName(), m_interface->libraryNumericalRevision(),
                                           m_interface->GetLibraryLetterVersion());
    m_updateController->fullLibraryName = [this] { return m_interface->fullLibraryName(); };
    m_updateWindow = std::make_unique<updates::UpdateWindow>(m_window.get(), *m_updateModel, *m_updateController);
    // Closed, not destroyed, from within its own actions: the objects stay
    // until the next window or the end.
    m_updateController->closeWindow = [this] {
        QTimer::singleShot(0, m_updateWindow.get(), [this] { m_updateWindow->close(); });
    };
    m_updateWindow->releaseNotesRequested = [this] {
        const std::string root = m_updateController->releaseNotesURL();
        // The release notes window is made once and pointed at the current root each time.
        if (!m_releaseNotes) m_releaseNotes = std::make_unique<updates::ReleaseNotesWindow>(m_window.get(), root);
        m_releaseNotes->SetRoot(root);
        m_releaseNotes->Present();
    };
    // The update window is closed before the firmware update begins.
    m_updateWindow->startDeviceUpdate = [this](std::vector<std::uint8_t> image) {
        m_updateWindow->close();
        doLibraryUpdateFromData(std::move(image));
    };
    m_updateWindow->Present();
}

void Controller::ShowManual(bool applicationManual) {
    // Two windows are kept apart, one per manual, each made on first use.
    std::unique_ptr<UserManualWindow>& window = applicationManual ? m_applicationManual : m_libraryManual;
    if (!window) window = std::make_unique<UserManualWindow>(m_window.get(), applicationManual);
    window->Present();
}

void Controller::doLibraryUpdateFromData(std::vector<std::uint8_t> image) {
    if (m_terminalWindow && m_terminalWindow->isVisible()) m_terminalWindow->close();
    m_interface->UpdateFirmwareFromData(std::move(image));
    m_model.Changed();
}

bool Controller::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The Alt key is ignored while the configuration or diagnostics window is open, so the
        // find button keeps its title then.
        if (key->key() == Qt::Key_Alt && !m_configuring && !m_diagnosing)
            OptionKeyChanged(event->type() == QEvent::KeyPress);
    }
    // The Alt key can be let go in another window (Alt+Tab): the state is
    // read again whenever the main window gains or loses the focus.
    if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) &&
        watched == m_window.get() && !m_configuring && !m_diagnosing) {
        const bool down =
            event->type() == QEvent::WindowActivate && (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
        // On deactivation `down` is false, so a Connect title left by an Alt that was let go
        // elsewhere goes back to Find. On activation with Alt held, the title becomes Connect.
        if (down || m_model.findDevice.text == kConnectTitle) OptionKeyChanged(down);
    }
    // The focus and aperture shortcuts come first for keys aimed at the main
    // window, except plain keys typed into a text field there.
    if (event->type() == QEvent::KeyPress && !QApplication::activeModalWidget()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == m_window.get() && widget == QApplication::focusWidget()) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Plain keys typed into a line edit stay with the field. With Ctrl, Alt or Meta held
            // they go to the shortcuts. A handled shortcut returns true, which consumes the event.
            const bool typing = qobject_cast<QLineEdit*>(widget) &&
                                !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            if (!typing && m_interface->HandleKeyEvent(KeyboardShortcut::GetKeyboardStringFromEvent(*key))) {
                m_model.Changed();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// Names are the object names of the window's controls and menu items. An unknown name does nothing
// beyond the final Changed().
void Controller::ControlActivated(const QString& qname) {
    const std::string name = qname.toStdString();
    VLXInterface& session = *m_interface;
    MainWindowModel& m = m_model;
    if (name == "findDevice") {
        find_device();
    } else if (name == "mnuFindDevice") {
        // The menu item and its shortcut search; during a search they wait.
        if (m_interface->isDeviceDetectionInProgress()) return;
        m.findDevice.text = kFindTitle;
        find_device();
    } else if (name == "mnuCancelSearch") {
        if (m_interface->isDeviceDetectionInProgress()) {
            find_device();
        } else if (m_interface->waitingToReconnect()) {
            m_interface->CancelReconnection();
            m_status->doUIUpdatesFromCaller({0, std::string(), std::nullopt, std::nullopt, false});
            UpdateFindButton();
        }
    } else if (name == "configureDeviceMenuItem") {
        ConfigureDevice();
    } else if (name == "uploadToDevice") {
        UploadToDevice();
    } else if (name == "sendDiagnostics") {
        SendDiagnostics();
    } else if (name == "terminalWindow") {
        ShowTerminal();
    } else if (name == "checkForUpdates") {
        CheckForUpdates();
    } else if (name == "mnuSubmitBugReport") {
        SetupReportSubmitter(0);
    } else if (name == "mnuSubmitFeatureRequest") {
        SetupReportSubmitter(1);
    } else if (name == "mnuSubmitLensReport") {
        SetupReportSubmitter(2);
    } else if (name == "mnuSubmitTovaroBugReport") {
        SetupReportSubmitter(4);
    } else if (name == "mnuApplicationUserManual") {
        ShowManual(true);
    } else if (name == "mnuLibraryUserManual") {
        ShowManual(false);
    } else if (name == "mnuConnect") {
        if (m_interface->isDeviceDetectionInProgress()) return;
        m.findDevice.text = kConnectTitle;
        find_device();
        // If the connection dialog was cancelled the title is still Connect, so it is set back to
        // Find.
        if (m.findDevice.text == kConnectTitle) m.findDevice.text = kFindTitle;
    } else if (name == "disconnectButton") {
        disconnect();
    } else if (name == "collimateLens") {
        session.CollimateLens();
    } else if (name == "relearnStops") {
        session.LearnFocusStops(false, 0);
    } else if (name == "distanceStops") {
        session.LearnDistanceStops();
    } else if (name == "writeDistanceStopsButton") {
        session.WriteDistanceStopMacroFile();
    } else if (name == "initialize") {
        session.InitializeAperture();
    } else if (name == "storeFocus") {
        session.StoreFocus();
    } else if (name == "recallFocus") {
        session.RecallFocus();
    } else if (name == "storeAperture") {
        session.StoreAperture();
    } else if (name == "recallAperture") {
        session.RecallAperture();
    } else if (name == "fineStepSize") {
        session.DoStepSizeManagement();
    } else if (name == "detectedLenses") {
        session.SelectLens();
    } else if (name == "focusSlider") {
        session.SetFocus(static_cast<int>(m.focusSlider.value), false);
    } else if (name == "apertureSlider") {
        session.SetAperture(static_cast<int>(m.apertureSlider.value), false);
    } else if (name == "focusControl") {
        if (m.focusControl.on) session.SetFocus(static_cast<int>(m.focusSlider.value), true);
    } else if (name == "apertureControl") {
        if (m.apertureControl.on) session.SetAperture(static_cast<int>(m.apertureSlider.value), true);
    } else if (name == "syncFocus") {
        session.syncFocus(false);
    } else if (name == "masterMode") {
        session.SetMasterMode(m.masterMode.on);
    } else if (name.rfind("rdoPortRA", 0) == 0) {
        // The character after "rdoPortRA" is the port digit. "Low" gives mode 0, "High" gives 1
        // and anything else gives 2. Example: "rdoPortRA1Input" gives port 1, mode 2. Any digit
        // other than 0 goes to port 1.
        const int port = name[9] - '0';
        const int mode = name.find("Low") != std::string::npos ? 0 : name.find("High") != std::string::npos ? 1 : 2;
        if (port == 0)
            session.setPort0(mode);
        else
            session.setPort1(mode);
    } else if (name == "updateFirmware") {
        session.UpdateFirmware();
    } else if (name == "mnuPreferences") {
        ShowPreferences();
    } else if (name == "mnuLargeStatus") {
        ShowLargeStatus();
    } else if (name == "mnuAbout") {
        ShowAbout();
    } else if (name == "mnuVorlixWebsite") {
        Services().OpenURL(kWebSite);
    } else if (name == "mnuQuit") {
        // Only the main window is closed here. Its closing signal is connected to Shutdown.
        m_window->close();
    }
    m.Changed();
}

// The window is made once. The model's changed callback is wrapped at that point, so the earlier
// handler still runs and the readouts are refreshed after it. Later calls do not wrap the callback
// again.
void Controller::ShowLargeStatus() {
    const auto update = [this] {
        m_largeStatus->Show(QString::fromStdString(m_model.statusWindowFocalDistance.text),
                            QString::fromStdString(m_model.statusWindowFocalLength.text),
                            QString::fromStdString(m_model.statusWindowAperture.text));
    };
    if (!m_largeStatus) {
        m_largeStatus = std::make_unique<LargeStatusWindow>(m_window.get());
        // Made once and kept: its readouts follow the model as the main
        // window does.
        const auto previous = m_model.changed;
        m_model.changed = [previous, update] {
            if (previous) previous();
            update();
        };
    }
    m_model.statusWindowLoaded = true;
    m_model.statusWindowFocalLength.text = m_model.currentZoom.text;
    m_model.statusWindowFocalDistance.text = m_model.distanceReadout.text;
    // The aperture readout is the session's aperture string with "f/" in front.
    m_model.statusWindowAperture.text = "f/" + m_interface->GetCurrentApertureString();
    update();
    m_largeStatus->show();
    m_largeStatus->raise();
}

// Runs modally. After it closes, the session re-checks the settings and reads the reconnection
// preference again.
void Controller::ShowPreferences() {
    PreferencesController preferences(m_window.get(), SerialComms::GetSerialPorts(),
                                      PreferencesController::SystemUserName());
    preferences.UpdateWindow(m_interface->libraryNumericalRevision());
    preferences.exec();
    m_interface->TestSettings();
    m_interface->SetAutomaticReconnection(Settings().GetBool(keys::kAutomaticReconnection, true));
}

void Controller::ShowAbout() {
    QDialog about(m_window.get());
    about.setWindowTitle(tr("About VLX Device Interface"));
    auto* layout = new QVBoxLayout(&about);
    // The logo, sharp at any scaling.
    auto* logo = new QLabel;
    logo->setObjectName("aboutLogo");
    const qreal ratio = m_window->devicePixelRatioF();
    // 96 logical pixels times the screen's ratio, rounded. At a ratio of 1.5 that is 144 px, which
    // is marked with the ratio so it still shows at 96 points.
    QPixmap pixmap = LogoPixmap(static_cast<int>(96 * ratio + 0.5));
    pixmap.setDevicePixelRatio(ratio);
    logo->setPixmap(pixmap);
    logo->setAlignment(Qt::AlignHCenter);
    auto* name = new QLabel("<h2>VLX Device Interface</h2>");
    name->setObjectName("lblApplicationName");
    name->setAlignment(Qt::AlignHCenter);
    auto* version =
        new QLabel(QString("Application Version %1").arg(QString::fromStdString(ApplicationVersionString())));
    version->setObjectName("lblVersion");
    auto* web = new QLabel(QString("<a href=\"%1\">%1</a>").arg(kWebSite));
    web->setObjectName("btnVorlixWebAddress");
    // The link is opened through Services().OpenURL rather than by QLabel itself.
    web->setOpenExternalLinks(false);
    connect(web, &QLabel::linkActivated, &about, [](const QString& link) { Services().OpenURL(link.toStdString()); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, &about, &QDialog::reject);
    version->setAlignment(Qt::AlignHCenter);
    web->setAlignment(Qt::AlignHCenter);
    for (QWidget* widget : std::initializer_list<QWidget*>{logo, name, version, web, buttons})
        layout->addWidget(widget);
    about.exec();
}

// Runs once: both the window's closing signal and the destructor call it. The geometry is stored
// with the same keys and types Start reads: position as doubles, size as integers.
void Controller::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    if (m_interface->serialComms().Port().isNetworkConnection)
        m_status->doUIUpdatesFromCaller(
            {0, std::string("Exiting Application. Closing Network Connection..."), std::nullopt, std::nullopt, false});
    Settings().Set(keys::kWindowPositionX, static_cast<double>(m_window->geometry().x()));
    Settings().Set(keys::kWindowPositionY, static_cast<double>(m_window->geometry().y()));
    Settings().Set(keys::kMainWindowWidth, static_cast<long long>(m_window->width()));
    Settings().Set(keys::kMainWindowHeight, static_cast<long long>(m_window->height()));
    m_status->stopAnimatingDeviceLookupString();
    m_interface->ShutDown();
}

}  // namespace vlx::app
