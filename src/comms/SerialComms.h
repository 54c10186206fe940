// The communications engine: the connection record, the three receive
// threads, the reply list and the command operations that every other part
// of the program uses to talk to a device.
//
// Receive pipeline:
//   "Serial Port Low-Level Read Thread"  link -> ring buffer
//   "Line Receiver Thread"               ring -> lines, reply matching,
//                                        character pass-through, XMODEM bytes
//   "Response Handler Thread"            lines -> handler on the main thread
// Command side: one recursive command lock serialises sends; a send sets the
// awaited reply text, writes the line and waits (on a condition, with a
// time-out) until the line receiver reports that the receive has ended.
#pragma once

#include "comms/Bluetooth.h"
#include "comms/CommandChannel.h"
#include "comms/DeviceDetector.h"
#include "comms/DeviceInfo.h"
#include "comms/DeviceInformation.h"
#include "comms/Link.h"
#include "comms/PortNames.h"
#include "comms/ReplyList.h"
#include "comms/ReportGatherer.h"
#include "comms/RfcommChannel.h"
#include "comms/Upload.h"
#include "comms/SerialPort.h"
#include "comms/XmodemRecorder.h"
#include "comms/XmodemUpload.h"
#include "util/DebugLog.h"
#include "util/UIServices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vlx {

class SerialComms {
public:
    using Clock = std::chrono::steady_clock;
    using LineHandler = std::function<void(const std::string& line)>;
    using CharacterHandler = std::function<void(std::uint8_t byte)>;

    // Default line time-outs of a receive without a specific awaited text.
    static constexpr std::uint64_t kSerialLineTimeoutMs = 200;
    static constexpr std::uint64_t kNetworkLineTimeoutMs = 2200;
    // Added to every reply time-out on a network link.
    static constexpr std::uint64_t kNetworkExtraMs = 2000;
    // The reply list keeps the newest lines within both bounds; older ones
    // are dropped as new ones arrive.
    static constexpr std::size_t kMaxReplyLines = 4096;
    static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

    // deviceConnected: the session's connected flag (chooses idle intervals);
    // the engine clears it. No thread is started here.
    explicit SerialComms(std::atomic<bool>& deviceConnected);
    ~SerialComms();
    SerialComms(const SerialComms&) = delete;
    SerialComms& operator=(const SerialComms&) = delete;

    SerialPort& Port() { return m_serialPort; }

    // ---- Links -----------------------------------------------------------
    // Takes over an open descriptor (pseudo-terminal, socket) as the record's
    // link: what every transport's open ends with.
    void AttachOpenDescriptor(int fd, const std::string& portName, bool isNetwork);
    // Closes the record's link (descriptor, socket with orderly shutdown, TLS
    // session, or Bluetooth channel) and resets the record.
    void closeSerialPort(int fd);

    // Serial device nodes of the machine (udev), sorted without regard to case.
    static std::vector<std::string> GetSerialPorts();
    // Where the search gets the machine's serial ports (GetSerialPorts unless
    // replaced, as tests do with pseudo-terminals).
    void SetPortLister(std::function<std::vector<std::string>()> lister) {
        m_detector.SetPortLister(std::move(lister));
    }
    // The names of comms/PortNames.h, under the engine's own names.
    static bool looksLikeANetworkAddress(const std::string& text) { return LooksLikeANetworkAddress(text); }
    static bool IsCharacterDevicePath(const std::string& text) { return vlx::IsCharacterDevicePath(text); }
    static std::string SerialOpenErrorText(const std::string& path, int error) {
        return vlx::SerialOpenErrorText(path, error);
    }
    // Open a serial node in raw mode: the descriptor, or the negated error.
    // type 0: no parity, 1: even, 2: odd. mode has no effect.
    int OpenSerialPort(const std::string& path, int baud, int type, int mode);
    int ReOpenSerialPort(const std::string& path, int baud, int type, int mode);
    int OpenSerialPortInternal(const std::string& path, int baud, int type, int mode, bool reset);
    void ChangeBaud(int fd, int baud);
    int GetBaud() const { return m_serialPort.BaudRate; }

