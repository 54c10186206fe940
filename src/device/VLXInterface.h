// The model of the connected controller and its lens, one per process.
//
// It owns the communications engine for its whole life and runs the device
// session: the search and the identification of the unit, lens detection
// and identification against the lens list, the lens and link polls, the
// controller's unsolicited lines, focus and aperture control, the two ports,
// the learned focus scale, and the per-lens parameters kept in the settings.
// Everything it shows goes into the main window's view-model, on the main
// thread; device dialogues that wait run on its background queue.
#pragma once

#include "comms/PortWatcher.h"
#include "comms/SerialComms.h"
#include "device/ApertureScale.h"
#include "device/FocusScale.h"
#include "device/MainWindowModel.h"
#include "device/MainWindowPresenter.h"
#include "device/SessionState.h"
#include "util/BackgroundQueue.h"
#include "util/DebugLog.h"
#include "util/LensList.h"
#include "util/UIServices.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlx {

// What the lens dialogue found out, handed from the background queue to the
// main thread.
struct LensQueryRecord {
    bool lensConnected = false;
    bool lensPowered = true;
    std::string lensName;
    std::string statusReply;
    std::string zoomReply;
    std::string statusHead;
    std::string statusTail;
    std::string focusRange;  // "\rfp", asked last, for a powered lens
};

// Link quality readings with a special meaning.
inline constexpr int kNoLinkQuality = -99999;
inline constexpr int kBluetoothLinkLost = -99998;

class VLXInterface {
public:
    using Clock = std::chrono::steady_clock;
    using LineForwarder = std::function<void(const std::string& line)>;

    // arguments: the process's arguments after the program name; "-debugfile"
    // as the first turns the debug log on.
    VLXInterface(MainWindowModel& view, std::vector<std::string> arguments = {});
    ~VLXInterface();
    VLXInterface(const VLXInterface&) = delete;
    VLXInterface& operator=(const VLXInterface&) = delete;

    // Closes the debug log and shuts the engine down.
    void ShutDown();
    // Where status lines go (the main window's status line); without one they
    // are written into detectedUnit.
    void setDisplayUpdateCallback(StatusCallback callback) { m_displayUpdateCallback = std::move(callback); }

    SerialComms& serialComms() { return m_SerialComms; }
    MainWindowModel& view() { return m_view; }
    const MainWindowModel& view() const { return m_view; }
    // Writes the legacy console settings the configuration window changed
    // (through the unit's bootloader), then detects the unit and lens again.
    void DoConfigurations(const LegacyConfiguration& configuration);
    // The serial number shown in the main window.
    std::string GetDeviceSerialNumber() const { return m_serialNumber; }
    bool deviceConnected() const { return m_deviceConnected; }
    bool isNewPlatform() const { return m_newPlatform; }
    int libraryNumericalRevision() const { return m_libraryNumericalRevision; }
    bool interfaceBusy() const { return m_detectingLens || m_detectingLensController || m_disconnectingLensController; }
    bool isDeviceDetectionInProgress() const { return m_detectingLensController; }
    bool inFinalUnitDetection() const { return m_inFinalUnitDetection; }

    // ---- Session -----------------------------------------------------------
    // Starts a search (empty address: every candidate port) after closing any
    // open link. Main thread.
    void FindDevice(const std::string& address = {});
    void requestCancelDetection() { m_SerialComms.requestCancelDetection(); }
    void detectDeviceFinal(const std::string& result);
    void DoFinalUnitDetection();
    // completion runs on the background queue after the engine has shut down
    // (not when the link was already closed).
    void Disconnect(std::function<void()> completion = {});
    void SerialPortDisconnected();
    void callbackHandler(bool ignoreBanners) { setIgnoreSponteousBootloaderDetection(ignoreBanners); }

    void stopPolling() { m_lensPollEnabled = false; }
    void resumePolling() { m_lensPollEnabled = true; }
    void HoldOffBackgroundQueries();
    void RestartBackgroundQueries();
    // Runs a dialogue of another window on the calling thread (never the
    // main thread) under the command lock, with the lens poll held off
    // meanwhile; it blocks for as long as the dialogue takes.
    void RunHeldDialogue(const std::function<void(SerialComms&)>& work);
    void CreateBackgroundTimerForBaud(int baud);
    void CreateLensPollTimer(int tenths);
    void disableResponseHandler() { m_SerialComms.disableSpontaneousResponses(); }
    void enableResponseHandler() { m_SerialComms.enableSpontaneousResponses(); }

