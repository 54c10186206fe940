// Finding a controller: the candidate ports or the network address, the
// speeds, the network console's TLS and login, and the sign-on probe.
#include "comms/DeviceProtocol.h"
#include "comms/SerialComms.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace vlx {

namespace {

// The replies that end the wait for a login prompt. The result list adds the denial and success
// texts.
const std::vector<std::string> kLoginPromptWait = {"Login:", ">", "Canon ZR-904 Library v30a", "Vorlix Lens"};
const std::vector<std::string> kLoginResultWait = {"Access denied", "Logged in successfully", ">",
                                                   "Canon ZR-904 Library v30a", "Vorlix Lens"};
constexpr const char* kLoginTitle = "This Device Requires a Login";
constexpr const char* kLoginRetryTitle = "Access Denied - Try Again";

// The defaults match the fallbacks passed to the store's getters below.
struct DetectionSettings {
    std::vector<std::string> excludedPorts;
    bool portScanType = true;
    std::string networkPort = "992";  // as stored: checked where it is used
    bool assumeTLS = true;
    std::string lastConnection;  // the most recent connection that worked
};

DetectionSettings ReadDetectionSettings() {
    MemorySettingsStore defaults;
    defaults.RegisterDefaults(CommunicationsDefaults());
    SettingsStore* store = &defaults;
    // When Settings() throws, the search runs on a store that holds only the communications
    // defaults.
    try {
        store = &Settings();
    } catch (...) {}
    DetectionSettings settings;
    settings.excludedPorts = store->GetStringList(keys::kExcludedPorts);
    settings.portScanType = store->GetBool(keys::kPortScanType, true);
    // The stored number is turned back into text and checked by ParseNetworkPort, where an
    // out-of-range value is refused.
    settings.networkPort = std::to_string(store->GetInteger(keys::kNetworkPort, 992));
    settings.assumeTLS = store->GetBool(keys::kAssumeTLS, true);
    const std::vector<std::string> recent = store->GetStringList(keys::kRecentConnections);
    if (!recent.empty()) settings.lastConnection = recent.front();
    return settings;
}

// A TCP port as typed after the address's colon (or stored in the settings):
// plain digits from 1 to 65535, nothing else.
std::optional<unsigned> ParseNetworkPort(std::string_view text) {
    // At most five digits, so the value cannot overflow before the range check. "8080" gives 8080;
    // "0", "70000", "+80" and " 80" give nullopt.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

std::string InvalidPortText(std::string_view text) {
    return "Invalid network port \"" + std::string(text) + "\": a port is a number from 1 to 65535";
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void SerialComms::PostStatus(std::optional<std::string> status, std::optional<std::string> port,
                             std::optional<int> baud) {
    // The callback is copied, so clearing m_statusCallback later does not affect an update already
    // posted. With UI services the callback runs on the main thread; otherwise it runs at once on
    // the caller's thread.
    StatusCallback callback = m_statusCallback;
    if (!callback) return;
    UIUpdatesObject update;
    update.type = 0;
    update.status = std::move(status);
    update.port = std::move(port);
    update.baud = baud;
    if (HasUIServices())
        Services().PostToMain([callback, update] { callback(update); });
    else
        callback(update);
}

bool SerialComms::SleepUnlessCancelled(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(m_stateLock);
    // True when the whole duration passed; false once a cancel is seen, which happens on a notify
    // of m_stateChanged or at the end of the wait.
    return !m_stateChanged.wait_for(lock, duration, [&] { return m_requestCancelDetection.load(); });
}

void SerialComms::DetectLensController(bool extendedBaudSearch, StatusCallback status,
                                       const std::string& specificCandidate,
                                       const std::function<void(const std::string&)>& completion) {
    // A second call while a search runs returns at once, without calling its completion.
    if (m_inDetectionRoutine.exchange(true)) return;
    m_statusCallback = std::move(status);
    m_lastErrorText.clear();
    const DetectionSettings settings = ReadDetectionSettings();
    SerialPort& port = m_serialPort;

    // The candidates: every serial port, or the one the user chose. A chosen
    // text that names a character device is a serial candidate even when the
    // port list does not show it (a by-id link, a pseudo-terminal).
    const std::vector<std::string> ports = m_portLister ? m_portLister() : GetSerialPorts();
    std::vector<std::string> candidates;
    bool onlyThisPort = false;
    bool forceNetwork = false;
    // A chosen text is treated as serial when the port list shows it or when it names a character
    // device; anything else is tried as a network address, even if it does not look like one.
    if (!specificCandidate.empty()) {
        candidates = {specificCandidate};
        if (Contains(ports, specificCandidate) || IsCharacterDevicePath(specificCandidate))
            onlyThisPort = true;
        else
            forceNetwork = true;
    } else {
        candidates = ports;
        // The port that worked last is tried first: an idle built-in port
        // ahead of it would otherwise cost its whole probe every time.
        const auto last = std::find(candidates.begin(), candidates.end(), settings.lastConnection);
        // Rotation moves the last-used port to the front and keeps the others in order: {A,B,C}
        // with C last used gives {C,A,B}.
        if (last != candidates.end()) std::rotate(candidates.begin(), last, last + 1);
    }

    // Any open link and any Bluetooth state are dropped first, so every candidate starts with no
    // link.
    if (port.fileDescriptor != kNoLink) closeSerialPort(port.fileDescriptor);
    port.setPortName({});
    SetRFCOMMChannel(nullptr);
    m_connectedBluetoothDevice.reset();
    std::vector<PairedDevice> paired;
    if (m_bluetooth) paired = m_bluetooth->PairedDevices();
    m_detectionErrno = 0;

    std::string result;
    bool legacySeen = false;
    for (const std::string& candidate : candidates) {
        if (m_requestCancelDetection) break;
        port.isNetworkConnection = false;
        const bool network = forceNetwork || (!onlyThisPort && looksLikeANetworkAddress(candidate));
        if (!network && !onlyThisPort) {
            // portScanType true skips the listed ports; false scans only them. A chosen port and
            // network addresses bypass the list.
            const bool listed = Contains(settings.excludedPorts, candidate);
            if (settings.portScanType ? listed : !listed) continue;
        }

        std::string hostPort;
        std::string host;
        bool bluetooth = false;
        if (network) {
            // The host is the text before the first colon and the port the text after it. "dev:23"
            // gives host "dev" and port 23, while "dev" alone uses the stored port.
            const auto colon = candidate.find(':');
            host = candidate.substr(0, colon);
            const std::string portText =
                colon == std::string::npos ? settings.networkPort : candidate.substr(colon + 1);
            const std::optional<unsigned> parsed = ParseNetworkPort(portText);
            if (!parsed) {
                // Refused before anything is tried: a port out of range
                // would otherwise wrap around to another one.
                m_lastErrorText = InvalidPortText(portText);
                Log("Refused network address " + candidate + ": " + m_lastErrorText);
                continue;
            }
            const unsigned number = *parsed;
            hostPort = host + ":" + std::to_string(number);
            PostStatus(std::nullopt, hostPort);
            Log("Checking network address " + hostPort);
            clearPortClosureRequest();
            std::string error;
            // A failed connection moves on to the next candidate, keeping its error for the final
            // result.
            if (!NetworkConnect(host, number, &error)) {
                if (!error.empty()) m_lastErrorText = error;
                continue;
            }
        } else {
            PostStatus(std::nullopt, candidate);
            Log("At beginning of looking at port " + candidate);
            // A Bluetooth link is tried first, then a plain open at 115200 with no parity. A
            // negative result is the error number negated.
            if (port.fileDescriptor == kNoLink) {
                bluetooth = TryBluetoothLink(candidate, paired);
                if (!bluetooth) {
                    const int fd = OpenSerialPort(candidate, 115200, 0, 0);
                    if (fd < 0) {
                        m_lastErrorText = SerialOpenErrorText(candidate, -fd);
                        continue;
                    }
                }
            }
        }

        std::vector<int> speeds;
        // A network link gets a single pass, and its 0 is never used as a speed. The serial lists
        // try faster rates first.
        if (network)
            speeds = {0};
        else if (extendedBaudSearch)
            speeds = {230400, 115200, 57600, 38400, 19200, 9600};
        else
            speeds = {115200, 9600};

        bool secure = false;
        Probe probe = Probe::Nothing;
        for (int speed : speeds) {
            // Stops on a cancel, or when a probe or the login closed the link.
            if (m_requestCancelDetection || port.fileDescriptor == kNoLink) break;
            if (network) {
                Log("Checking network address " + hostPort);
                PostStatus("Network connection completed. Waiting for Device...-", hostPort, -1);
            } else {
                port.BaudRate = speed;
                Log("Checking port " + candidate + " at baud " + std::to_string(speed));
                PostStatus(std::nullopt, candidate, speed);
            }
            SleepUnlessCancelled(std::chrono::milliseconds(100));
            if (!network) ChangeBaud(port.fileDescriptor, speed);
            // TLS and the login happen inside the single network pass, and a failure there ends
            // this candidate.
            if (network && !OpenNetworkLink(host, hostPort, settings.assumeTLS, &secure)) break;
            probe = Identify(!network);
            if (probe != Probe::Nothing) break;
            clearResponses();
            SleepUnlessCancelled(std::chrono::milliseconds(100));
        }
        if (probe == Probe::Found) {
            // For example "dev:992 (Secure)-Network", "/dev/ttyS0*-Bluetooth", or
            // "/dev/ttyS0-115200" for a serial port.
            if (network)
                result = hostPort + (secure ? " (Secure)" : "") + "-Network";
            else if (bluetooth)
                result = candidate + "*-Bluetooth";
            else
                result = candidate + "-" + std::to_string(static_cast<int>(port.BaudRate));
            break;
        }
        // A legacy adapter is remembered, but a later candidate can still be found.
        if (probe == Probe::Legacy) legacySeen = true;
        // A cancelled search does not wait for the peer to close its side.
        if (m_requestCancelDetection && port.isNetworkConnection) port.socketClosed = true;
        if (port.fileDescriptor != kNoLink) closeSerialPort(port.fileDescriptor);
    }

    const int systemError = m_detectionErrno;
    // exchange(false) clears the request, so the next search starts uncancelled.
    const bool cancelled = m_requestCancelDetection.exchange(false);
    // The text is chosen in this order: cancelled, then legacy only, then the last error text,
    // then the system error, then a bare "None-".
    if (result.empty()) {
        if (cancelled) {
            result = "None-. Canceled";
        } else if (legacySeen) {
            result = "Legacy only";
        } else if (!m_lastErrorText.empty()) {
            result = "None-. " + m_lastErrorText;
        } else if (systemError != 0) {
            result = "None-. Error #" + std::to_string(systemError) + " " + std::strerror(systemError);
        } else {
            result = "None-";
        }
    }
    // Cleared before the completion runs, so the completion may start a new search.
    m_inDetectionRoutine = false;
    m_statusCallback = nullptr;
    if (completion) completion(result);
}

// A paired device matches when its name, spaces removed, appears in the path. Each match gets up
// to three opens, each waiting up to 10 seconds. Between attempts the channel is fetched again and
// a 5-second pause aborts on a cancel. After a failed device, its channel and device are cleared
// before the next one is tried.
bool SerialComms::TryBluetoothLink(const std::string& path, const std::vector<PairedDevice>& paired) {
    if (!m_bluetooth) return false;
    SerialPort& port = m_serialPort;
    for (const PairedDevice& device : paired) {
        if (m_requestCancelDetection) return false;
        const std::string name = RemoveSpaces(device.name);
        if (name.empty() || path.find(name) == std::string::npos) continue;
        Log("Found a Bluetooth device (" + device.name + ") that may be providing this serial port");
        const auto channel = m_bluetooth->SerialPortChannel(device, false);
        if (!channel) continue;
        m_rfcommChannelID = *channel;
        m_connectedBluetoothDevice = device;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            RequestRFCOMMOpen();
            {
                std::unique_lock<std::mutex> lock(m_stateLock);
                m_stateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return !m_openRFCOMMConnection; });
            }
            // Cleared after a timed-out wait too, so the flag never carries over into the next
            // attempt.
            m_openRFCOMMConnection = false;
            if (port.fileDescriptor == kBluetoothLink) {
                Log("Successfully opened connection");
                port.setPortName(path);
                port.readEnabled = true;
                port.isOpen = true;
                return true;
            }
            if (attempt < 3) {
                if (auto fresh = m_bluetooth->SerialPortChannel(device, true)) m_rfcommChannelID = *fresh;
                if (!SleepUnlessCancelled(std::chrono::seconds(5))) return false;
            }
        }
        SetRFCOMMChannel(nullptr);
        m_connectedBluetoothDevice.reset();
    }
    return false;
}