    // Network links: connect to host:port (non-blocking, select rounds of 1 s,
    // at most 10 s, cancel checks). On failure errorText says why.
    bool NetworkConnect(const std::string& host, unsigned port, std::string* errorText);
    // TLS client handshake on the connected socket; then trusted decides on
    // the peer's certificate before the TLS link is installed (the socket is
    // left for the caller to close when it refuses).
    DeviceDetector::TlsStart NegotiateTLS(const std::string& host, const DeviceDetector::TrustCheck& trusted);
    // Status updates of the running detection (posted to the main thread).
    void SetStatusCallback(StatusCallback callback) { m_detector.SetStatusCallback(std::move(callback)); }

    // Bluetooth.
    void SetBluetoothService(std::shared_ptr<BluetoothService> service);
    void SetRFCOMMChannel(std::shared_ptr<RfcommChannel> channel);
    // Runs on the low-level reader thread when a channel was requested.
    int OpenRFCOMMChannel();
    void RequestRFCOMMOpen() {
        m_openRFCOMMConnection = true;
        WakeReader();
    }
    bool RFCOMMOpenPending() const { return m_openRFCOMMConnection; }
    // Link quality 0..100 (or -99999) and raw signal strength (or -99999),
    // delivered at once to the callback.
    void StartLinkQualityRead(const std::function<void(int)>& deliver);
    void StartRSSIRead(const std::function<void(int)>& deliver);
    static int LinkQualityForSignal(int rawSignal);

    // ---- Detection (DeviceDetector) ------------------------------------------
    // Finds a controller and leaves the engine connected to it. Blocks; run it
    // on a background thread. completion gets the result text.
    void DetectLensController(bool extendedBaudSearch, StatusCallback status, const std::string& specificCandidate,
                              const std::function<void(const std::string& result)>& completion) {
        m_detector.Detect(extendedBaudSearch, std::move(status), specificCandidate, completion);
    }
    void requestCancelDetection() {
        m_detector.Cancel();
        SignalState();
    }
    bool InDetectionRoutine() const { return m_detector.Searching(); }
    bool DetectionCancelled() const { return m_detector.Cancelled(); }
    bool DetectionRefusedUntrustedController() const { return m_detector.RefusedUntrustedController(); }

    // ---- Device information and bootloader (DeviceInformation) --------------
    // Told true before steps that restart the device into its bootloader and
    // false after, so the session ignores the banners this produces.
    void SetOwnerCallback(std::function<void(bool)> callback) { m_information.SetOwnerCallback(std::move(callback)); }
    // Posts the result to the main thread.
    void GetBasicInfo(const std::function<void(const DeviceBasicInfo&)>& completion);
    // The same, returning on the calling thread.
    DeviceBasicInfo ReadBasicInfo() { return m_information.ReadBasicInfo(); }
    void GetLibraryNumericalVersion(DeviceBasicInfo& info) { m_information.ReadLibraryVersion(info); }
    std::string newGetLibraryString() { return m_information.LibraryName(); }
    bool EnterBootloader() { return m_information.EnterBootloader(); }
    int WriteConfigurations(const LegacyConfiguration& configuration, bool force) {
        return m_information.WriteConfigurations(configuration, force);
    }
    static int DoConfigurationsError(int code) { return DeviceInformation::ShowConfigurationsError(code); }
    using ReportProgress =
        std::function<void(const std::optional<std::vector<std::uint8_t>>& data, int kind, double fraction)>;
    // Collects a "report:" answer byte by byte; ends after inactivityMs
    // without new bytes, when the report (stated or sent) would pass 4 MiB,
    // or when its overall limit (ReportGatherer::Limits) has passed
    // (progress -1 and no data then).
    void GatherReportWithCommand(const std::string& command, int kind, ReportProgress progress,
                                 std::uint64_t inactivityMs = kReportInactivityMs);
    // The same with every limit given, and a cancel.
    void GatherReportWithCommand(const std::string& command, int kind, ReportProgress progress,
                                 const ReportGatherer::Limits& limits);
    void CharacterHandlerForReportGathering(std::uint8_t byte);
    void DetectTovaro(TovaroInfo& tovaro) { m_information.DetectTovaro(tovaro); }
    bool DetectTovaroOnPort(TovaroInfo& tovaro, int port) { return m_information.DetectTovaroOnPort(tovaro, port); }
    // Ends the link in an orderly way and stops the receive threads.
    void ShutDown();
    static constexpr std::uint64_t kReportInactivityMs = 10000;