    void doAppSettings(std::function<void()> completion = {});
    // doAppSettings as a dialogue on the background queue; done runs on the
    // main thread after it (unless this object is gone by then).
    void RestoreAppSettings(std::function<void()> done);
    void ActivateLibrarySpecificFeatures(int speed, std::function<void()> completion = {});
    void DeactivateLibrarySpecificFeatures();
    void doDelayedQueries();

    void EnableControls();
    void DisableControls();
    void EnableLensControls();
    void DisableLensControls();
    void DisableLibraryControls();
    void enableThingsThatRequireADeviceConnection();
    void disableThingsThatRequireADeviceConnection();

    // ---- Unsolicited lines ---------------------------------------------------
    void SpontaneousResponseHandler(const std::string& line);
    // Another window takes the lines over (the terminal, the configuration
    // window); with sharing on, focus, flags, lens and aperture lines still
    // update the main window.
    void setResponseHandlerForwarding(LineForwarder forwarder);
    void cancelResponseHandlerForwarding();
    void setShareSpontaneousReplies(bool share) { m_shareSpontaneousReplies = share; }
    void setIgnoreSponteousBootloaderDetection(bool ignore) { m_ignoreBootloaderSpontaneousResponse = ignore; }
    void undoLensError();

    // ---- Lens detection --------------------------------------------------------
    void DoLensDetect();
    LensQueryRecord doLensQueries();
    void LensQueriesFinished(const LensQueryRecord& record);
    int DoLensGUIControls(std::string minZoom, std::string maxZoom, std::string apertureText,
                          const std::string& lensName);
    static std::vector<LensCandidate> DetectLensType(const std::string& minZoom, const std::string& maxZoom,
                                                     double maxAperture);
    // The user chose another entry of detectedLenses (its selected index).
    void SelectLens();
    std::string getBestLensName() const;
    std::string GetSelectedLensName() const { return m_prettyLensName; }
    // The "\rfp" reply (the lens's focus range). Blocks for the dialogue: not
    // on the main thread.
    std::string ReadFocusRange();
    void StartLensProcessing();
    void StopLensProcessing();
    void DoLensConnected();
    void DoLensDisconnected(bool suppressRedetect);
    void ShowPresetButtons();
    void HidePresetButtons();

    // ---- Polls -------------------------------------------------------------------
    void LensStatusPoll();
    void LinkStatusPoll();
    void ReadLinkQualityHandler(int quality);
    void HideBluetoothSignalGraph();
    void UpdateLensStatus(const std::string& line);

    // ---- Focus, aperture, ports --------------------------------------------------
    void SetFocus(int position, bool force);
    void SetAperture(int step, bool force);
    void InitializeAperture();
    // A key-down shortcut text (as the preferences store it); true when it
    // was one of the six focus and aperture shortcuts.
    bool HandleKeyEvent(const std::string& shortcut);
    void DoFocusFromKey(bool fine, bool outward);
    void DoApertureFromKey(bool open);
    void DoStepSizeManagement();
    void LearnFocusStops(bool wait, unsigned type = 0);
    void syncFocus(bool wait) { LearnFocusStops(wait, 3); }
    void StoreFocus();
    void RecallFocus();
    void StoreAperture();
    void RecallAperture();
    int getLensFocusPreset() const;
    int getLensAperturePreset() const;
    void UpdateLensFocusPresetGUI();
    void UpdateLensAperturePresetGUI();
    void setPort0(int mode);
    void setPort1(int mode);
    // "\rmm1" or "\rmm0".
    void SetMasterMode(bool on);
    void setGPIO(int port, int mode);
    void UpdateGPIO();
    void UpdateMiscellaneousFlags(const std::string& line);
    void CollimateLens() {}