// Without assumeTLS it first waits 3 seconds for the telnet banner, and a banner leads to a login
// without TLS. *secure is true only after a handshake. A failed handshake shows an alert; with
// assumeTLS and the link still open, it falls back to waiting for the banner, and otherwise the
// link is closed.
bool SerialComms::OpenNetworkLink(const std::string& host, const std::string& hostPort, bool assumeTLS, bool* secure) {
    SerialPort& port = m_serialPort;
    *secure = false;
    const std::vector<std::string> telnet = {std::string(protocol::kBannerTelnetConsole)};
    if (assumeTLS)
        SleepUnlessCancelled(std::chrono::milliseconds(200));
    else
        WaitForResponsesWithPartialMatches(telnet, 3000);
    if (InResponses(telnet[0])) {
        PostStatus("Found Telnet Console");
        return LoginLoop(false);
    }
    if (m_requestCancelDetection) return false;

    PostStatus("Negotiating TLS Handshake...-");
    const bool negotiated = NegotiateTLS(host);
    if (!negotiated && m_requestCancelDetection) {
        // A cancelled handshake has not failed: the search ends as cancelled,
        // without the alert and without waiting for an orderly close.
        port.socketClosed = true;
        closeSerialPort(port.fileDescriptor);
        return false;
    }
    if (negotiated) {
        PostStatus("Secure TLS Connection Complete.", hostPort + " (Secure)");
        WaitForResponsesWithPartialMatches(telnet, 5000);
        *secure = true;
        return LoginLoop(true);
    }
    if (!assumeTLS) closeSerialPort(port.fileDescriptor);
    PostStatus("TLS Negotiation Failed.");
    ShowAlert("TLS Error", "Could not establish a secure connection to the device.", "OK");
    if (assumeTLS && port.fileDescriptor != kNoLink) {
        WaitForResponsesWithPartialMatches(telnet, 3000);
        if (InResponses(telnet[0])) return LoginLoop(false);
    }
    return false;
}

