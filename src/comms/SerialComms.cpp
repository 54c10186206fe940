/*
 * Connects the engine's state to its helper components through small adapters. ReportPort gives
 * report gathering the byte pass-through, a send and the link's state. Channel routes the
 * operations' sends and waits to the engine's command methods. DetectionLinks lets a device search
 * open, close and inspect serial, network and Bluetooth links, and ReopenableLine lets a settings
 * write reopen the line at another speed. The rest holds the reader's eventfd wake,
 * condition-variable signalling, time-outs, and hiding of a secret in the log until a prompt is
 * seen.
 */
#include "comms/SerialComms.h"

#include <algorithm>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vlx {

// The engine as report gathering sees it: character pass-through, a command
// without a reply, the link's state and the log.
class SerialComms::ReportPort : public ReportGatherer::Device {
public:
    explicit ReportPort(SerialComms& engine) : m_engine(engine) {}
    // take becomes the engine's character handler until StopCharacters clears it.
    void StartCharacters(std::function<void(std::uint8_t)> take) override {
        m_engine.SetCharacterHandler(std::move(take));
    }
    void StopCharacters() override { m_engine.ClearCharacterHandler(); }
    void Send(const std::string& command) override { m_engine.SendCommandWithNoResponse(command); }
    bool LinkOpen() const override { return m_engine.m_serialPort.isOpen; }
    int LineSpeed() const override {
        const SerialPort& port = m_engine.m_serialPort;
        // Network and Bluetooth links report 0, which makes report gathering count at
        // kAssumedBitsPerSecond (9600).
        if (port.isNetworkConnection || port.fileDescriptor == kBluetoothLink) return 0;
        return port.BaudRate;
    }
    void Log(std::string_view message, int level) override { m_engine.Log(message, level); }

private:
    SerialComms& m_engine;
};

// The engine's one way to send a command and wait (CommandOps.cpp), as the
// operations see it.
class SerialComms::Channel : public CommandChannel {
public:
    explicit Channel(SerialComms& engine) : m_engine(engine) {}
    void Send(const std::string& command, std::uint64_t timeoutMs, const std::optional<std::string>& awaited) override {
        m_engine.SendCommandWithTimeout(command, timeoutMs, false, false, awaited);
    }
    std::string SendForLine(const std::string& command, std::uint64_t timeoutMs) override {
        return m_engine.newSendCommandWithSingleLineResponseWithTimeout(command, timeoutMs);
    }
    void SendOnly(const std::string& command, const std::optional<std::string>& logAs) override {
        m_engine.SendCommandWithNoResponseWithLogging(command, true, false, logAs);
    }
    bool WaitFor(const std::vector<std::string>& texts, std::uint64_t timeoutMs, WaitOptions options) override {
        return m_engine.WaitForResponses(texts, timeoutMs, options.pending, options.partial, options.evenWithoutLink);
    }
    bool WaitFor(const std::string& text, std::uint64_t timeoutMs, bool evenWithoutLink) override {
        return m_engine.WaitForResponse(text, timeoutMs, evenWithoutLink);
    }
    bool Replied(const std::string& text) override { return m_engine.InResponses(text); }
    std::vector<std::string> Replies() override { return m_engine.getAllResponses(); }
    void ClearReplies() override { m_engine.clearResponses(); }
    void Log(std::string_view message, int level) override { m_engine.Log(message, level); }

private:
    SerialComms& m_engine;
};