    // ---- Focus scale -------------------------------------------------------------
    void LearnDistanceStops();
    void DoDistanceStopsGUI(bool fromStore, bool metric);
    void RedoDistanceLabels(bool metric);
    void RemoveDistanceLabels();
    float GetDistanceFromEncoderPosition(int position) const { return m_focusScale.DistanceForPosition(position); }
    void UpdateDistanceReadout(int position, bool metric);
    void UpdateUnitLabels() { UpdateDistanceReadout(static_cast<int>(m_lastFocusValue), m_metricUnits); }
    static bool GetUnitsFromDefaults();
    void TestSettings();
    // Writes the macro file to the desktop folder; false when it could not.
    bool WriteDistanceStopMacroFile();

    // ---- Per-lens settings ---------------------------------------------------------
    // false when the user kept the stored scale (or the name is empty).
    bool WriteLensParmsToUserDefaults(const std::string& name, const std::vector<VLXDistanceLabel>& stops);
    bool ReadLensParmsFromUserDefaults(const std::string& name, std::vector<VLXDistanceLabel>& stops) const;
    // (focus preset, aperture preset); false for an empty name.
    bool ReadLensPresetsFromUserDefaults(const std::string& name, std::pair<int, int>& presets) const;

    // ---- Aperture and zoom -----------------------------------------------------------
    void DoUpdateZoomAndApertures(const std::string& apertureText, const std::string& zoomText);
    void UpdateZoomAndApertureGUI(const std::string& apertureText, const std::string& zoomText);
    void CreateApertureLabels(int count, double narrowest, double widest);
    void RemoveApertureLabels();
    void HighlightApertureLabel(int step);
    std::string GetCurrentApertureString() const { return m_apertureScale.CurrentApertureString(); }

    // ---- Firmware and file uploads --------------------------------------------------
    // What the upload worker does (the operation code).
    enum FileWork : int {
        kLibraryFromFile = 0,
        kLibraryFromData = 2,
        kTovaroFromData = 3,
        kTovaroFromFile = 4,
        kImageFromData = 5,
    };
    // Lets the user choose a firmware file ("vlx", "bin", or a Tovaro "ebin")
    // and uploads it. Main thread; only with a device connected.
    void UpdateFirmware();
    void FileChooserEnd(const std::optional<std::string>& path);
    void UpdateFirmwareFromData(std::vector<std::uint8_t> data);
    void UpdateTovaroFirmwareFromData(std::vector<std::uint8_t> data);
    // finishBlock runs on the worker's thread with the result.
    void UpdateAnyFromData(std::vector<std::uint8_t> data, int updateType, std::function<void(int)> finishBlock);
    void HideProgressBar();
    bool fileWorkerRunning() const { return m_fileWorkerRunning; }
    // The result of the last upload (0 success, negative codes of the engine).
    int lastUploadResult() const { return m_lastUploadResult; }
    const std::string& lastFirmwareFilename() const { return m_LastFirmwareFilename; }
    // lastUploadResult after the before hook declined the update.
    static constexpr int kUpdateDeclined = -100;
    // The result given to a finish block when no controller was connected
    // (an alert said so; nothing was started).
    static constexpr int kNoController = -101;

    // ---- Around firmware writes ------------------------------------------------------
    // A front end's work around every library or firmware write (the main
    // window's update and the update window's; not certificates and keys).
    // before runs on the upload worker before the image goes out, with the
    // lens poll held; it may block on the device and ask the user, and false
    // ends the update with nothing written. after runs on the main thread
    // with the upload's result once the unit has been identified again (at
    // once when the unit needed no identification). Set on the main thread
    // while no update runs.
    struct FirmwareUpdateHooks {
        std::function<bool(SerialComms& engine, const std::string& serialNumber, bool newPlatform)> before;
        std::function<void(int result)> after;
    };
    void SetFirmwareUpdateHooks(FirmwareUpdateHooks hooks) { m_firmwareHooks = std::move(hooks); }

    // ---- Automatic reconnection ------------------------------------------------------
    // With it on, a lost link (a serial port gone, a network peer gone) is
    // closed and the session waits for the same controller, by its serial
    // number, to come back, then connects again through the ordinary search
    // and identification; the lens is never moved by it. A serial port is
    // tried when it appears again, a network address after growing pauses.
    // Off unless turned on.
    void SetAutomaticReconnection(bool on);
    bool automaticReconnection() const { return m_automaticReconnection; }
    bool waitingToReconnect() const { return m_reconnect != nullptr; }
    // The user's own search or disconnection ends the waiting.
    void CancelReconnection();

