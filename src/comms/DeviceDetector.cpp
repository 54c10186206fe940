/*
 * Finds a controller by walking a list of candidates: each serial port, or one address or path the
 * user chose. For each candidate it opens a link, which is a network connection, a paired
 * Bluetooth device's channel or a serial node. It then tries one or more line speeds, and on a
 * network link it first goes through the console's TLS and login. At each try Identify looks for
 * the sign-on reply. The search runs while m_searching is set, and Cancel can stop it from another
 * thread through m_cancel, which every loop and pause checks. m_lastErrorText, m_untrusted and
 * m_systemError build up across candidates and decide the "None-" text handed to completion.
 */
#include "comms/DeviceDetector.h"

#include "comms/DeviceProtocol.h"
#include "comms/KnownControllers.h"
#include "comms/PortNames.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace vlx {

namespace {

// The texts LoginLoop waits for before it checks whether the console's unfinished line is a login
// prompt.
const std::vector<std::string> kLoginPromptWait = {"Login:", ">", "Canon ZR-904 Library v30a", "Vorlix Lens"};
// The texts waited for after the user name and password are sent; only the access-denied reply is
// checked afterwards.
const std::vector<std::string> kLoginResultWait = {"Access denied", "Logged in successfully", ">",
                                                   "Canon ZR-904 Library v30a", "Vorlix Lens"};
// Title of the first login dialog; kLoginRetryTitle replaces it after each denied attempt.
constexpr const char* kLoginTitle = "This Device Requires a Login";
constexpr const char* kLoginRetryTitle = "Access Denied - Try Again";

// A snapshot of the settings, read once at the start of each search.
struct DetectionSettings {
    std::vector<std::string> excludedPorts;
    // True: excludedPorts lists ports to skip. False: only the listed ports are tried.
    bool portScanType = true;
    std::string networkPort = "992";  // as stored: checked where it is used
    bool assumeTLS = true;
    std::string lastConnection;  // the most recent connection that worked
};

// Uses an in-memory store filled with the communications defaults when Settings() throws, so a
// search still gets every value. lastConnection is the first entry of the recent-connections list,
// or stays empty when that list is empty.
DetectionSettings ReadDetectionSettings() {
    MemorySettingsStore defaults;
    defaults.RegisterDefaults(CommunicationsDefaults());
    SettingsStore* store = &defaults;
    try {
        store = &Settings();
    } catch (...) {}
    DetectionSettings settings;
    settings.excludedPorts = store->GetStringList(keys::kExcludedPorts);
    settings.portScanType = store->GetBool(keys::kPortScanType, true);
    // Stored as text, so an out-of-range stored value such as 70000 reaches ParseNetworkPort as
    // "70000" and is refused there.
    settings.networkPort = std::to_string(store->GetInteger(keys::kNetworkPort, 992));
    settings.assumeTLS = store->GetBool(keys::kAssumeTLS, true);
    const std::vector<std::string> recent = store->GetStringList(keys::kRecentConnections);
    if (!recent.empty()) settings.lastConnection = recent.front();
    return settings;
}

// A TCP port as typed after the address's colon (or stored in the settings):
// plain digits from 1 to 65535, nothing else.
std::optional<unsigned> ParseNetworkPort(std::string_view text) {
    // More than five characters is refused before the loop, so value never exceeds 99999 and
    // cannot overflow. "0992" gives 992, "0" and "65536" are refused.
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

// Linear search by exact string equality.
bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Does nothing without a status callback. With UI services the update and a copy of the callback
// are posted to the main thread; otherwise the callback runs at once on the calling thread.
void DeviceDetector::PostStatus(std::optional<std::string> status, std::optional<std::string> port,
                                std::optional<int> baud) {
    // A copy, so the posted call still works after Detect sets m_status to null at its end.
    StatusCallback callback = m_status;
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

// The flag is set under the same mutex the waiters hold, so a waiter cannot check the predicate,
// miss the change and then sleep through the notify. The flag stays set until Detect clears it at
// its end.
void DeviceDetector::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_cancelLock);
        m_cancel = true;
    }
    m_cancelled.notify_all();
}

// Returns true when the whole duration passed, and false as soon as the flag is set, at once if it
// already was.
bool DeviceDetector::SleepUnlessCancelled(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(m_cancelLock);
    return !m_cancelled.wait_for(lock, duration, [&] { return m_cancel.load(); });
}

