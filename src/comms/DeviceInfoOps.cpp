// Device identity, the bootloader, legacy console settings, reports and the
// Tovaro behind a controller; the orderly end of a link.
#include "comms/DeviceProtocol.h"
#include "comms/SerialComms.h"
#include "util/TextHelpers.h"
#include "util/VersionHelpers.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlx {

namespace {

// True exactly when text begins with prefix, because rfind starting at position 0 can only match
// at index 0; an empty prefix matches any text.
bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Formats with one digit after the point, e.g. 3.14 gives "3.1" and 12.0 gives "12.0"; the
// 32-character buffer bounds the text, and snprintf truncates anything longer.
std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%1.1f", value);
    return text;
}

}  // namespace

// Forwards true before steps that may restart the device and false after them; nothing else does
// this here, so each exit of a caller that sent true must send false itself.
void SerialComms::OwnerCallback(bool restarting) {
    if (m_ownerCallback) m_ownerCallback(restarting);
}

// The two leading carriage returns come before "lv 1", and the call waits up to 2000 ms for one
// reply line.
std::string SerialComms::newGetLibraryString() { return SingleLine("\r\rlv 1", 2000); }

// Sends "rm 0,1" first, then asks "vs" up to five times until a sign-on yields a revision;
// libraryRevision is reset to -1 so that a bootloader reply, or five unusable replies, leave it at
// -1.
void SerialComms::GetLibraryNumericalVersion(DeviceBasicInfo& info) {
    SendCommandWithTimeoutLookingForResponse("\rrm 0,1", 100, std::string(protocol::kOKOrDone));
    info.libraryRevision = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string reply = SingleLine("\rvs", 100);
        // A reply no longer than the version offset has no version text and costs one of the five
        // attempts.
        if (reply.size() <= protocol::kSignOnVersionOffset) continue;
        const std::string version = reply.substr(protocol::kSignOnVersionOffset);
        // A bootloader reply stops the loop at once without a revision; newPlatform comes from
        // comparing its integer version with kNewPlatformBootloaderVersion.
        if (StartsWith(reply, protocol::kSignOnBootloaderFamily)) {
            info.inBootloader = true;
            info.versionText = version;
            info.newPlatform = IntegerValueOf(version) >= protocol::kNewPlatformBootloaderVersion;
            break;
        }
        if (StartsWith(reply, "s:C2") || StartsWith(reply, "s:CB")) {
            info.inBootloader = false;
            info.newPlatform = false;
            info.libraryRevision = IntegerValueOf(version);
        } else if (StartsWith(reply, protocol::kSignOnNewLibrary)) {
            info.inBootloader = false;
            info.newPlatform = true;
            int parts[3] = {0, 0, 0};
            std::size_t from = 0;
            for (int i = 0; i < 3 && from <= version.size(); ++i) {
                const std::size_t dot = version.find('.', from);
                parts[i] =
                    IntegerValueOf(version.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
                if (dot == std::string::npos) break;
                from = dot + 1;
            }
            info.versionMajor = parts[0];
            info.versionMinor = parts[1];
            info.versionPatch = parts[2];
            // Maps the dotted version onto one number, e.g. 2.5.1 gives 2*100+5-100 = 105 and 1.0
            // gives 0.
            info.libraryRevision = parts[0] * 100 + parts[1] - 100;
        }
        // A sign-on that matches none of the known kinds leaves the revision at -1, so the loop
        // asks again.
        if (info.libraryRevision != -1) break;
    }
}