// The links a device search opens, closes and looks at: the record's
// transports (SerialLink.cpp, NetworkLink.cpp, BluetoothLink.cpp).
class SerialComms::DetectionLinks : public DeviceDetector::Links {
public:
    // m_port binds to the engine's serial-port record, so every call below reads and changes the
    // engine's live state.
    explicit DetectionLinks(SerialComms& engine) : m_engine(engine), m_port(engine.m_serialPort) {}
    std::vector<std::string> SerialPorts() override { return GetSerialPorts(); }
    BluetoothService* Bluetooth() override { return m_engine.m_bluetooth.get(); }
    void Reset() override {
        // A search starts from nothing: an open link is closed, the port name emptied, and any
        // RFCOMM channel and remembered Bluetooth device dropped.
        if (m_port.fileDescriptor != kNoLink) m_engine.closeSerialPort(m_port.fileDescriptor);
        m_port.setPortName({});
        m_engine.SetRFCOMMChannel(nullptr);
        m_engine.m_connectedBluetoothDevice.reset();
    }
    // Clears the network flag that a previous network candidate may have left on the shared port
    // record.
    void StartCandidate() override { m_port.isNetworkConnection = false; }
    void Close(bool abandon) override {
        if (abandon && m_port.isNetworkConnection) m_port.socketClosed = true;
        m_engine.closeSerialPort(m_port.fileDescriptor);
    }
    bool HasLink() const override { return m_port.fileDescriptor != kNoLink; }
    // Serial candidates always open at 115200 baud; NoteSpeed and ChangeSpeed adjust the speed
    // afterwards.
    int OpenSerial(const std::string& path) override { return m_engine.OpenSerialPort(path, 115200, 0, 0); }
    void NoteSpeed(int baud) override { m_port.BaudRate = baud; }
    void ChangeSpeed(int baud) override { m_engine.ChangeBaud(m_port.fileDescriptor, baud); }
    int Speed() const override { return m_port.BaudRate; }
    bool OpenBluetooth(const PairedDevice& device, std::uint8_t channel, const std::string& path) override {
        m_engine.m_rfcommChannelID = channel;
        m_engine.m_connectedBluetoothDevice = device;
        m_engine.RequestRFCOMMOpen();
        {
            std::unique_lock<std::mutex> lock(m_engine.m_stateLock);
            // The open is requested, then awaited for at most 10 seconds until
            // m_openRFCOMMConnection turns false, signalled through m_stateChanged (see
            // SignalState).
            m_engine.m_stateChanged.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return !m_engine.m_openRFCOMMConnection; });
        }
        // The flag is cleared whether the wait ended by signal or by the 10-second time-out.
        m_engine.m_openRFCOMMConnection = false;
        // Whether the channel opened is read from the port's descriptor, not from the wait's
        // result. Only then is the port named and marked readable and open.
        if (m_port.fileDescriptor != kBluetoothLink) return false;
        m_port.setPortName(path);
        m_port.readEnabled = true;
        m_port.isOpen = true;
        return true;
    }
    void ForgetBluetooth() override {
        m_engine.SetRFCOMMChannel(nullptr);
        m_engine.m_connectedBluetoothDevice.reset();
    }
    bool ConnectNetwork(const std::string& host, unsigned port, std::string* errorText) override {
        m_engine.clearPortClosureRequest();
        return m_engine.NetworkConnect(host, port, errorText);
    }
    DeviceDetector::TlsStart StartTls(const std::string& host, const DeviceDetector::TrustCheck& trusted) override {
        return m_engine.NegotiateTLS(host, trusted);
    }
    bool ConsoleOpen() const override { return m_port.isOpen; }
    bool ClosedByPeer() const override { return m_port.socketTimeout; }
    std::string Prompt() const override { return m_port.pendingString(); }
    void DropInput() override { m_port.flush(); }
    void HideInLogUntilPrompt(const std::string& secret) override { m_engine.HideInLogUntilPrompt(secret); }

private:
    SerialComms& m_engine;
    SerialPort& m_port;
};

// The serial line as a settings write sees it: it may come back at another
// speed.
class SerialComms::ReopenableLine : public DeviceInformation::Line {
public:
    explicit ReopenableLine(SerialComms& engine) : m_engine(engine) {}
    int Speed() const override { return m_engine.m_serialPort.BaudRate; }
    void ReopenAt(int baud) override {
        SerialPort& port = m_engine.m_serialPort;
        const std::string path = port.PortName();
        m_engine.closeSerialPort(port.fileDescriptor);
        m_engine.OpenSerialPort(path, baud, 0, 0);
    }

private:
    SerialComms& m_engine;
};