void DeviceDetector::Detect(bool extendedBaudSearch, StatusCallback status, const std::string& specificCandidate,
                            const std::function<void(const std::string&)>& completion) {
    // A search already running makes this call return without calling its completion.
    if (m_searching.exchange(true)) return;
    m_status = std::move(status);
    m_lastErrorText.clear();
    m_untrusted = false;
    const DetectionSettings settings = ReadDetectionSettings();

    // The candidates: every serial port, or the one the user chose. A chosen
    // text that names a character device is a serial candidate even when the
    // port list does not show it (a by-id link, a pseudo-terminal).
    const std::vector<std::string> ports = m_portLister ? m_portLister() : m_links.SerialPorts();
    std::vector<std::string> candidates;
    bool onlyThisPort = false;
    bool forceNetwork = false;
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
        // Moves the match to the front and keeps the rest in order: [a, b, c] with c last used
        // becomes [c, a, b].
        if (last != candidates.end()) std::rotate(candidates.begin(), last, last + 1);
    }

    m_links.Reset();
    std::vector<PairedDevice> paired;
    // Paired devices are fetched once and reused for every candidate.
    if (BluetoothService* bluetooth = m_links.Bluetooth()) paired = bluetooth->PairedDevices();
    // Cleared here; the links may record a failed system call through NoteSystemError during the
    // search.
    m_systemError = 0;

    std::string result;
    bool legacySeen = false;
    for (const std::string& candidate : candidates) {
        if (m_cancel) break;
        m_links.StartCandidate();
        // A serial-only choice is never network, a forced one always is, and in a scan it depends
        // on the address's form.
        const bool network = forceNetwork || (!onlyThisPort && LooksLikeANetworkAddress(candidate));
        if (!network && !onlyThisPort) {
            const bool listed = Contains(settings.excludedPorts, candidate);
            // Example: with portScanType true, a listed port is skipped; with false, an unlisted
            // one is.
            if (settings.portScanType ? listed : !listed) continue;
        }

        std::string hostPort;
        std::string host;
        unsigned number = 0;
        bool bluetooth = false;
        if (network) {
            // Splits at the first colon; "host" alone takes the settings port, so it becomes
            // "host:992" with the default.
            const auto colon = candidate.find(':');
            host = candidate.substr(0, colon);
            const std::string portText =
                colon == std::string::npos ? settings.networkPort : candidate.substr(colon + 1);
            const std::optional<unsigned> parsed = ParseNetworkPort(portText);
            // A later candidate's error can overwrite this text, so the result reports the last
            // failure.
            if (!parsed) {
                // Refused before anything is tried: a port out of range
                // would otherwise wrap around to another one.
                m_lastErrorText = InvalidPortText(portText);
                Log("Refused network address " + candidate + ": " + m_lastErrorText);
                continue;
            }
            number = *parsed;
            // Rebuilt from the parsed number, so "host:0992" is shown and reported as "host:992".
            hostPort = host + ":" + std::to_string(number);
            PostStatus(std::nullopt, hostPort);
            Log("Checking network address " + hostPort);
            std::string error;
            // A failed connect without error text leaves the earlier error text in place.
            if (!m_links.ConnectNetwork(host, number, &error)) {
                if (!error.empty()) m_lastErrorText = error;
                continue;
            }
        } else {
            PostStatus(std::nullopt, candidate);
            Log("At beginning of looking at port " + candidate);
            // A link that already exists is used as is; otherwise a matching paired Bluetooth
            // device is tried before the serial node.
            if (!m_links.HasLink()) {
                bluetooth = TryBluetoothLink(candidate, paired);
                if (!bluetooth) {
                    const int fd = m_links.OpenSerial(candidate);
                    if (fd < 0) {
                        // OpenSerial returns the error negated, so -fd is the positive error
                        // number.
                        m_lastErrorText = SerialOpenErrorText(candidate, -fd);
                        continue;
                    }
                }
            }
        }

        // A network link has one pass, where 0 is unused. A serial line tries 115200 then 9600, or
        // six speeds from fastest down when extended.
        std::vector<int> speeds;
        if (network)
            speeds = {0};
        else if (extendedBaudSearch)
            speeds = {230400, 115200, 57600, 38400, 19200, 9600};
        else
            speeds = {115200, 9600};

        bool secure = false;
        Probe probe = Probe::Nothing;
        for (int speed : speeds) {
            // The link can be gone here, for example after OpenNetworkLink closed an untrusted
            // controller.
            if (m_cancel || !m_links.HasLink()) break;
            if (network) {
                Log("Checking network address " + hostPort);
                PostStatus("Network connection completed. Waiting for Device...-", hostPort, -1);
            } else {
                m_links.NoteSpeed(speed);
                Log("Checking port " + candidate + " at baud " + std::to_string(speed));
                PostStatus(std::nullopt, candidate, speed);
            }
            SleepUnlessCancelled(std::chrono::milliseconds(100));
            if (!network) m_links.ChangeSpeed(speed);
            // OpenNetworkLink runs inside the loop, once, since a network link has a single pass.
            if (network && !OpenNetworkLink(host, number, hostPort, settings.assumeTLS, &secure)) break;
            // Only a serial link gets the routeesc command.
            probe = Identify(!network);
            if (probe != Probe::Nothing) break;
            // Replies heard at one speed are dropped before the next speed is tried.
            m_channel.ClearReplies();
            SleepUnlessCancelled(std::chrono::milliseconds(100));
        }
        // Examples: "/dev/ttyUSB0-115200", "host:992 (Secure)-Network", "/dev/rfcomm0*-Bluetooth".
        // The serial speed is the one NoteSpeed last recorded.
        if (probe == Probe::Found) {
            if (network)
                result = hostPort + (secure ? " (Secure)" : "") + "-Network";
            else if (bluetooth)
                result = candidate + "*-Bluetooth";
            else
                result = candidate + "-" + std::to_string(m_links.Speed());
            break;
        }
        // A legacy-only adapter does not stop the search; it is reported only when no controller
        // is found anywhere.
        if (probe == Probe::Legacy) legacySeen = true;
        // A cancelled search does not wait for the peer to close its side.
        if (m_links.HasLink()) m_links.Close(m_cancel);
    }

    const int systemError = m_systemError;
    // Clears the flag, so the next search starts uncancelled.
    const bool cancelled = m_cancel.exchange(false);
    // Failure texts in order of priority: cancelled, legacy only, last error text, last system
    // error, then plain "None-".
    if (result.empty()) {
        if (cancelled) {
            result = "None-. Canceled";
        } else if (legacySeen) {
            result = "Legacy only";
        } else if (!m_lastErrorText.empty()) {
            result = "None-. " + m_lastErrorText;
        } else if (systemError != 0) {
            // Example: error 2 gives "None-. Error #2 " followed by the C library's text for it.
            result = "None-. Error #" + std::to_string(systemError) + " " + std::strerror(systemError);
        } else {
            result = "None-";
        }
    }
    // Cleared before completion runs, so completion may start another search. With m_status null,
    // later PostStatus calls do nothing.
    m_searching = false;
    m_status = nullptr;
    if (completion) completion(result);
}