    // ---- Receive pipeline ------------------------------------------------
    void EnableReceiver(LineHandler handler);
    void CreateSerialReceiveThreads();
    void TerminateSerialThreads();
    bool ReceiveThreadsRunning() const { return m_serialThreadsEnabled; }
    void enableSpontaneousResponses() { m_enableSpontaneousResponses = true; }
    void disableSpontaneousResponses() { m_enableSpontaneousResponses = false; }
    bool spontaneousResponsesEnabled() const { return m_enableSpontaneousResponses; }
    void DoSpontaneousResponses(const std::string& line);
    void SetCharacterHandler(CharacterHandler handler);
    void ClearCharacterHandler();

    std::string newReadLine();
    std::uint8_t ReadByte();
    std::uint8_t PeekByte();
    // The unread bytes, printable ones as they are, others as \xNN.
    std::string peekAtReceiver();

    void addToResponses(const std::string& line) {
        m_replies.Add(line);
        SignalState();
    }
    std::vector<std::string> getAllResponses() { return m_replies.All(); }
    void clearResponses() { m_replies.Clear(); }
    std::string responseString();
    void setResponseString(std::string target);

    void rfcommChannelData(RfcommChannel* channel, const std::uint8_t* bytes, std::size_t length);
    void rfcommChannelClosed(RfcommChannel* channel);
    // Called (on the main thread) when a Bluetooth link closes: the
    // "PortDisconnectedNotification".
    void SetPortDisconnectedObserver(std::function<void()> observer);

    void SetPortLost();
    void SetBluetoothPortLost();
    bool GetSerialPortNotConnected() const { return m_serialPortHasDisappeared; }
    bool GetBluetoothPortNotConnected() const { return m_bluetoothHasDisappeared; }
    void ClearPortLost() {
        m_serialPortHasDisappeared = false;
        m_bluetoothHasDisappeared = false;
    }
    void requestPortClosure() { m_requestPortClosure = true; }
    void clearPortClosureRequest() { m_requestPortClosure = false; }
    bool GetSerialPortClosureRequest() const { return m_requestPortClosure; }
    std::int32_t SerialPortErrors() const { return m_serialPortErrors; }

    // State shared with the command side and uploads.
    bool ReceiveDone() const { return m_receiveDone; }
    bool InReceiveHandler() const { return m_inReceiveHandler; }
    bool CommandInProgress() const { return m_commandInProgress; }
    std::uint64_t ResponseTime() const { return m_responseTime; }

    // XMODEM receive mode: armed before an upload's start command; the "OK"
    // reply switches the receiver to recording single bytes.
    void SetTriggerXModemReceiveMode(bool on) { m_xmodem.SetTrigger(on); }
    bool TriggerXModemReceiveMode() const { return m_xmodem.Trigger(); }
    void SetInXModemReceiveMode(bool on);
    bool InXModemReceiveMode() const { return m_xmodem.Active(); }
    std::uint8_t XModemResponse() const { return m_xmodem.LastControl(); }
    void SetXModemResponse(std::uint8_t value) { m_xmodem.SetLastControl(value); }
    std::string XModemHistory() { return m_xmodem.History(); }
    void ClearXModemHistory() { m_xmodem.ClearHistory(); }
    // Waits until a byte is recorded after `count` bytes had been, the link
    // closes or the time-out passes; returns the number recorded so far.
    std::uint64_t WaitForXModemBytes(std::uint64_t count, std::chrono::milliseconds timeout);
    std::uint64_t XModemBytesRecorded() const { return m_xmodem.BytesRecorded(); }

    // ---- Uploads (XmodemUpload) ----------------------------------------------
    // Firmware from a file or from bytes (legacy units: 16512 bytes only).
    int DoLibraryUpdate(const std::string& path, const UploadContext& context) {
        return m_uploads.FirmwareFromFile(path, context);
    }
    int DoLibraryUpdateFromData(const std::vector<std::uint8_t>& image, const UploadContext& context) {
        return m_uploads.Firmware(image, context);
    }
    // Image kinds: 0 firmware, 1..8 the new platform's certificate and key files.
    int DoXmodemImageUpload(const std::vector<std::uint8_t>& image, const UploadContext& context, std::uint8_t kind) {
        return m_uploads.Image(image, context, kind);
    }
    int DoTovaroUpdate(const std::string& path, const UploadContext& context) {
        return m_uploads.TovaroFromFile(path, context);
    }
    int DoTovaroUpdateFromData(const std::vector<std::uint8_t>& image, const UploadContext& context) {
        return m_uploads.Tovaro(image, context);
    }
    // Posts the progress to the context's sink on the main thread.
    static void UpdateProgressBar(const UploadContext& context, double percent) {
        XmodemUpload::ReportProgress(context, percent);
    }
    // The "Upload Error" alert for a result code (nothing for success).
    static void DoLibraryUploadError(int code) { XmodemUpload::ShowError(code); }