// The adapters come before the components that keep references to them: m_channel,
// m_detectionLinks and m_line before m_detector, m_information and m_uploads, and m_reportPort
// before m_reports. Members are built in their declaration order, not in this list's order.
SerialComms::SerialComms(std::atomic<bool>& deviceConnected)
    : m_deviceConnected(deviceConnected),
      m_channel(std::make_unique<Channel>(*this)),
      m_detectionLinks(std::make_unique<DetectionLinks>(*this)),
      m_line(std::make_unique<ReopenableLine>(*this)),
      m_uploadReceiver(MakeUploadReceiver()),
      m_detector(*m_channel, *m_detectionLinks),
      m_information(*m_channel, *m_line),
      m_uploads(*m_channel, m_information, *m_uploadReceiver),
      m_reportPort(std::make_unique<ReportPort>(*this)),
      m_reports(*m_reportPort) {
    // Control characters are dropped from received lines, which is why HideInLogUntilPrompt also
    // hides a secret's printable form.
    m_serialPort.readLineFiltersControlChars = true;
    m_deviceConnected = false;
    // A non-blocking, close-on-exec eventfd wakes the reader. If creation fails it stays -1, which
    // WakeReader and the destructor check for.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The info is read on the calling thread. The completion then runs on the main thread when UI
// services exist, or right here otherwise, with its own copy of the info.
void SerialComms::GetBasicInfo(const std::function<void(const DeviceBasicInfo&)>& completion) {
    const DeviceBasicInfo info = ReadBasicInfo();
    if (!completion) return;
    if (HasUIServices())
        Services().PostToMain([completion, info] { completion(info); });
    else
        completion(info);
}

void SerialComms::CharacterHandlerForReportGathering(std::uint8_t byte) { m_reports.Take(byte); }

void SerialComms::GatherReportWithCommand(const std::string& command, int kind, ReportProgress progress,
                                          std::uint64_t inactivityMs) {
    // Only the inactivity limit is set; the overall floor keeps its 30-second default and nothing
    // can cancel.
    m_reports.Gather(command, kind, progress, std::chrono::milliseconds(inactivityMs));
}

void SerialComms::GatherReportWithCommand(const std::string& command, int kind, ReportProgress progress,
                                          const ReportGatherer::Limits& limits) {
    m_reports.Gather(command, kind, progress, limits);
}

SerialComms::~SerialComms() {
    ShutDown();
    clearResponses();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

std::chrono::milliseconds SerialComms::IdleInterval() const {
    // Idle interval: 10 ms while a device is connected, 250 ms otherwise.
    return std::chrono::milliseconds(m_deviceConnected ? 10 : 250);
}

std::uint64_t SerialComms::DefaultLineTimeout() const {
    return m_serialPort.isNetworkConnection ? kNetworkLineTimeoutMs : kSerialLineTimeoutMs;
}

std::uint64_t SerialComms::WithNetworkExtra(std::uint64_t timeoutMs) const {
    // A time-out of 0 means "do not wait", on every kind of link.
    if (timeoutMs == 0) return 0;
    // For example, 500 ms on a network link becomes 500 + kNetworkExtraMs, while a serial link
    // keeps 500.
    return m_serialPort.isNetworkConnection ? timeoutMs + kNetworkExtraMs : timeoutMs;
}

bool SerialComms::LinkUsable() const { return m_serialPort.fileDescriptor != kNoLink && !m_serialPortHasDisappeared; }

bool SerialComms::LinkGone() const {
    const SerialPort& port = m_serialPort;
    if (port.fileDescriptor == kNoLink || !port.isOpen || m_serialPortHasDisappeared || m_bluetoothHasDisappeared ||
        (port.isNetworkConnection && port.socketTimeout))
        return true;
    // The descriptor tells at once what the low-level reader counts only
    // after a pause: a terminal whose other side is gone has hung up, a
    // socket whose peer closed has its reading side shut.
    const int fd = port.fileDescriptor;
    // A negative value other than kNoLink has no descriptor to poll, so such a link counts as
    // present.
    if (fd < 0) return false;
    pollfd state{fd, POLLRDHUP, 0};
    // A zero time-out makes poll a non-blocking check. POLLHUP, POLLERR and POLLNVAL are reported
    // even though only POLLRDHUP is asked for.
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0;
}

void SerialComms::WakeReader() {
    if (m_wakeFd < 0) return;
    const std::uint64_t one = 1;
    // Adding 1 to the eventfd counter makes it readable; several wakes before the next read merge
    // into one.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void SerialComms::WaitForWake(std::chrono::milliseconds timeout) {
    pollfd wake{m_wakeFd, POLLIN, 0};
    // Reading resets the counter to zero, so earlier wakes are consumed together. With m_wakeFd at
    // -1, poll ignores the entry and this becomes a plain sleep for the time-out.
    if (::poll(&wake, 1, static_cast<int>(timeout.count())) > 0) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    }
}

void SerialComms::NotifyReceiver() {
    {
        std::lock_guard<std::mutex> lock(m_receiverWakeLock);
        // The count rises under the lock, so a waiter that uses it as its predicate cannot miss a
        // notify between its check and its wait.
        ++m_receiverWakeCount;
    }
    m_receiverWake.notify_all();
}

void SerialComms::SignalState() {
    { std::lock_guard<std::mutex> lock(m_stateLock); }
    m_stateChanged.notify_all();
}

namespace {

constexpr std::string_view kHiddenText = "********";

std::string ReplaceAll(std::string text, const std::string& part, std::string_view by) {
    if (part.empty()) return text;
    // The search resumes past the inserted text, so text inside a replacement is not matched
    // again: "ab ab" with part "ab" gives "******** ********".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + by.size()))
        text.replace(at, part.size(), by);
    return text;
}

}  // namespace

void SerialComms::SetLoggingParms(DebugLogHandle logFile, bool enabled) {
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        m_logFile = std::move(logFile);
    }
    m_programmaticEnableOfDebugLog = enabled;
}