    // ---- Typed state -------------------------------------------------------------------
    // What the session knows now, for every front end. Main thread.
    SessionState State() const;
    using StateListener = std::function<void(const SessionState&)>;
    // Called on the main thread after a change that came from the device or
    // the session's own work (not after the caller's own operations, whose
    // effect State() shows at once); the id removes it.
    int AddStateListener(StateListener listener);
    void RemoveStateListener(int id);
    // The focal-length range of a lens list name ("24-70mm", "50mm"): from its
    // list entry, or from the name of an unlisted lens; empty when unknown.
    static std::string ZoomRangeOf(const std::string& listName);
    // One focus step (fine or ten fine) from position, as the focus keys do;
    // the position it moves to.
    int StepFocusFrom(int position, bool fine, bool outward);
    // mode: 0 low output, 1 high output, 2 input.
    void SetPortMode(int port, int mode) { port == 0 ? setPort0(mode) : setPort1(mode); }

    // ---- State, for the front ends and tests -----------------------------------------
    bool lensConnected() const { return m_lensConnected; }
    bool lensError() const { return m_lensError; }
    bool lensPoweredDown() const { return m_lensPoweredDown; }
    long long lastFocusValue() const { return m_lastFocusValue; }
    long long lastAperture() const { return m_lastAperture; }
    const std::string& focusRange() const { return m_focusRange; }
    const std::string& currentLensName() const { return m_currentLensName; }
    const std::string& prettyLensName() const { return m_prettyLensName; }
    const std::string& fullLibraryName() const { return m_fullLibraryName; }
    // The library's name without its version word ("Vorlix Lens Library" of
    // "Vorlix Lens Library v2.05.1"); empty with no device connected.
    std::string newGetLibraryName() const;
    // The letter after the library's version number; empty with no device
    // connected or an unknown number.
    std::string GetLibraryLetterVersion() const;
    // The version of a Tovaro unit behind the controller, or empty. Blocks
    // for the dialogue: not on the main thread.
    std::string DetectTovaroVersion();
    bool needToLearnStops() const { return m_needToLearnStops; }
    bool needToInitializeAperture() const { return m_needToInitializeAperture; }
    bool inLearnFocusStops() const { return m_inLearnFocusStops; }
    bool gatheringDistanceStops() const { return m_gatheringDistanceStops; }
    bool detectingLens() const { return m_detectingLens; }
    bool showingCommsLost() const { return m_showingCommsLost; }
    // The link to the unit is lost: said on the status line (once), as the
    // lens poll does; for windows that hold polling (the terminal).
    void CommunicationsLost();
    bool lensPollEnabled() const { return m_lensPollEnabled; }
    bool enableNewLibraryFeatures() const { return m_enableNewLibraryFeatures; }
    int pollsSent() const { return m_pollsSent; }
    int maxNumberOfMissedPolls() const { return m_maxNumberOfMissedPolls; }
    double lensPollInterval() const { return m_lensPollInterval; }
    int flags() const { return m_flags; }
    int focusSmallChange() const { return m_focusSmallChange; }
    int apertureSpeed() const { return m_apertureSpeed; }
    bool metricUnits() const { return m_metricUnits; }
    int servoFocusRange() const { return m_servoFocusRange; }
    int portMode(int port) const { return port == 0 ? port_ra0_value : port_ra1_value; }
    const FocusScale& focusScale() const { return m_focusScale; }
    const ApertureScale& apertureScale() const { return m_apertureScale; }
    // Stands in for the lens dialogue's focus range reply.
    void SetFocusRangeForTesting(std::string reply) { m_focusRange = std::move(reply); }
    // The last activation of the library features has finished.
    bool settingsActivated() const { return m_settingsActivated; }
    // Exchanges the user started whose results have not been applied yet.
    int pendingExchanges() const { return m_pendingExchanges; }