    // ---- Commands --------------------------------------------------------
    void SendCommandWithTimeout(const std::string& command, std::uint64_t timeoutMs, bool useTimeout, bool multiLine,
                                const std::optional<std::string>& target);
    void SendCommand(const std::string& command);
    void SendCommandWithTimeout(const std::string& command, std::uint64_t timeoutMs);
    void SendCommandWithTimeoutLookingForResponse(const std::string& command, std::uint64_t timeoutMs,
                                                  const std::string& target);
    std::string newSendCommandWithSingleLineResponse(const std::string& command);
    std::string newSendCommandWithSingleLineResponseWithTimeout(const std::string& command, std::uint64_t timeoutMs);
    // The same for a command that carries a secret: the debug log shows logAs.
    std::string newSendCommandWithSingleLineResponseWithTimeout(const std::string& command, std::uint64_t timeoutMs,
                                                                const std::string& logAs);
    std::optional<std::vector<std::string>> newSendCommandWithMultiLineResponseWithTimeout(const std::string& command,
                                                                                           std::uint64_t timeoutMs);
    std::optional<std::vector<std::string>> newSendCommandWithMultiLineResponseWithTimeoutLookingForResponse(
        const std::string& command, std::uint64_t timeoutMs, const std::string& target);
    // secretForLog: when given, the log shows this text instead of the command.
    void SendCommandWithNoResponseWithLogging(const std::string& command, bool log, bool force,
                                              const std::optional<std::string>& secretForLog = std::nullopt);
    void SendCommandWithNoResponse(const std::string& command);
    void ForceSendCommandWithNoResponse(const std::string& command);
    void WriteLine(const std::string& command);
    void LowLevelWrite(int fd, const std::uint8_t* bytes, std::uint16_t length);

    bool WaitForResponses(const std::vector<std::string>& texts, std::uint64_t timeoutMs, bool withPending,
                          bool partialMatch, bool ignorePortState);
    bool WaitForResponses(const std::vector<std::string>& texts, std::uint64_t timeoutMs);
    bool WaitForResponsesWithPending(const std::vector<std::string>& texts, std::uint64_t timeoutMs);
    bool WaitForResponsesWithPartialMatches(const std::vector<std::string>& texts, std::uint64_t timeoutMs);
    bool WaitForResponsesAndSerialPort(const std::vector<std::string>& texts, std::uint64_t timeoutMs);
    bool WaitForResponse(const std::string& text, std::uint64_t timeoutMs, bool ignorePortState = false);
    void WaitUntilReceiverIdle(std::uint64_t timeoutMs);
    // Sends and waits made on the main thread (each may freeze the window
    // for as long as the device takes); each is also written to the log.
    std::uint64_t mainThreadExchanges() const { return m_mainThreadExchanges; }
    bool InResponses(const std::string& text);

    // The recursive command lock, for callers that run a command sequence.
    std::recursive_mutex& CommandLock() { return m_commandLock; }

    // ---- Debug log -------------------------------------------------------
    void SetLoggingParms(DebugLogHandle logFile, bool enabled);
    bool LoggingEnabled() const { return m_programmaticEnableOfDebugLog; }
    void Log(std::string_view message, int level = 0);
    // From now until the next prompt arrives (or the link closes), the debug
    // log shows "********" wherever secret appears in what it records,
    // received text included: a console that echoes a password.
    void HideInLogUntilPrompt(const std::string& secret);
    void StopHidingInLog();