void SerialComms::Log(std::string_view message, int level) {
    if (!m_programmaticEnableOfDebugLog) return;
    DebugLogHandle file;
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        // The handle is copied under the lock and written to without it; Redacted below takes
        // m_logLock itself.
        file = m_logFile;
    }
    if (m_hidingInLog) {
        std::string shown = Redacted(message);
        LogDebugLine(shown, level, file, true);
        // The redacted copy is wiped once it has been written.
        WipeSecret(shown);
        return;
    }
    LogDebugLine(message, level, file, true);
}

void SerialComms::HideInLogUntilPrompt(const std::string& secret) {
    // An empty secret is ignored, which also keeps secret.size() - 1 in RedactReceivedPiece from
    // wrapping.
    if (secret.empty()) return;
    std::lock_guard<std::mutex> lock(m_logLock);
    // Only one secret is held at a time: earlier ones, and their printable forms, are wiped and
    // dropped.
    for (std::string& old : m_hiddenInLog) WipeSecret(old);
    m_hiddenInLog.clear();
    m_hiddenInLog.push_back(secret);
    // The line receiver drops control characters: an echoed secret that had
    // some appears without them.
    std::string printable;
    for (const char c : secret)
        if (c >= 0x20 && c <= 0x7E) printable.push_back(c);
    // For example, a secret "ab\tc" is also hidden as "abc". No second entry is added when that
    // form is empty or the same as the secret.
    if (!printable.empty() && printable != secret) m_hiddenInLog.push_back(std::move(printable));
    m_hidingInLog = true;
}

void SerialComms::StopHidingInLog() {
    if (!m_hidingInLog) return;
    std::lock_guard<std::mutex> lock(m_logLock);
    for (std::string& old : m_hiddenInLog) WipeSecret(old);
    m_hiddenInLog.clear();
    m_hidingInLog = false;
}

std::string SerialComms::Redacted(std::string_view text) {
    std::string shown(text);
    if (!m_hidingInLog) return shown;
    std::lock_guard<std::mutex> lock(m_logLock);
    for (const std::string& secret : m_hiddenInLog) {
        if (shown.find(secret) == std::string::npos) continue;
        std::string replaced = ReplaceAll(shown, secret, kHiddenText);
        // The superseded copy still holds the secret and is wiped before it is replaced.
        WipeSecret(shown);
        shown = std::move(replaced);
    }
    return shown;
}

std::string SerialComms::RedactReceivedPiece(std::string text) {
    if (!m_hidingInLog) return text;
    std::string shown = Redacted(text);
    // The caller's text is wiped once its redacted copy exists.
    WipeSecret(text);
    std::lock_guard<std::mutex> lock(m_logLock);
    // Unread input can stop inside an echoed secret or begin in the middle
    // of one: its first or last part is hidden as well.
    for (const std::string& secret : m_hiddenInLog) {
        // Whole occurrences are already hidden by Redacted; here the longest proper prefix of the
        // secret that ends the text is hidden. With secret "hunter", "pw: hun" becomes "pw:
        // ********".
        for (std::size_t k = std::min(secret.size() - 1, shown.size()); k > 0; --k) {
            if (shown.compare(shown.size() - k, k, secret, 0, k) != 0) continue;
            shown.replace(shown.size() - k, k, kHiddenText);
            break;
        }
        // Likewise for the longest proper suffix of the secret that begins the text: "ter ok"
        // becomes "******** ok".
        for (std::size_t k = std::min(secret.size() - 1, shown.size()); k > 0; --k) {
            if (shown.compare(0, k, secret, secret.size() - k, k) != 0) continue;
            shown.replace(0, k, kHiddenText);
            break;
        }
    }
    return shown;
}

void SerialComms::PromptSeen(const std::string& prompt) {
    if (!m_hidingInLog) return;
    {
        // A '>' inside an echoed secret is no prompt.
        std::lock_guard<std::mutex> lock(m_logLock);
        // A prompt found inside any held secret leaves hiding on.
        for (const std::string& secret : m_hiddenInLog)
            if (secret.find(prompt) != std::string::npos) return;
    }
    // Any other prompt ends hiding and wipes every held secret.
    StopHidingInLog();
}

}  // namespace vlx