// Takes one of two routes by the first reading: new platforms and revisions above 17 are asked
// directly, while older units are moved into their bootloader first. Both routes then read "hv"
// and "sn 1", and a unit left counted as in its bootloader goes through the "bl" exchange.
DeviceBasicInfo SerialComms::ReadBasicInfo() {
    DeviceBasicInfo info;
    OwnerCallback(true);
    GetLibraryNumericalVersion(info);
    bool countsInBootloader = false;

    if (info.newPlatform || info.libraryRevision > 17) {
        const std::string reply = SingleLine("\rvs", 50);
        if (StartsWith(reply, protocol::kSignOnBootloader)) {
            info.versionText = reply.substr(protocol::kSignOnBootloader.size());
            countsInBootloader = true;
        } else if (info.versionText.empty()) {
            info.versionText = SingleLine("bv", 50);
        }
        info.libraryName = newGetLibraryString();
    } else {
        // An older unit that is not already in its bootloader is sent "ex" and given up to 5000 ms
        // to show the legacy bootloader banner before it is asked "vs" again.
        std::string reply = SingleLine("\rvs", 50);
        if (!StartsWith(reply, protocol::kSignOnBootloader)) {
            SendCommandWithTimeout("\rex", 0);
            WaitForResponse(std::string(protocol::kBannerLegacyBootloader), 5000, true);
            SendCommandWithTimeout("\rrm 0,1", 0);
            WaitForResponse(std::string(protocol::kOK), 50, true);
            reply = SingleLine("vs", 50);
        }
        // "Error" marks an older unit whose bootloader never signed on, even after "ex".
        info.versionText = StartsWith(reply, protocol::kSignOnBootloader)
                               ? reply.substr(protocol::kSignOnBootloader.size())
                               : std::string("Error");
        countsInBootloader = true;
        // inBootloader is set only when no library revision was read, so a unit with a known
        // library keeps its earlier value.
        if (info.libraryRevision == -1) info.inBootloader = true;
    }

    info.hardwareVersion = SingleLine("hv", 50);
    info.serialNumber = SingleLine("sn 1", 50);

    // After "bl" the unit is counted as in its bootloader; a no-library or legacy-bootloader
    // banner ends the read early. Any other outcome leads to "vs" again, and a library sign-on
    // then has its version and name read afresh.
    if (countsInBootloader) {
        SendCommandWithTimeout("\rbl", 0);
        info.inBootloader = true;
        WaitForResponsesAndSerialPort({">", std::string(protocol::kBannerNoLibrary),
                                       std::string(protocol::kBannerLegacyBootloader), "Canon ZR-904"},
                                      5000);
        // This early return has to send OwnerCallback(false) itself, matching the true sent at the
        // start.
        if (InResponses(std::string(protocol::kBannerNoLibrary)) ||
            InResponses(std::string(protocol::kBannerLegacyBootloader))) {
            info.libraryName.clear();  // a bootloader's answer to "lv 1" names no library
            OwnerCallback(false);
            return info;
        }
        SendCommandWithTimeout("\rrm 0,1", 0);
        SendCommandWithTimeout("\rvs", 0);
        WaitForResponse(std::string(protocol::kSignOn), 2000);
        bool libraryAnswered = false;
        if (InResponses(std::string(protocol::kSignOnBootloader))) {
            info.inBootloader = true;
        } else if (InResponses(std::string(protocol::kSignOnLegacyC2)) ||
                   InResponses(std::string(protocol::kSignOnLegacyCB)) ||
                   InResponses(std::string(protocol::kSignOnNewLibrary))) {
            // A new-platform library started from its bootloader counts too.
            info.inBootloader = false;
            libraryAnswered = true;
        }
        // inBootloader was set true above, and only the library branch clears it, so a re-read
        // here replaces the revision and name with those of the library that answered.
        if (libraryAnswered || !info.inBootloader) {
            GetLibraryNumericalVersion(info);
            info.libraryName = newGetLibraryString();
        }
    }
    OwnerCallback(false);
    return info;
}

// Reads on the calling thread. The result goes to the main thread through PostToMain when UI
// services exist, and to the completion directly otherwise. The lambda captures info by value, so
// it does not refer to this frame's local. With an empty completion the info is read and dropped.
void SerialComms::GetBasicInfo(const std::function<void(const DeviceBasicInfo&)>& completion) {
    const DeviceBasicInfo info = ReadBasicInfo();
    if (!completion) return;
    if (HasUIServices())
        Services().PostToMain([completion, info] { completion(info); });
    else
        completion(info);
}

// Returns true at once, without telling the owner, when "vs" already shows the bootloader sign-on.
// Otherwise it sends "ex", waits up to 5 s for either bootloader banner, and then checks the
// sign-on that answers "vs".
bool SerialComms::EnterBootloader() {
    if (StartsWith(SingleLine("\rvs", 100), protocol::kSignOnBootloader)) return true;
    OwnerCallback(true);
    SendCommandWithTimeout("\rex", 0);
    // Either platform's bootloader banner ends the wait.
    WaitForResponses({std::string(protocol::kBannerLegacyBootloader), std::string(protocol::kBannerNewBootloader)},
                     5000, false, true, true);
    SendCommandWithTimeout("\rrm 0,1", 0);
    WaitForResponse(std::string(protocol::kOK), 50);
    SendCommandWithTimeout("\rvs", 0);
    WaitForResponse(std::string(protocol::kSignOn), 1000, true);
    OwnerCallback(false);
    return InResponses(std::string(protocol::kSignOnBootloader));
}