    // A link the command side may use: a descriptor and not marked lost.
    bool LinkUsable() const;
    // The link has failed or its peer has gone (checked on the descriptor
    // at once, without waiting for the reader to notice). Any thread.
    bool LinkGone() const;
    std::uint64_t DefaultLineTimeout() const;

private:
    void LowLevelReadThread();
    void LineReceiverThread();
    void ResponseHandlerThread();
    void ReceiveLines();  // one line-mode receive
    std::shared_ptr<Link> CurrentLink() const;
    void InstallLink(std::shared_ptr<Link> link);
    void WaitForWake(std::chrono::milliseconds timeout);
    void WakeReader();
    // Called by the consumer after taking bytes: a producer waiting for room
    // in a full ring goes on.
    void ReleaseRingSpace() {
        if (m_readerWaitsForSpace.exchange(false)) WakeReader();
    }
    void NotifyReceiver();
    void SignalState();
    std::chrono::milliseconds IdleInterval() const;
    void StoreBluetoothBytes(const std::uint8_t* bytes, std::size_t length);
    std::uint64_t WithNetworkExtra(std::uint64_t timeoutMs) const;
    void EndReceive(std::uint64_t serial);
    // newReadLine's work with the ring lock held; prompt: a prompt ended the
    // line or is pending; released: ring space was given back.
    std::string TakeLineLocked(bool* prompt, bool* released);
    // Unread bytes after the first skip, raw (ring lock held).
    std::string UnreadBytes(std::uint64_t skip);
    // The unread bytes for a log record, without those an earlier record
    // showed, secrets hidden.
    std::string UnloggedInput();
    // Received text as the log shows it while a secret is hidden; a piece of
    // unread input also loses a part of the secret at either end.
    std::string RedactReceivedPiece(std::string text);
    std::string Redacted(std::string_view text);
    void PromptSeen(const std::string& prompt);
    void EndXModem();
    bool RecordXModemBytesDirectly(const std::uint8_t* bytes, std::size_t length);
    // Waits for a wanted control byte among all received since the last
    // ClearXModemControls; 0 when none came in time.
    std::uint8_t WaitForXModemControl(const std::function<bool(std::uint8_t)>& wanted, Clock::time_point deadline);
    void ClearXModemControls();
    void WriteRawByte(std::uint8_t byte);
    class UploadLink;      // what a transfer (XmodemSender) writes to and waits on
    class UploadReceiver;  // the receive side as an upload sees it
    std::unique_ptr<XmodemUpload::Receiver> MakeUploadReceiver();
    // Sets the awaited text. The token names the first receive that will look
    // for it and this setting of the text.
    struct AwaitToken {
        std::uint64_t firstReceive;
        std::uint64_t generation;
    };
    AwaitToken SetAwaitedText(std::string target);
    // Copies the awaited text for a new receive and numbers the receive.
    std::pair<std::string, std::uint64_t> TakeAwaitedText();
    bool ReceiveEndedSince(std::uint64_t first) const { return m_endedReceiveSerial >= first; }
    // A wait that is over no longer needs its text looked for: forget it, and
    // end a receive that is still looking for it, so the next command can go.
    void ReleaseReceiver(const AwaitToken& token);
    class ReleaseOnExit;
    std::optional<std::vector<std::string>> MultiLineReply(const std::string& command, std::uint64_t timeoutMs,
                                                           const std::optional<std::string>& target);

    SerialPort m_serialPort;
    std::atomic<bool>& m_deviceConnected;

    // Threads and their flags.
    std::atomic<bool> m_serialThreadsEnabled{false};
    std::thread m_serialPortReadThread;
    std::thread m_dataReceivedThread;
    std::thread m_responseHandlerThread;
    // The thread objects are taken (to join) and set under this lock: a
    // session worker and a receive thread may stop the threads at the same
    // time, and a thread joined twice hangs its second joiner. While one
    // caller joins, the others wait (unless they are one of those threads).
    std::mutex m_threadLifeLock;
    std::condition_variable m_threadsJoined;
    std::vector<std::thread::id> m_threadsBeingStopped;
    std::atomic<bool> m_serialPortReadThreadExited{true};
    std::atomic<bool> m_dataReceivedThreadExited{true};
    std::atomic<bool> m_responseHandlerThreadExited{true};
    int m_wakeFd = -1;  // eventfd that wakes the low-level reader
    std::atomic<bool> m_readerWaitsForSpace{false};