// Matches a paired device whose name, with spaces removed, appears in the path: "My Lens" matches
// a path containing "MyLens". Each match gets up to three opens, 5 s apart. Before each retry it
// asks for a fresh channel. After the third failure the device is forgotten and the next one
// tried.
bool DeviceDetector::TryBluetoothLink(const std::string& path, const std::vector<PairedDevice>& paired) {
    BluetoothService* bluetooth = m_links.Bluetooth();
    if (!bluetooth) return false;
    for (const PairedDevice& device : paired) {
        if (m_cancel) return false;
        const std::string name = RemoveSpaces(device.name);
        // An empty name would match every path, so it is skipped.
        if (name.empty() || path.find(name) == std::string::npos) continue;
        Log("Found a Bluetooth device (" + device.name + ") that may be providing this serial port");
        auto channel = bluetooth->SerialPortChannel(device, false);
        if (!channel) continue;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (m_links.OpenBluetooth(device, *channel, path)) {
                Log("Successfully opened connection");
                return true;
            }
            if (attempt < 3) {
                // The old channel is kept when no fresh one comes back.
                if (auto fresh = bluetooth->SerialPortChannel(device, true)) channel = fresh;
                // Cancellation during the pause abandons Bluetooth for this path.
                if (!SleepUnlessCancelled(std::chrono::seconds(5))) return false;
            }
        }
        m_links.ForgetBluetooth();
    }
    return false;
}