// speed is captured before the bootloader is entered, so it is the link's baud on entry. Baud
// changes are skipped when a non-OK result is chosen, but the rm settings, "wc" and the final "rm
// 0,1" below are still sent, whatever the result.
int SerialComms::WriteConfigurations(const LegacyConfiguration& configuration, bool force) {
    SerialPort& port = m_serialPort;
    const int speed = port.BaudRate;
    if (!EnterBootloader()) return kConfigNoBootloader;

    const std::string consoleReply = SingleLine("qp", 1000);
    int console = IntegerValueOf(consoleReply);
    // A "qp" reply that is not 0..4 is treated as console 0, which keeps the array indexing in
    // range.
    if (console < 0 || console > 4) console = 0;
    int result = kConfigOK;
    // Example: a reply of "2", with portBaud[2] = 115200 while the link runs at 9600 and force is
    // false, gives kConfigBaudNeedsConfirmation. A reply containing '4' gives kConfigUsbBaudFixed
    // instead.
    if (!force && configuration.portBaud[static_cast<std::size_t>(console)] != speed) {
        if (consoleReply.find('4') != std::string::npos)
            result = kConfigUsbBaudFixed;
        else if (consoleReply.find('2') != std::string::npos || consoleReply.find('3') != std::string::npos)
            result = kConfigBaudNeedsConfirmation;
    }

    if (result == kConfigOK) {
        for (int i = 0; i < 5; ++i) {
            if (i == console) continue;
            // The device takes baud divided by 100, so 115200 for console 3 is sent as "br1152,3";
            // the console in use is skipped here so the link is not cut mid-loop.
            SendCommandWithTimeout("\rbr" + std::to_string(configuration.portBaud[static_cast<std::size_t>(i)] / 100) +
                                       "," + std::to_string(i),
                                   0);
        }
        const int wanted = configuration.portBaud[static_cast<std::size_t>(console)];
        // The console's own baud is changed last. After 500 ms an "ERR6" means the device refused.
        // Otherwise the port is reopened at the new speed and "vs" must bring the bootloader
        // sign-on; failing that, the port returns to the old speed and that speed is sent back.
        if (wanted != speed) {
            const std::string path = port.PortName();
            SendCommandWithTimeout("\rbr" + std::to_string(wanted / 100), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            bool refused = InResponses("ERR6");
            bool answered = false;
            if (!refused) {
                closeSerialPort(port.fileDescriptor);
                // BaudRate is updated only when the reopen succeeds, so it keeps describing the
                // open port.
                if (OpenSerialPort(path, wanted, 0, 0) >= 0) port.BaudRate = wanted;
                SendCommandWithTimeout("\r\r\r\rvs", 0);
                WaitForResponse(std::string(protocol::kSignOn), 1000);
                answered = InResponses(std::string(protocol::kSignOnBootloader));
            }
            if (!answered) {
                closeSerialPort(port.fileDescriptor);
                if (OpenSerialPort(path, speed, 0, 0) >= 0) port.BaudRate = speed;
                SendCommandWithTimeout("\rbr" + std::to_string(speed / 100), 0);
                // kConfigBaudUnsupported is chosen only when ERR6 was seen before or after the
                // fallback; a silent failure still ends as kConfigOK at the old speed.
                result = refused || InResponses("ERR6") ? kConfigBaudUnsupported : kConfigOK;
            }
        }
    }

    for (int i = 0; i < 5; ++i) {
        if (i == console) continue;
        const auto index = static_cast<std::size_t>(i);
        // The fields are verbose (1 or 0), then 0 when the new language is set and 1 otherwise,
        // then the console index; e.g. verbose on, new language off, console 1 gives "rm 1,1,1".
        SendCommandWithTimeout(std::string("rm ") + (configuration.portVerbose[index] ? "1" : "0") + "," +
                                   (configuration.portNewLanguage[index] ? "0" : "1") + "," + std::to_string(i),
                               0);
        WaitForResponse(std::string(protocol::kOK), 1000);
    }
    const auto own = static_cast<std::size_t>(console);
    // The console in use gets the same fields without an index, after the others.
    SendCommandWithTimeout(std::string("rm ") + (configuration.portVerbose[own] ? "1" : "0") + "," +
                               (configuration.portNewLanguage[own] ? "0" : "1"),
                           0);
    // "wc" waits up to 2000 ms for OK, and "rm 0,1" then sets the same mode the other steps here
    // send before reading replies.
    SendCommandWithTimeout("wc", 0);
    WaitForResponse(std::string(protocol::kOK), 2000);
    SendCommandWithTimeout("rm 0,1", 0);
    WaitForResponse(std::string(protocol::kOK), 1000);
    return result;
}

// Returns the result of ShowAlert for each error code, and 0 for kConfigOK or any unknown code.
int SerialComms::DoConfigurationsError(int code) {
    switch (code) {
    case kConfigNoBootloader:
        return ShowAlert("Communications Error",
                         "There was a problem trying to enter the bootloader. Settings not updated.", "OK");
    case kConfigUsbBaudFixed:
        return ShowAlert("Information", "The baud rate cannot be set for the USB interface.", "OK");
    case kConfigBaudUnsupported: return ShowAlert("Settings Error", "This baud rate is unsupported.", "OK");
    case kConfigBaudNeedsConfirmation:
        return ShowAlert("Are you sure you want to do this?",
                         "You may have communications problems if you change the baud rate for this interface.",
                         "Do Not Change Baud", "Force Set!");
    default: return 0;
    }
}

// Each received byte goes to m_reports while a report is being gathered.
void SerialComms::CharacterHandlerForReportGathering(std::uint8_t byte) { m_reports.Take(byte); }

void SerialComms::GatherReportWithCommand(const std::string& command, int kind, ReportProgress progress,
                                          std::uint64_t inactivityMs) {
    m_reports.Gather(command, kind, progress, std::chrono::milliseconds(inactivityMs));
}

// First asks the device behind the port for a running Tovaro. If none answers, it tries that
// device's bootloader through "ex". An "lv" reply starting with "Tovaro" counts as found, and so
// does one starting with kError, whose version is then "?".
bool SerialComms::DetectTovaroOnPort(TovaroInfo& tovaro, int portNumber) {
    SingleLine("\rrt" + std::to_string(portNumber), 0);
    SingleLine("", 0);
    SingleLine("", 0);
    SendCommandWithTimeout("\rsp0\rvs", 0);
    WaitForResponse(std::string(protocol::kSignOnTovaro), 2000);
    std::string reply = SingleLine("lv", 200);
    if (StartsWith(reply, "Tovaro")) {
        SendCommandWithTimeout("sp1", 0);
        SendCommandWithTimeout("\rrouteesc,0", 0);
        tovaro.name = reply;
        tovaro.port = portNumber;
        // The version shows one decimal place, e.g. a float of 2.0 gives "2.0".
        tovaro.version = OneDecimal(LibraryVersionFloat(reply));
        return true;
    }
    SendCommandWithTimeout("\rex", 0);
    SendCommandWithTimeout("vs", 0);
    WaitForResponse(std::string(protocol::kSignOnTovaroBootloader), 1000);
    reply = SingleLine("lv", 200);
    SendCommandWithTimeout("\rrouteesc,0", 0);
    // name keeps the second "lv" reply even when no Tovaro is found.
    tovaro.name = reply;
    if (StartsWith(reply, "Tovaro")) {
        tovaro.port = portNumber;
        tovaro.version = OneDecimal(LibraryVersionFloat(reply));
        return true;
    }
    if (StartsWith(reply, protocol::kError)) {
        tovaro.port = portNumber;
        tovaro.version = "?";
        return true;
    }
    return false;
}

void SerialComms::DetectTovaro(TovaroInfo& tovaro) {
    tovaro.port = -1;
    if (!EnterBootloader()) return;
    // Port 1 is tried only when port 0 finds nothing; -1 means the bootloader was not entered and
    // -9 means neither port answered.
    if (DetectTovaroOnPort(tovaro, 0) || DetectTovaroOnPort(tovaro, 1)) return;
    tovaro.port = -9;
}

// Only an open network link that has not disappeared gets "quit". It then polls the TCP state
// every 2 ms for up to 10 s until the console closes its side, or getsockopt fails. Serial links
// go straight to stopping the threads and closing.
void SerialComms::ShutDown() {
    SerialPort& port = m_serialPort;
    const int fd = port.fileDescriptor;
    if (port.isNetworkConnection && fd >= 0 && port.isOpen && !m_serialPortHasDisappeared) {
        SendCommandWithTimeout("quit", 1000);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Wait for the console to close its side.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) break;
            const int state = info.tcpi_state;
            // Each of these states comes only after the other side has sent its FIN, or after the
            // connection is gone.
            if (state == TCP_CLOSE || state == TCP_CLOSE_WAIT || state == TCP_LAST_ACK || state == TCP_TIME_WAIT) break;
            if (Clock::now() >= deadline) break;
            ::usleep(2000);
        }
        port.socketClosed = true;
        port.readEnabled = false;
    }
    TerminateSerialThreads();
    // Closes only when a descriptor is held, i.e. it is not kNoLink.
    if (port.fileDescriptor != kNoLink) closeSerialPort(port.fileDescriptor);
}

}  // namespace vlx