// Loops until no login prompt is pending. It returns true when the unfinished line lacks the
// prompt, and false on a cancel, a socket time-out, or a declined dialog. A denied login retries
// under the retry title.
bool SerialComms::LoginLoop(bool secure) {
    SerialPort& port = m_serialPort;
    std::string title = kLoginTitle;
    for (;;) {
        if (m_requestCancelDetection) return false;
        if (port.isOpen) WaitForResponsesWithPending(kLoginPromptWait, 5000);
        if (port.socketTimeout) {
            ShowAlert("Connection Closed",
                      "This connection has been closed by the device, likely due to too many unsuccessful loging "
                      "attempts. It will be skipped.",
                      "OK");
            closeSerialPort(port.fileDescriptor);
            return false;
        }
        // Decided on the unfinished line, because a prompt has no line end.
        if (port.pendingString().find(protocol::kBannerLoginPrompt) == std::string::npos) {
            PostStatus("Detecting Device...-");
            return true;
        }
        PostStatus("Login Needed.");
        port.flush();
        LoginAnswer answer = AskForDeviceLogin({title, !secure});
        if (!answer.accepted) {
            WipeSecret(answer.password);
            return false;
        }
        PostStatus("Logging in...-");
        // Only the replies to this attempt decide it.
        clearResponses();
        SendCommandWithNoResponse(answer.userName);
        // A console may echo the password: what arrives until its next
        // prompt is logged with the password hidden.
        HideInLogUntilPrompt(answer.password);
        SendCommandWithNoResponseWithLogging(answer.password, true, false, std::string("********"));
        // The password is wiped on both paths once it has been used or refused.
        WipeSecret(answer.password);
        WaitForResponses(kLoginResultWait, 10000);
        if (InResponses(std::string(protocol::kBannerAccessDenied))) {
            title = kLoginRetryTitle;
            continue;
        }
        PostStatus("Login Successful. Detecting Device...-");
        return true;
    }
}