// Returns true when the console is ready for Identify. When the Telnet banner appears first it is
// a plain console; otherwise a TLS handshake is tried. If the handshake fails with assumeTLS set,
// the link is kept and the banner is waited for again as a plain fallback.
bool DeviceDetector::OpenNetworkLink(const std::string& host, unsigned port, const std::string& hostPort,
                                     bool assumeTLS, bool* secure) {
    *secure = false;
    const std::vector<std::string> telnet = {std::string(protocol::kBannerTelnetConsole)};
    if (assumeTLS)
        SleepUnlessCancelled(std::chrono::milliseconds(200));
    else
        m_channel.WaitFor(telnet, 3000, {.partial = true});
    // Where TLS trust was set up, a console without TLS gets no login.
    const auto plainRefused = [&] {
        std::string refusal;
        if (DecidePlainConsole(host, port, &refusal)) return false;
        Log(refusal);
        PostStatus("Controller Not Trusted.");
        m_lastErrorText = refusal;
        m_untrusted = true;
        m_links.Close(true);
        return true;
    };
    if (m_channel.Replied(telnet[0])) {
        PostStatus("Found Telnet Console");
        if (plainRefused()) return false;
        return LoginLoop(false);
    }
    if (m_cancel) return false;

    PostStatus("Negotiating TLS Handshake...-");
    // The controller's certificate is checked before anything is sent: no
    // login goes to a peer that is not trusted.
    std::string refusal;
    const TlsStart started =
        m_links.StartTls(host, [&](TlsClient& peer) { return DecideControllerTrust(host, port, peer, &refusal); });
    if (started == TlsStart::Untrusted) {
        Log(refusal);
        PostStatus("Controller Not Trusted.");
        m_lastErrorText = refusal;
        m_untrusted = true;
        m_links.Close(true);
        return false;
    }
    const bool negotiated = started == TlsStart::Secure;
    // A handshake that neither succeeded nor was untrusted, ended by cancellation.
    if (!negotiated && m_cancel) {
        // A cancelled handshake has not failed: the search ends as cancelled,
        // without the alert and without waiting for an orderly close.
        m_links.Close(true);
        return false;
    }
    if (negotiated) {
        PostStatus("Secure TLS Connection Complete.", hostPort + " (Secure)");
        m_channel.WaitFor(telnet, 5000, {.partial = true});
        *secure = true;
        return LoginLoop(true);
    }
    // Without assumeTLS the link is closed here, so the fallback below does not run.
    if (!assumeTLS) m_links.Close(false);
    PostStatus("TLS Negotiation Failed.");
    ShowAlert("TLS Error", "Could not establish a secure connection to the device.", "OK");
    if (assumeTLS && m_links.HasLink()) {
        m_channel.WaitFor(telnet, 3000, {.partial = true});
        if (m_channel.Replied(telnet[0])) return !plainRefused() && LoginLoop(false);
    }
    return false;
}

// Loops until the console's unfinished line is not a login prompt (true), or the peer closes, the
// user declines the dialog or the search is cancelled (false). Each denied reply asks again with
// the retry title.
bool DeviceDetector::LoginLoop(bool secure) {
    std::string title = kLoginTitle;
    for (;;) {
        if (m_cancel) return false;
        // Waits for a prompt only while the console is still open.
        if (m_links.ConsoleOpen()) m_channel.WaitFor(kLoginPromptWait, 5000, {.pending = true});
        if (m_links.ClosedByPeer()) {
            ShowAlert("Connection Closed",
                      "This connection has been closed by the device, likely due to too many unsuccessful loging "
                      "attempts. It will be skipped.",
                      "OK");
            m_links.Close(false);
            return false;
        }
        if (m_links.Prompt().find(protocol::kBannerLoginPrompt) == std::string::npos) {
            PostStatus("Detecting Device...-");
            return true;
        }
        PostStatus("Login Needed.");
        m_links.DropInput();
        // The second value is true only on a plain console.
        LoginAnswer answer = AskForDeviceLogin({title, !secure});
        if (!answer.accepted) {
            // The password is wiped on both paths after the dialog.
            WipeSecret(answer.password);
            return false;
        }
        PostStatus("Logging in...-");
        // Only the replies to this attempt decide it.
        m_channel.ClearReplies();
        m_channel.SendOnly(answer.userName);
        // A console may echo the password: what arrives until its next
        // prompt is logged with the password hidden.
        m_links.HideInLogUntilPrompt(answer.password);
        m_channel.SendOnly(answer.password, std::string("********"));
        WipeSecret(answer.password);
        // Only access denied is checked; any other outcome counts as success, even when none of
        // the texts comes within 10 s.
        m_channel.WaitFor(kLoginResultWait, 10000, {});
        if (m_channel.Replied(std::string(protocol::kBannerAccessDenied))) {
            title = kLoginRetryTitle;
            continue;
        }
        PostStatus("Login Successful. Detecting Device...-");
        return true;
    }
}

// Makes up to five attempts. The vs timeouts run 400, 400, 800, 800 and 2000 ms, and the pauses
// grow from 400 to 2400 ms in 500 ms steps. Replies are cleared only at the start, so each check
// sees every reply since then.
DeviceDetector::Probe DeviceDetector::Identify(bool serialLink) {
    m_channel.ClearReplies();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (m_cancel) break;
        if (serialLink) m_channel.Send("\rrouteesc,0", 100, std::string(protocol::kRouteEscReplies));
        m_channel.Send("\rrm 0,1", 100, std::string(protocol::kOKOrDone));
        m_channel.Send("\rvs", attempt <= 2 ? 400 : attempt <= 4 ? 800 : 2000);
        SleepUnlessCancelled(std::chrono::milliseconds(400 + 500 * (attempt - 1)));
        for (const std::string& reply : m_channel.Replies()) {
            const std::string line = StripLineEndings(reply);
            // A prefix test; sign-on is checked before legacy on each line.
            if (line.rfind(protocol::kSignOn, 0) == 0) return Probe::Found;
            if (line.rfind(protocol::kLegacyOnlyAdapter, 0) == 0) return Probe::Legacy;
        }
    }
    return Probe::Nothing;
}

}  // namespace vlx