    // The range the aperture speed setting is clamped to, and what "\rse9,%d"
    // sends for it.
    static int ClampApertureSpeed(long long value);
    static int ApertureSpeedArgument(int speed);
    // The lens-poll period in tenths of a second for a link speed.
    static int PollTenthsForBaud(int baud);
    // "eh%04x,%x" for a focus position.
    static std::string FocusCommand(int position);
    // The settings list with address moved (or added) to the front.
    static std::vector<std::string> WithRecentConnection(std::vector<std::string> list, const std::string& address);

private:
    // Main-thread hand-offs that are dropped once this object is gone.
    void PostMain(std::function<void()> work);
    void Background(std::function<void()> work);
    // A device dialogue, on the dialogue queue under the engine's command
    // lock, so that no other dialogue's commands or replies come between its
    // own. Dialogues run one at a time, in the order they were given.
    void Dialogue(std::function<void()> work);
    // A dialogue the user started from the window (main thread): the window
    // shows it is working until the dialogue and what it posted back are
    // done.
    void Exchange(std::function<void()> work);
    // Reconnection: the link is checked with the link-quality timer.
    struct Reconnect {
        std::string address;
        std::string serialNumber;
        bool network = false;
        bool attempting = false;
        int failures = 0;  // attempts that found nothing since the port last appeared
        std::unique_ptr<PortWatcher> watcher;
        std::optional<TimerId> timer;
    };
    void CheckLinkForReconnection();
    void ConnectionLost();
    void WaitToReconnect();
    void ScheduleReconnectAttempt(double seconds);
    void TryReconnect();
    void ReconnectSearchEnded(bool found);
    // false when another controller answered (it is let go again).
    bool ReconnectIdentified(const std::string& serialNumber);
    std::string ReconnectStatus() const;
    // The presenter's readouts into the model, the model's change hook,
    // then the state listeners when the state moved.
    void NotifyChanged();
    // The presenter's readouts into the model, at once (the model's change
    // hook follows with the next NotifyChanged).
    void PresentState();
    void SendStatus(const std::string& status);
    // Takes in the port, speed and status an update carries, shows them and
    // passes the update on to the front end's status display.
    void TellStatus(const UIUpdatesObject& update);
    void SendDetectionFinished(bool found);
    void Log(const std::string& message, int level = 3);
    void ResetLearningControls();
    void ShowLearningControls();
    void DistanceStopLine(const std::string& line);
    void CompleteDistanceStops();
    void FocusStopsLearned(const std::string& focusRange);
    void RestoreCommunications();
    void ShowLensTitle(const std::string& what);
    void ShowApertureReadouts();
    bool PortIsOpen();
    void StartFileWorker();
    void FileWorkerThread();
    void FileWorkFinished(int result);
    // The after hook of an update whose unit has just been identified again.
    void FirmwareUpdateIdentified();
    void ShowUploadProgress(double percent);
    bool CommsUsable() const { return m_deviceConnected && !m_showingCommsLost; }

    MainWindowModel& m_view;
    std::vector<std::string> m_arguments;
    std::atomic<bool> m_deviceConnected{false};
    SerialComms m_SerialComms{m_deviceConnected};
    StatusCallback m_displayUpdateCallback;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    // Session.
    bool m_lensConnected = false;
    // Read by the background queue's device dialogues.
    std::atomic<bool> m_newPlatform{false};
    std::atomic<bool> m_enableNewLibraryFeatures{false};
    int m_libraryNumericalRevision = -1;
    std::string m_fullLibraryName;
    // The unit's identity as its information reported it.
    std::string m_serialNumber, m_hardwareVersion, m_softwareVersion;
    // The lens's focal length as shown ("24-70mm" zooms report "50mm"), and
    // the focus distance from the lens's focus scale; empty when not known.
    std::string m_zoomText, m_distanceText;
    // The link and the status line as the session last told them (the status
    // without the trailing "-" that asks for the busy marker).
    std::string m_portText, m_speedText, m_statusText;
    // What the controller's library offers, from its version.
    bool m_canLearnFocusScale = false;
    bool m_hasMasterMode = false;
    // What the window shows for the lens, and the list entries it may be
    // while the user may choose (two or more; empty otherwise).
    std::string m_lensStatusText;
    std::vector<std::string> m_lensChoice;
    // Where the focus control stands: the position last asked for or
    // reported.
    int m_focusSetting = 0;
    bool m_detectingLensController = false;
    std::atomic<bool> m_disconnectingLensController{false};
    bool m_detectingLens = false;
    bool m_inFinalUnitDetection = false;
    std::atomic<bool> m_lensPollEnabled{false};
    bool m_speedUpLensBackgroundQuery = false;
    Clock::time_point m_background_query_timer = Clock::now();
    std::optional<Clock::time_point> m_delayedQueriesTimer;
    std::optional<TimerId> m_commTimer;
    std::optional<TimerId> m_linkQueryTimer;
    double m_lensPollInterval = 0;
    int m_maxNumberOfMissedPolls = 20;
    int m_pollsSent = 0;
    bool m_inLensPoll = false;
    bool m_showingCommsLost = false;
    int m_apertureSpeed = 2;
    bool m_metricUnits = true;
    DebugLogHandle m_logFile;
    bool m_programmaticEnableOfDebugLog = false;
    std::string m_logFilePathName;
    Clock::time_point m_lastLogTime = Clock::now();
    std::atomic<bool> m_ignoreBootloaderSpontaneousResponse{false};
    bool m_shareSpontaneousReplies = false;
    int m_servoFocusRange = 16383;
    std::atomic<bool> m_settingsActivated{false};

