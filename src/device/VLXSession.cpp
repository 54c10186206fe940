// The device session: construction and the debug log, the search and its
// result, identification of the unit, disconnection, the poll timers, the
// library feature settings and the groups of controls that follow the
// connection's state.
#include "device/VLXInterface.h"

#include "comms/DeviceProtocol.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"
#include "util/VersionHelpers.h"

#include <algorithm>
#include <thread>

namespace vlx {

namespace {

// The fixed pauses that pace legacy units.
void LegacyPause(bool newPlatform) {
    // Blocks the calling thread for 200 ms when the unit is not on the new platform, and returns
    // at once when it is.
    if (!newPlatform) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

VLXInterface::VLXInterface(MainWindowModel& view, std::vector<std::string> arguments)
    : m_view(view), m_arguments(std::move(arguments)) {
    // Engine events about its owner go to callbackHandler, with a flag saying whether the engine
    // is restarting.
    m_SerialComms.SetOwnerCallback([this](bool restarting) { callbackHandler(restarting); });
    m_SerialComms.SetPortDisconnectedObserver([this, alive = std::weak_ptr<int>(m_alive)] {
        // Posted to the main loop by the engine: may run after this object has gone.
        if (!alive.expired()) SerialPortDisconnected();
    });

    // Reads the stored aperture speed with a default of 2 and clamps it to 1..10, so a stored 0
    // becomes 1 and a stored 25 becomes 10.
    m_apertureSpeed = ClampApertureSpeed(Settings().GetInteger(keys::kApertureMovement, 2));
    m_metricUnits = GetUnitsFromDefaults();

    // Only an exact "-debugfile" as the first argument turns the log on; any later arguments are
    // not looked at here.
    if (!m_arguments.empty() && m_arguments.front() == "-debugfile") {
        m_logFilePathName = DefaultDebugLogPath();
        m_logFile = StartDebugLogSession(m_logFilePathName);
        // The enable flag follows whether the file opened, so a failed open leaves logging off in
        // both this object and the engine.
        m_programmaticEnableOfDebugLog = m_logFile != nullptr;
        // Opening the log writes the records that start the session.
        m_SerialComms.SetLoggingParms(m_logFile, m_programmaticEnableOfDebugLog);
    }
    m_lastLogTime = Clock::now();

    // The link status poll runs every 2 seconds, but only when UI services exist; otherwise
    // m_linkQueryTimer stays empty and the destructor skips it.
    if (HasUIServices()) m_linkQueryTimer = Services().StartRepeatingTimer(2.0, [this] { LinkStatusPoll(); });
}

// Teardown order matters: timers stop first so no poll fires, the engine is stopped so queued work
// blocked on the link can end, and both queues are drained before m_alive is released.
VLXInterface::~VLXInterface() {
    Log("Deallocating Interface", 0);
    if (HasUIServices()) {
        if (m_commTimer) Services().StopTimer(*m_commTimer);
        if (m_linkQueryTimer) Services().StopTimer(*m_linkQueryTimer);
    }
    // Asks a running search to stop before the engine shuts down, so the waits below are not held
    // up by it.
    m_SerialComms.requestCancelDetection();
    m_SerialComms.ShutDown();
    m_queue.WaitIdle();
    m_dialogues.WaitIdle();
    // Only now: the dialogues that were still running read it to post their
    // results (which the main thread then drops).
    m_alive.reset();
}

// Detaches the log from the engine before the file is released, so the engine is never left
// holding a log that is about to close.
void VLXInterface::ShutDown() {
    m_programmaticEnableOfDebugLog = false;
    m_SerialComms.SetLoggingParms(nullptr, false);
    m_logFile.reset();
    m_SerialComms.ShutDown();
}

// ---- Hand-offs -------------------------------------------------------------------

void VLXInterface::PostMain(std::function<void()> work) {
    // The weak copy is taken on the calling thread; if the object is gone by the time the main
    // loop runs the task, the work is dropped.
    std::weak_ptr<int> alive = m_alive;
    Services().PostToMain([alive, work = std::move(work), this] {
        if (alive.expired()) return;
        work();
        // Each posted piece of work is followed by NotifyChanged, so the view refreshes after
        // every change made on the main thread.
        NotifyChanged();
    });
}

void VLXInterface::Background(std::function<void()> work) { m_queue.Run(std::move(work)); }

// Holds the engine's command lock for the whole piece of work, so one dialogue's commands and
// replies never interleave with another's. The lock is recursive, so the work may take it again,
// for example through RunHeldDialogue.
void VLXInterface::Dialogue(std::function<void()> work) {
    m_dialogues.Run([this, work = std::move(work)] {
        std::lock_guard<std::recursive_mutex> lock(m_SerialComms.CommandLock());
        work();
    });
}

void VLXInterface::Exchange(std::function<void()> work) {
    // The counter rises on the calling thread and falls in a main-thread post. With two
    // overlapping exchanges it goes 1, 2, 1, 0, and working is cleared only at 0, when the last
    // one finishes.
    ++m_pendingExchanges;
    m_view.working = true;
    Dialogue([this, work = std::move(work)] {
        work();
        // Posted after whatever the work posted, so the window stops showing
        // that it works only once the results are in.
        PostMain([this] {
            if (--m_pendingExchanges == 0) m_view.working = false;
        });
    });
}

void VLXInterface::SendStatus(const std::string& status) {
    // Port and speed are left as they are: the search told them.
    UIUpdatesObject update;
    // Port and baud stay unset, so TellStatus keeps m_portText and m_speedText as they are.
    update.status = status;
    TellStatus(update);
}

void VLXInterface::TellStatus(const UIUpdatesObject& update) {
    if (update.port) m_portText = *update.port;
    if (update.baud)
        m_speedText = *update.baud == -1 ? "Network" : *update.baud == 0 ? "" : std::to_string(*update.baud);
    if (update.status) {
        // A trailing "-" asks for the status line's busy marker.
        m_statusText = *update.status;
        // Only the stored text loses the dash: "Looking...-" is kept as "Looking...", while the
        // callback below still receives the untouched update with its dash.
        if (!m_statusText.empty() && m_statusText.back() == '-') m_statusText.pop_back();
    }
    // Shown before a front end's status display adds its own touches.
    PresentState();
    if (m_displayUpdateCallback) m_displayUpdateCallback(update);
}

void VLXInterface::SendDetectionFinished(bool found) {
    if (!m_displayUpdateCallback) return;
    UIUpdatesObject update;
    // Type 1 marks the end-of-search update; with no front-end callback the result is not sent
    // anywhere.
    update.type = 1;
    update.found = found;
    m_displayUpdateCallback(update);
}

void VLXInterface::Log(const std::string& message, int level) {
    LogDebugLine(message, level, m_logFile, m_programmaticEnableOfDebugLog);
}

// ---- Small rules -------------------------------------------------------------------

int VLXInterface::ClampApertureSpeed(long long value) { return static_cast<int>(std::clamp<long long>(value, 1, 10)); }

// Values of 0 or below become 1, 1 to 9 pass unchanged, and 10 or more become 50. For example, 7
// gives 7 and 12 gives 50.
int VLXInterface::ApertureSpeedArgument(int speed) {
    speed = std::max(speed, 1);
    return speed >= 10 ? 50 : speed;
}

int VLXInterface::PollTenthsForBaud(int baud) {
    switch (baud) {
    case 9600: return 2;
    case 19200:
    case 38400:
    case 57600:
    case 115200:
    case 230400: return 1;
    default: return 4;
    }
}

std::vector<std::string> VLXInterface::WithRecentConnection(std::vector<std::string> list, const std::string& address) {
    // Removes every copy of the address before putting it at the front, so {"a","b","c"} with "b"
    // becomes {"b","a","c"}, and a new address lengthens the list by one.
    list.erase(std::remove(list.begin(), list.end(), address), list.end());
    list.insert(list.begin(), address);
    return list;
}

// ---- Search --------------------------------------------------------------------------

void VLXInterface::FindDevice(const std::string& address) {
    // A request made during a search or a disconnection is dropped, not queued.
    if (m_detectingLensController || m_disconnectingLensController) return;
    // The search always runs on the main thread, either directly below or through PostMain after
    // the old link has closed.
    auto search = [this, address] {
        SendStatus("Looking...-");
        m_detectingLensController = true;
        m_disconnectingLensController = false;
        std::weak_ptr<int> alive = m_alive;
        // Lines the unit sends on its own go to SpontaneousResponseHandler, and each one is
        // followed by a view refresh.
        m_SerialComms.EnableReceiver([this, alive](const std::string& line) {
            // Delivered on the main thread, in order.
            if (!alive.expired()) {
                SpontaneousResponseHandler(line);
                NotifyChanged();
            }
        });
        // The setting is read here on the main thread and captured by value for the background
        // search.
        const bool extended = Settings().GetBool(keys::kExtendedBaudRateSearch, false);
        // The search's progress, on the main thread.
        StatusCallback status = [this, alive](const UIUpdatesObject& update) {
            if (alive.expired()) return;
            // Type 0 updates pass through TellStatus so the port, speed and status fields stay
            // current; any other type goes straight to the front end.
            if (update.type == 0)
                TellStatus(update);
            else if (m_displayUpdateCallback)
                m_displayUpdateCallback(update);
        };
        Background([this, extended, status, address] {
            // The search runs on the background queue; its single result string is posted to the
            // main thread for detectDeviceFinal.
            m_SerialComms.DetectLensController(extended, status, address, [this](const std::string& result) {
                PostMain([this, result] { detectDeviceFinal(result); });
            });
        });
        NotifyChanged();
    };
    // Disconnect runs its completion on the background queue, which is why the search is posted
    // back to the main thread rather than called from there.
    if (PortIsOpen()) {
        // The search goes on, on the main thread, once the old link has been
        // closed.
        Disconnect([this, search] { PostMain(search); });
    } else {
        search();
    }
}

void VLXInterface::detectDeviceFinal(const std::string& result) {
    // The accepted result forms are "Legacy only", "None" with an optional "-reason", "Error...",
    // or a port and a speed joined by a dash.
    if (result == "Legacy only") {
        m_detectingLensController = false;
        // During a reconnect attempt, a legacy-only result ends the attempt quietly instead of
        // showing the alert.
        if (m_reconnect && m_reconnect->attempting) {
            ReconnectSearchEnded(false);
            return;
        }
        ShowAlert("No Supported Devices Found",
                  "Only legacy devices were found. This program only supports V4 or later lens controllers.", "OK");
        return;
    }
    const auto dash = result.find('-');
    // Takes the text before the first dash. For "None-x" this is "None"; a plain "Error" has no
    // dash, so the whole string is used.
    const std::string first = result.substr(0, dash);
    if (first == "None") {
        m_portText.clear();
        m_speedText.clear();
        m_SerialComms.ShutDown();
        // The reason is appended with no separator, so it must carry its own leading text. Without
        // a dash the message reads "No VLX Device Found.".
        const std::string reason = dash == std::string::npos ? std::string() : result.substr(dash + 1);
        SendStatus("No VLX Device Found" + reason + ".");
    } else if (first == "Error") {
        Background([this] { m_SerialComms.ShutDown(); });
    }
    if (first == "None" || first == "Error") {
        m_detectingLensController = false;
        // Both failure forms clear the search flag and end any reconnect attempt as failed.
        ReconnectSearchEnded(false);
        return;
    } else {
        // "<port>-<baud>", "<name>*-Bluetooth", "<address>-Network": a port
        // name may itself hold "-" (by-id paths), so the speed or link kind is
        // what follows the last one.
        const auto last = result.rfind('-');
        // For example, "/dev/serial/by-id/usb-X-if00-115200" splits into the port
        // "/dev/serial/by-id/usb-X-if00" and the speed "115200".
        const std::string port = result.substr(0, last);
        const std::string speed = last == std::string::npos ? std::string() : result.substr(last + 1);
        m_deviceConnected = true;
        m_view.disconnectButton.enabled = true;
        m_portText = port;
        m_speedText = speed;
        // The title reads, for example, "<title> - (<port> , 115200 Baud)". For a network link the
        // speed part is "Network".
        m_view.title = std::string(kMainWindowTitle) + " - (" + port + " , " + speed + " Baud)";
        // The recent list is keyed by the port's own name, not by the result text, and is written
        // back only when its order actually changes.
        const std::string name = m_SerialComms.Port().PortName();
        if (!name.empty()) {
            const auto recent = Settings().GetStringList(keys::kRecentConnections);
            const auto updated = WithRecentConnection(recent, name);
            if (updated != recent) Settings().Set(keys::kRecentConnections, updated);
        }
        DoFinalUnitDetection();
    }
    m_detectingLensController = false;
}

void VLXInterface::DoFinalUnitDetection() {
    // A re-entry guard: while one identification is in flight, further calls return at once.
    if (m_inFinalUnitDetection) return;
    m_inFinalUnitDetection = true;
    // Unsolicited-line handling stays off while the identification dialogue owns the link.
    disableResponseHandler();
    Background([this] {
        m_SerialComms.GetBasicInfo([this, alive = std::weak_ptr<int>(m_alive)](const DeviceBasicInfo& info) {
            if (alive.expired()) return;
            // The callback runs on the main thread, so this test sees any Disconnect that ran
            // after the request was sent.
            if (!m_deviceConnected) {
                // Disconnected meanwhile: the record describes nothing.
                m_inFinalUnitDetection = false;
                // Each exit from this callback calls FirmwareUpdateIdentified: here, when the unit
                // is not identified, and at the end.
                FirmwareUpdateIdentified();
                return;
            }
            // GetBasicInfo hands its record to the main thread.
            m_libraryNumericalRevision = info.libraryRevision;
            if (!info.versionText.empty()) m_softwareVersion = info.versionText;
            if (!info.hardwareVersion.empty()) m_hardwareVersion = info.hardwareVersion;
            if (!info.serialNumber.empty()) m_serialNumber = info.serialNumber;
            PresentState();
            if (!ReconnectIdentified(info.serialNumber)) {
                m_inFinalUnitDetection = false;
                NotifyChanged();
                FirmwareUpdateIdentified();
                return;
            }
            // In the bootloader, the version text is copied even when empty, and a value of 50 or
            // more sets the new-platform flag. Lens and library controls are turned off, leaving
            // firmware update, search and terminal usable.
            if (info.inBootloader) {
                m_softwareVersion = info.versionText;
                PresentState();
                m_newPlatform = IntegerValueOf(info.versionText) >= 50;
                m_view.newPlatform = m_newPlatform;
                SendStatus("No Valid Library Found - Staying In Bootloader");
                SendDetectionFinished(true);
                DoLensDisconnected(true);
                DisableLibraryControls();
                m_view.collimateLens.enabled = false;
                m_view.updateFirmware.enabled = true;
                m_view.findDevice.enabled = true;
                m_view.terminalWindow.enabled = true;
            } else {
                m_servoFocusRange = 16383;
                m_view.focusSlider.maximum = m_servoFocusRange;
                m_fullLibraryName = info.libraryName;
                SendStatus(m_fullLibraryName);
                // A library name with two or more version numbers means the new platform with the
                // new features. Otherwise the platform is legacy, the new features depend on
                // comparing the name against "18", and the port labels get their shutter texts.
                if (LibraryVersionNumbers(m_fullLibraryName).size() >= 2) {
                    m_enableNewLibraryFeatures = true;
                    m_newPlatform = true;
                    m_view.newPlatform = true;
                    m_view.uploadToDevice.enabled = true;
                } else {
                    m_newPlatform = false;
                    m_view.newPlatform = false;
                    m_enableNewLibraryFeatures = CompareLibraryVersions(m_fullLibraryName, "18") >= 0;
                    m_view.portRA0Box.text = "Port RA0 (Shutter Close)";
                    m_view.portRA1Box.text = "Port RA1 (Shutter Open)";
                }
                m_servoFocusRange = 16383;
                m_view.focusSlider.maximum = m_servoFocusRange;
                EnableControls();
                Log("Final detection - device library version:" + std::to_string(m_libraryNumericalRevision));
                // Capabilities are fixed by comparing the library name's version: focus-scale
                // learning against "18" and master mode against "19y".
                m_canLearnFocusScale = CompareLibraryVersions(m_fullLibraryName, "18") >= 0;
                m_hasMasterMode = CompareLibraryVersions(m_fullLibraryName, "19y") >= 0;
                // Device-wide items are enabled before lens detection starts. Upload and
                // diagnostics read m_view.newPlatform, which was set above.
                enableThingsThatRequireADeviceConnection();
                DoLensDetect();
            }
            m_inFinalUnitDetection = false;
            // A lens detection started above holds the lines back itself
            // until its own dialogue is over.
            if (!m_detectingLens) enableResponseHandler();
            Log("----------Device detection complete--------");
            NotifyChanged();
            FirmwareUpdateIdentified();
        });
    });
}

// ---- Disconnection ------------------------------------------------------------------

void VLXInterface::Disconnect(std::function<void()> completion) {
    // As in FindDevice, the request is ignored during a search or another disconnect, and the
    // completion is then never called.
    if (m_detectingLensController || m_disconnectingLensController) return;
    m_disconnectingLensController = true;
    m_inFinalUnitDetection = false;
    m_view.disconnectButton.enabled = false;
    // A revision of -1 means unknown; GetLibraryLetterVersion returns empty while it is set.
    m_libraryNumericalRevision = -1;
    m_lensConnected = false;

    StopLensProcessing();
    RemoveApertureLabels();
    RemoveDistanceLabels();
    ResetLearningControls();
    HidePresetButtons();

    // The stops and aperture will be learned and initialised again on the next connection.
    m_needToLearnStops = true;
    m_needToInitializeAperture = true;
    m_deviceConnected = false;
    m_detectingLens = false;
    m_gatheringDistanceStops = false;
    m_inLearnFocusStops = false;
    // Unsolicited lines stop being handled from here, before the link is closed.
    disableResponseHandler();
    m_focusRange.clear();
    m_lastAperture = -1;

    DisableControls();
    m_lensChoice.clear();
    m_view.findDevice.enabled = true;
    m_portText.clear();
    m_speedText.clear();
    m_lensStatusText.clear();
    m_zoomText.clear();
    m_serialNumber.clear();
    m_hardwareVersion.clear();
    m_softwareVersion.clear();
    PresentState();
    m_view.title = kMainWindowTitle;
    disableThingsThatRequireADeviceConnection();
    m_view.syncFocus.visible = false;
    HideBluetoothSignalGraph();

    if (PortIsOpen()) {
        if (m_SerialComms.Port().isNetworkConnection) {
            // The busy status is shown only when a front end is attached; without one the status
            // text is just cleared.
            if (m_displayUpdateCallback)
                SendStatus("Closing Network Connection...-");
            else
                m_statusText.clear();
            PresentState();
        }
        // The shutdown runs on the background queue. The completion runs there right after it, and
        // the disconnecting flag is cleared only after the completion returns.
        Background([this, completion = std::move(completion)] {
            m_SerialComms.ShutDown();
            if (completion) completion();
            m_disconnectingLensController = false;
        });
    } else {
        // With no open port there is nothing to close, so the serial threads are stopped inline
        // and the flag is cleared at once.
        m_SerialComms.TerminateSerialThreads();
        m_disconnectingLensController = false;
    }
    NotifyChanged();
}

bool VLXInterface::PortIsOpen() {
    SerialPort& port = m_SerialComms.Port();
    // Counts as open if either the flag is set or the descriptor holds anything other than
    // kNoLink.
    return port.isOpen || port.fileDescriptor != kNoLink;
}

void VLXInterface::SerialPortDisconnected() {
    // Runs on the main thread through the observer set in the constructor, and only while the
    // object is alive.
    m_gatheringDistanceStops = false;
    m_speedUpLensBackgroundQuery = true;
}

// ---- Polling control -----------------------------------------------------------------

void VLXInterface::HoldOffBackgroundQueries() {
    // Pauses the lens poll; RestartBackgroundQueries turns it back on.
    m_speedUpLensBackgroundQuery = false;
    m_lensPollEnabled = false;
}

void VLXInterface::RestartBackgroundQueries() {
    // Resets the timestamp so the background-query interval counts from the restart.
    m_background_query_timer = Clock::now();
    m_lensPollEnabled = true;
}

void VLXInterface::CreateBackgroundTimerForBaud(int baud) {
    int tenths = PollTenthsForBaud(baud);
    // With the new library features, the baud table is overridden: 10 tenths (1 s) and up to 5
    // missed polls. Otherwise 9600 baud gives 0.2 s with up to 20 missed polls.
    if (m_enableNewLibraryFeatures) {
        tenths = 10;
        m_maxNumberOfMissedPolls = 5;
    } else {
        m_maxNumberOfMissedPolls = 20;
    }
    CreateLensPollTimer(tenths);
}

void VLXInterface::CreateLensPollTimer(int tenths) {
    // Stops any earlier timer first, so only one lens-poll timer ever runs.
    if (m_commTimer) {
        Services().StopTimer(*m_commTimer);
        m_commTimer.reset();
    }
    // Converts tenths to seconds: 4 becomes 400 ms, then 0.4.
    m_lensPollInterval = tenths * 100 / 1000.0;
    m_commTimer = Services().StartRepeatingTimer(m_lensPollInterval, [this] {
        LensStatusPoll();
        NotifyChanged();
    });
    Log("LensStatusPoll() timer started, rate = " + std::to_string(m_lensPollInterval));
    // The new timer starts with no poll marked as in progress.
    m_inLensPoll = false;
}

// ---- Library features ------------------------------------------------------------------

void VLXInterface::doAppSettings(std::function<void()> completion) {
    // Runs on the calling thread and uses the link directly; RestoreAppSettings wraps it in a
    // dialogue.
    m_SerialComms.SendCommandWithTimeoutLookingForResponse("\rrm 0,1", 100, "OK/DONE");
    LegacyPause(m_newPlatform);
    ActivateLibrarySpecificFeatures(m_apertureSpeed, std::move(completion));
}

void VLXInterface::RestoreAppSettings(std::function<void()> done) {
    // Done is posted to the main thread only after the settings finish, while the command lock is
    // still held.
    Dialogue([this, done = std::move(done)] {
        doAppSettings();
        if (done) PostMain(done);
    });
}

void VLXInterface::ActivateLibrarySpecificFeatures(int speed, std::function<void()> completion) {
    // The flag is false while settings are being sent. Libraries without the new features send
    // nothing, but the flag still ends true and the completion still runs.
    m_settingsActivated = false;
    if (m_enableNewLibraryFeatures) {
        // Each setting waits for its own reply. Sent all at once, the "OK"
        // of "\rmm0" ended the wait for that of "sr1", and the replies still
        // on their way were read by the next dialogue as its answers.
        SerialComms& engine = m_SerialComms;
        engine.SendCommandWithTimeoutLookingForResponse("\rmm0", 1000, "OK/DONE");
        engine.SendCommandWithTimeoutLookingForResponse("\rse9," + std::to_string(ApertureSpeedArgument(speed)), 1000,
                                                        "OK/DONE");
        LegacyPause(m_newPlatform);
        engine.SendCommandWithTimeoutLookingForResponse("\rsm29", 1000, "OK/DONE");
        engine.SendCommandWithNoResponse("\rgs");
        LegacyPause(m_newPlatform);
        engine.SendCommandWithNoResponse("sr1");
        // "sr1" is sent without a built-in wait, and its "OK" is waited for separately, for up to
        // 1000.
        engine.WaitForResponse("OK", 1000);
    }
    m_settingsActivated = true;
    if (completion) completion();
}

void VLXInterface::DeactivateLibrarySpecificFeatures() {
    // Libraries without the new features had nothing turned on, so nothing is turned off.
    if (!m_enableNewLibraryFeatures) return;
    m_SerialComms.SendCommandWithTimeoutLookingForResponse("\rsm0", 1000, "DONE");
    m_SerialComms.SendCommandWithTimeoutLookingForResponse("\rsr0", 1000, "OK");
}

void VLXInterface::doDelayedQueries() {
    if (!m_newPlatform) return;
    const std::string reply = m_SerialComms.newSendCommandWithSingleLineResponseWithTimeout("davail", 500);
    // Only a reply that parses as exactly 1 leads to the alert; any other reply ends the query
    // silently.
    if (ParseHexValue(reply) != 1) return;
    PostMain([this] {
        const int answer = ShowAlert(
            "New Diagnostics Reports",
            "There are new diagnostics reports (crash reports, lens reports, etc.) in this device. Vorlix Engineering "
            "kindly requests that you send the reports to us in order to help us improve the performance of your "
            "product.",
            "Remind Me Later", "Do Not Ask Again Unless New Reports Appear");
        // Only the second button answers the unit, on the background queue; the first does
        // nothing, so the question comes back on a later query.
        if (answer == kAlertSecondButton)
            Background([this] { m_SerialComms.newSendCommandWithSingleLineResponse("davail 0"); });
    });
}

// ---- Control groups ----------------------------------------------------------------------

namespace {
void SetEnabled(std::initializer_list<ControlState*> controls, bool enabled) {
    for (ControlState* control : controls) control->enabled = enabled;
}
}  // namespace

void VLXInterface::DisableControls() {
    // Firmware update and search go off along with the lens and library groups. Disconnect turns
    // search back on afterwards.
    SetEnabled({&m_view.updateFirmware, &m_view.findDevice}, false);
    DisableLensControls();
    DisableLibraryControls();
}

void VLXInterface::EnableControls() {
    MainWindowModel& v = m_view;
    // Collimation and the distance readout are not in this group; they come on with
    // EnableLensControls.
    SetEnabled({&v.updateFirmware, &v.focusControl, &v.apertureControl, &v.relearnStops, &v.syncFocus, &v.initialize,
                &v.focusSlider, &v.apertureSlider, &v.rdoPortRA0Low, &v.rdoPortRA0High, &v.rdoPortRA0Input,
                &v.rdoPortRA1Low, &v.rdoPortRA1High, &v.rdoPortRA1Input, &v.findDevice, &v.distanceStops,
                &v.fastDistanceStops, &v.fineStepSize, &v.masterMode},
               true);
}

void VLXInterface::DisableLensControls() {
    MainWindowModel& v = m_view;
    SetEnabled({&v.focusControl, &v.apertureControl, &v.relearnStops, &v.syncFocus, &v.initialize, &v.focusSlider,
                &v.apertureSlider, &v.collimateLens, &v.distanceStops, &v.fastDistanceStops, &v.fineStepSize,
                &v.distanceReadout},
               false);
    // The distance text is cleared with the controls, so an old reading does not remain on screen.
    m_distanceText.clear();
    PresentState();
}

void VLXInterface::EnableLensControls() {
    MainWindowModel& v = m_view;
    SetEnabled({&v.focusControl, &v.apertureControl, &v.relearnStops, &v.syncFocus, &v.initialize, &v.focusSlider,
                &v.apertureSlider, &v.collimateLens, &v.distanceStops, &v.fastDistanceStops, &v.fineStepSize,
                &v.distanceReadout},
               true);
}

void VLXInterface::DisableLibraryControls() {
    MainWindowModel& v = m_view;
    SetEnabled({&v.rdoPortRA0Low, &v.rdoPortRA0High, &v.rdoPortRA0Input, &v.rdoPortRA1Low, &v.rdoPortRA1High,
                &v.rdoPortRA1Input, &v.masterMode},
               false);
}

void VLXInterface::disableThingsThatRequireADeviceConnection() {
    SetEnabled(
        {&m_view.terminalWindow, &m_view.configureDeviceMenuItem, &m_view.uploadToDevice, &m_view.sendDiagnostics},
        false);
}

void VLXInterface::enableThingsThatRequireADeviceConnection() {
    SetEnabled({&m_view.terminalWindow, &m_view.configureDeviceMenuItem}, true);
    // Upload and diagnostics follow m_view.newPlatform, so they stay off on legacy units.
    SetEnabled({&m_view.uploadToDevice, &m_view.sendDiagnostics}, m_view.newPlatform);
}

}  // namespace vlx

namespace vlx {

std::string VLXInterface::newGetLibraryName() const {
    // Returns empty while no device is connected, whatever name is still stored.
    if (!m_deviceConnected) return {};
    return LibraryNameWithoutVersion(m_fullLibraryName);
}

std::string VLXInterface::GetLibraryLetterVersion() const {
    // Returns empty until identification has set a revision other than -1.
    if (!m_deviceConnected || m_libraryNumericalRevision == -1) return {};
    return LibraryVersionLetters(m_fullLibraryName);
}

void VLXInterface::RunHeldDialogue(const std::function<void(SerialComms&)>& work) {
    // Held off like the background queries, without touching what only the
    // main thread may.
    const bool polling = m_lensPollEnabled.exchange(false);
    {
        // Runs on the caller's thread, under the same lock that Dialogue uses.
        std::lock_guard<std::recursive_mutex> lock(m_SerialComms.CommandLock());
        work(m_SerialComms);
    }
    if (polling) m_lensPollEnabled = true;
}

std::string VLXInterface::DetectTovaroVersion() {
    TovaroInfo tovaro;
    RunHeldDialogue([&](SerialComms& engine) {
        engine.DetectTovaro(tovaro);
        engine.SendCommandWithTimeout("\r\rbl", 0);
    });
    // A negative port means the detection found nothing, and an empty string is returned.
    return tovaro.port < 0 ? std::string() : tovaro.version;
}

}  // namespace vlx