SerialComms::Probe SerialComms::Identify(bool serialLink) {
    // Cleared once, so replies add up across all five attempts.
    clearResponses();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (m_requestCancelDetection) break;
        if (serialLink)
            SendCommandWithTimeoutLookingForResponse("\rrouteesc,0", 100, std::string(protocol::kRouteEscReplies));
        SendCommandWithTimeoutLookingForResponse("\rrm 0,1", 100, std::string(protocol::kOKOrDone));
        // The time-outs over the five attempts are 400, 400, 800, 800 and 2000 ms. The pauses
        // after them are 400, 900, 1400, 1900 and 2400 ms.
        SendCommandWithTimeout("\rvs", attempt <= 2 ? 400 : attempt <= 4 ? 800 : 2000);
        SleepUnlessCancelled(std::chrono::milliseconds(400 + 500 * (attempt - 1)));
        for (const std::string& reply : getAllResponses()) {
            const std::string line = StripLineEndings(reply);
            // rfind at position 0 is a prefix test. The sign-on is checked before the legacy text
            // in each line.
            if (line.rfind(protocol::kSignOn, 0) == 0) return Probe::Found;
            if (line.rfind(protocol::kLegacyOnlyAdapter, 0) == 0) return Probe::Legacy;
        }
    }
    return Probe::Nothing;
}

}  // namespace vlx