    // Receive side.
    std::atomic<bool> m_receiveDone{true};
    std::atomic<bool> m_cancelReceiverTimeout{false};
    std::atomic<bool> m_commandInProgress{false};
    // What the debug log shows for the command being sent, when it holds a
    // secret; set and read under the command lock.
    std::optional<std::string> m_commandLogText;
    std::string LoggedCommand(const std::string& command) const;
    std::atomic<bool> m_inReceiveHandler{false};
    std::atomic<bool> m_serialPortHasDisappeared{false};
    std::atomic<bool> m_bluetoothHasDisappeared{false};
    std::atomic<bool> m_requestPortClosure{false};
    std::atomic<std::int32_t> m_serialPortErrors{0};
    std::atomic<std::uint64_t> m_responseTime{1000};

    std::mutex m_responseStringLock;
    std::string m_responseString;
    std::uint64_t m_receiveSerial = 0;      // receives started; guarded by m_responseStringLock
    std::uint64_t m_awaitedGeneration = 0;  // settings of the awaited text; same guard
    std::atomic<std::uint64_t> m_endedReceiveSerial{0};
    ReplyList m_replies{kMaxReplyLines, kMaxReplyBytes};

    // Spontaneous-response queue (the condition lock of the pipeline).
    std::mutex m_responseQueueDataLock;
    std::condition_variable m_responseQueueCondition;
    std::deque<std::string> m_spontaneousResponses;
    std::size_t m_spontaneousBytes = 0;  // text bytes queued; same guard
    // Lines posted to the main thread and not yet handled; shared with the
    // posted work, which may outlive the engine.
    struct HandlerBacklog {
        std::atomic<std::size_t> lines{0};
        std::atomic<std::size_t> bytes{0};
    };
    std::shared_ptr<HandlerBacklog> m_handlerBacklog = std::make_shared<HandlerBacklog>();
    std::atomic<bool> m_enableSpontaneousResponses{false};
    std::shared_ptr<LineHandler> m_responseHandler;

    // Character pass-through.
    std::mutex m_characterHandlerLock;
    std::shared_ptr<CharacterHandler> m_characterHandler;
    std::atomic<bool> m_inCharacterPassthroughMode{false};

    // XMODEM receive mode.
    XmodemRecorder m_xmodem;

    // Wake-ups: the receiver waits for ring data, the command side for state.
    std::mutex m_receiverWakeLock;
    std::condition_variable m_receiverWake;
    std::uint64_t m_receiverWakeCount = 0;  // guarded by m_receiverWakeLock
    std::mutex m_stateLock;
    std::condition_variable m_stateChanged;

    // Commands.
    std::atomic<std::uint64_t> m_mainThreadExchanges{0};
    void NoteMainThreadExchange(const std::string& what);
    std::recursive_mutex m_commandLock;

    // Transports.
    // The record's link; replaced only with m_linkWriteLock held or before
    // the record names it.
    mutable std::mutex m_linkLock;
    std::shared_ptr<Link> m_link;
    // Held by each write to the link and by its close.
    std::mutex m_linkWriteLock;
    std::atomic<bool> m_openRFCOMMConnection{false};
    std::shared_ptr<BluetoothService> m_bluetooth;
    std::optional<PairedDevice> m_connectedBluetoothDevice;
    std::uint8_t m_rfcommChannelID = 0;
    std::function<void()> m_portDisconnectedObserver;

    // The engine as its operations see it: the one way to send and wait, the
    // links a device search opens, the serial line a settings write reopens,
    // the receive side of an upload.
    class Channel;
    class DetectionLinks;
    class ReopenableLine;
    std::unique_ptr<CommandChannel> m_channel;
    std::unique_ptr<DeviceDetector::Links> m_detectionLinks;
    std::unique_ptr<DeviceInformation::Line> m_line;
    std::unique_ptr<XmodemUpload::Receiver> m_uploadReceiver;
    DeviceDetector m_detector;
    DeviceInformation m_information;
    XmodemUpload m_uploads;

    // Report gathering, over the engine as its device.
    class ReportPort;
    std::unique_ptr<ReportGatherer::Device> m_reportPort;
    ReportGatherer m_reports;

    // Debug log.
    std::mutex m_logLock;
    DebugLogHandle m_logFile;
    std::vector<std::string> m_hiddenInLog;  // secrets and their filtered forms; guarded by m_logLock
    std::atomic<bool> m_hidingInLog{false};
    std::uint64_t m_inputLoggedUpTo = 0;  // TotalStored() shown in the log so far; ring lock
    std::atomic<bool> m_programmaticEnableOfDebugLog{false};
};

}  // namespace vlx