    // Unsolicited lines.
    bool m_responseHandlerForwarding = false;
    LineForwarder m_responseHandlerForward;

    // Lens.
    bool m_lensPoweredDown = false;
    bool m_lensError = false;
    std::string m_focusRange;
    std::string m_currentLensName;
    std::string m_prettyLensName;
    std::vector<LensCandidate> m_candidates;
    std::string m_oldApertureReading;
    std::string m_oldZoomReading;

    // Focus and aperture.
    long long m_lastFocusValue = -1;
    long long m_lastAperture = -1;
    int m_focusSmallChange = 1;
    bool m_needToLearnStops = true;
    bool m_needToInitializeAperture = true;
    bool m_inLearnFocusStops = false;
    long long m_doOneTimeFocusUpdate = -1;
    int m_focusReports = 0;  // "%:" lines handled (LensState::focusReports)
    int m_flags = 0;
    bool m_portsReported = false;  // the controller reported its flags at least once
    bool m_manualFocus = false;    // the lens is switched to manual focus
    int port_ra0_value = 0;
    int port_ra1_value = 0;

    // Uploads.
    std::atomic<bool> m_fileWorkerRunning{false};
    int user_data = kLibraryFromFile;
    int update_type = 0;
    std::vector<std::uint8_t> library_data;
    std::function<void(int)> finishBlock;
    std::string filePath;
    std::string directoryPath;
    std::string m_LastFirmwareFilename;
    std::string m_LastFirmwareDirectory;
    int m_lastUploadResult = 0;
    UploadProgressView m_uploadView;
    UploadProgressTracker m_uploadTracker;
    FirmwareUpdateHooks m_firmwareHooks;
    std::string m_updateSerialNumber;             // taken on the main thread when the update starts
    std::optional<int> m_identifyingAfterUpdate;  // the result, while the unit is identified again

    // Scales.
    bool m_gatheringDistanceStops = false;
    // The run's last stop came: the focus range is being read before the
    // scale is drawn; stop lines that come meanwhile wait for that.
    bool m_completingDistanceStops = false;
    std::vector<std::string> m_linesAfterCompletion;
    int m_pendingExchanges = 0;

    bool m_automaticReconnection = false;
    int m_linkGoneChecks = 0;
    std::unique_ptr<Reconnect> m_reconnect;

    // State listeners and what they were last told.
    std::vector<std::pair<int, StateListener>> m_stateListeners;
    int m_lastStateListener = 0;
    std::optional<SessionState> m_publishedState;
    MainWindowPresenter m_presenter;
    // ZoomRangeOf the current lens, kept for State().
    mutable std::string m_zoomRangeFor;
    mutable std::string m_zoomRange;
    FocusScale m_focusScale;
    ApertureScale m_apertureScale;

    // Declared last: destroyed first, so their work ends before the fields go.
    BackgroundQueue m_queue{"VLX Background"};
    BackgroundQueue m_dialogues{"VLX Dialogues", 1};
};

}  // namespace vlx
