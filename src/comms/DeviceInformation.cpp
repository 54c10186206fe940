/*
 * Reads a controller's identity, moves it into its bootloader, writes the console settings of a
 * legacy unit and looks for a Tovaro behind its ports. Every step is a command and reply through a
 * CommandChannel, and baud changes go through the Line interface. ReadBasicInfo builds on
 * ReadLibraryVersion and LibraryName, while EnterBootloader is the first step of both
 * WriteConfigurations and DetectTovaro. Steps that may restart the device run inside a
 * RestartNotice, so the owner callback hears true and then false, whichever way the scope is left.
 */
#include "comms/DeviceInformation.h"

#include "comms/DeviceProtocol.h"
#include "util/TextHelpers.h"
#include "util/UIServices.h"
#include "util/VersionHelpers.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>

namespace vlx {

namespace {

// True exactly when text begins with prefix, since rfind from position 0 can only match at index
// 0.
bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// One digit after the point, e.g. 3.14 gives "3.1"; snprintf truncates anything beyond the
// 32-character buffer.
std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%1.1f", value);
    return text;
}

// Tells the owner that the device may restart into its bootloader from
// here until the scope ends, however it ends.
class RestartNotice {
public:
    // An empty callback is skipped both here and in the destructor.
    explicit RestartNotice(const std::function<void(bool)>& owner) : m_owner(owner) {
        if (m_owner) m_owner(true);
    }
    ~RestartNotice() {
        if (m_owner) m_owner(false);
    }
    // Copying is deleted so that false is told once for each true.
    RestartNotice(const RestartNotice&) = delete;
    RestartNotice& operator=(const RestartNotice&) = delete;

private:
    // A reference to the owner's member rather than a copy, so the callback must outlive the
    // notice; a callback replaced while the notice is alive is the one told false.
    const std::function<void(bool)>& m_owner;
};

}  // namespace

// Two carriage returns precede "lv 1", and the call waits up to 2000 ms for one line.
std::string DeviceInformation::LibraryName() { return SingleLine("\r\rlv 1", 2000); }

// After "rm 0,1", up to five "vs" attempts are made, stopping at a bootloader sign-on or the first
// revision. For a new library, 2.5.1 becomes 2*100+5-100 = 105, and missing fields stay 0. A
// revision of -1 after the loop means none was read.
void DeviceInformation::ReadLibraryVersion(DeviceBasicInfo& info) {
    m_channel.Send("\rrm 0,1", 100, std::string(protocol::kOKOrDone));
    info.libraryRevision = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string reply = SingleLine("\rvs", 100);
        if (reply.size() <= protocol::kSignOnVersionOffset) continue;
        const std::string version = reply.substr(protocol::kSignOnVersionOffset);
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
            info.libraryRevision = parts[0] * 100 + parts[1] - 100;
        }
        if (info.libraryRevision != -1) break;
    }
}

DeviceBasicInfo DeviceInformation::ReadBasicInfo() {
    DeviceBasicInfo info;
    // The notice covers the whole read, so the early return after "bl" also tells the owner false.
    const RestartNotice notice(m_ownerCallback);
    ReadLibraryVersion(info);
    bool countsInBootloader = false;

    // New platforms and revisions above 17 are read in place. "bv" is asked only when no
    // bootloader-family sign-on already filled versionText.
    if (info.newPlatform || info.libraryRevision > 17) {
        const std::string reply = SingleLine("\rvs", 50);
        if (StartsWith(reply, protocol::kSignOnBootloader)) {
            info.versionText = reply.substr(protocol::kSignOnBootloader.size());
            countsInBootloader = true;
        } else if (info.versionText.empty()) {
            info.versionText = SingleLine("bv", 50);
        }
        info.libraryName = LibraryName();
    } else {
        // Older units get "ex" and up to 5000 ms for the legacy bootloader banner; "Error" is
        // stored if the bootloader still does not sign on.
        std::string reply = SingleLine("\rvs", 50);
        if (!StartsWith(reply, protocol::kSignOnBootloader)) {
            m_channel.Send("\rex", 0);
            m_channel.WaitFor(std::string(protocol::kBannerLegacyBootloader), 5000, true);
            m_channel.Send("\rrm 0,1", 0);
            m_channel.WaitFor(std::string(protocol::kOK), 50, true);
            reply = SingleLine("vs", 50);
        }
        info.versionText = StartsWith(reply, protocol::kSignOnBootloader)
                               ? reply.substr(protocol::kSignOnBootloader.size())
                               : std::string("Error");
        countsInBootloader = true;
        if (info.libraryRevision == -1) info.inBootloader = true;
    }

    info.hardwareVersion = SingleLine("hv", 50);
    info.serialNumber = SingleLine("sn 1", 50);

    if (countsInBootloader) {
        m_channel.Send("\rbl", 0);
        info.inBootloader = true;
        // Waits up to 5000 ms for a prompt or one of the banners. A no-library or
        // legacy-bootloader banner ends the read with no library name; any other outcome has the
        // sign-on checked again.
        m_channel.WaitFor({">", std::string(protocol::kBannerNoLibrary), std::string(protocol::kBannerLegacyBootloader),
                           "Canon ZR-904"},
                          5000, {.evenWithoutLink = true});
        if (m_channel.Replied(std::string(protocol::kBannerNoLibrary)) ||
            m_channel.Replied(std::string(protocol::kBannerLegacyBootloader))) {
            info.libraryName.clear();  // a bootloader's answer to "lv 1" names no library
            return info;
        }
        m_channel.Send("\rrm 0,1", 0);
        m_channel.Send("\rvs", 0);
        m_channel.WaitFor(std::string(protocol::kSignOn), 2000);
        bool libraryAnswered = false;
        if (m_channel.Replied(std::string(protocol::kSignOnBootloader))) {
            info.inBootloader = true;
        } else if (m_channel.Replied(std::string(protocol::kSignOnLegacyC2)) ||
                   m_channel.Replied(std::string(protocol::kSignOnLegacyCB)) ||
                   m_channel.Replied(std::string(protocol::kSignOnNewLibrary))) {
            // A new-platform library started from its bootloader counts too.
            info.inBootloader = false;
            libraryAnswered = true;
        }
        // Only a library sign-on clears inBootloader, so the revision and name are read again for
        // that library.
        if (libraryAnswered || !info.inBootloader) {
            ReadLibraryVersion(info);
            info.libraryName = LibraryName();
        }
    }
    return info;
}

// Returns true without a notice when already in the bootloader. The notice's scope closes before
// the final check, so the owner hears false before the result is known.
bool DeviceInformation::EnterBootloader() {
    if (StartsWith(SingleLine("\rvs", 100), protocol::kSignOnBootloader)) return true;
    {
        const RestartNotice notice(m_ownerCallback);
        m_channel.Send("\rex", 0);
        // Either platform's bootloader banner ends the wait.
        m_channel.WaitFor({std::string(protocol::kBannerLegacyBootloader), std::string(protocol::kBannerNewBootloader)},
                          5000, {.partial = true, .evenWithoutLink = true});
        m_channel.Send("\rrm 0,1", 0);
        m_channel.WaitFor(std::string(protocol::kOK), 50);
        m_channel.Send("\rvs", 0);
        m_channel.WaitFor(std::string(protocol::kSignOn), 1000, true);
    }
    return m_channel.Replied(std::string(protocol::kSignOnBootloader));
}

int DeviceInformation::WriteConfigurations(const LegacyConfiguration& configuration, bool force) {
    // The speed is read before entering the bootloader, so it is the speed to fall back to.
    const int speed = m_line.Speed();
    if (!EnterBootloader()) return kConfigNoBootloader;

    const std::string consoleReply = SingleLine("qp", 1000);
    int console = IntegerValueOf(consoleReply);
    if (console < 0 || console > 4) console = 0;
    int result = kConfigOK;
    // An own-console baud change needs force when the "qp" reply contains '4', '2' or '3'. Even
    // then the rm settings and "wc" below are still sent.
    if (!force && configuration.portBaud[static_cast<std::size_t>(console)] != speed) {
        if (consoleReply.find('4') != std::string::npos)
            result = kConfigUsbBaudFixed;
        else if (consoleReply.find('2') != std::string::npos || consoleReply.find('3') != std::string::npos)
            result = kConfigBaudNeedsConfirmation;
    }

    if (result == kConfigOK) {
        for (int i = 0; i < 5; ++i) {
            if (i == console) continue;
            // Baud goes out divided by 100, e.g. 9600 for console 4 is sent as "br96,4".
            m_channel.Send("\rbr" + std::to_string(configuration.portBaud[static_cast<std::size_t>(i)] / 100) + "," +
                               std::to_string(i),
                           0);
        }
        const int wanted = configuration.portBaud[static_cast<std::size_t>(console)];
        // "ERR6" within 500 ms means refused. Otherwise the line is reopened at the new speed, and
        // without a bootloader sign-on it is reopened at the old speed, which is sent back to the
        // device.
        if (wanted != speed) {
            m_channel.Send("\rbr" + std::to_string(wanted / 100), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            bool refused = m_channel.Replied("ERR6");
            bool answered = false;
            if (!refused) {
                m_line.ReopenAt(wanted);
                m_channel.Send("\r\r\r\rvs", 0);
                m_channel.WaitFor(std::string(protocol::kSignOn), 1000);
                answered = m_channel.Replied(std::string(protocol::kSignOnBootloader));
            }
            if (!answered) {
                m_line.ReopenAt(speed);
                m_channel.Send("\rbr" + std::to_string(speed / 100), 0);
                // A silent failure at the new speed still ends as kConfigOK at the old speed.
                result = refused || m_channel.Replied("ERR6") ? kConfigBaudUnsupported : kConfigOK;
            }
        }
    }

    // Verbose comes first, then 0 for the new language or 1 otherwise; the own console's fields
    // are sent last and without an index.
    for (int i = 0; i < 5; ++i) {
        if (i == console) continue;
        const auto index = static_cast<std::size_t>(i);
        m_channel.Send(std::string("rm ") + (configuration.portVerbose[index] ? "1" : "0") + "," +
                           (configuration.portNewLanguage[index] ? "0" : "1") + "," + std::to_string(i),
                       0);
        m_channel.WaitFor(std::string(protocol::kOK), 1000);
    }
    const auto own = static_cast<std::size_t>(console);
    m_channel.Send(std::string("rm ") + (configuration.portVerbose[own] ? "1" : "0") + "," +
                       (configuration.portNewLanguage[own] ? "0" : "1"),
                   0);
    // "wc" waits up to 2000 ms for OK, then "rm 0,1" sets the mode used before the other replies
    // here.
    m_channel.Send("wc", 0);
    m_channel.WaitFor(std::string(protocol::kOK), 2000);
    m_channel.Send("rm 0,1", 0);
    m_channel.WaitFor(std::string(protocol::kOK), 1000);
    return result;
}

// Returns ShowAlert's result for an error code, and 0 for kConfigOK or any unknown code.
int DeviceInformation::ShowConfigurationsError(int code) {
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

// A running Tovaro is looked for first, then its bootloader after "ex". name is set from the
// second "lv" reply even when nothing is found.
bool DeviceInformation::DetectTovaroOnPort(TovaroInfo& tovaro, int portNumber) {
    SingleLine("\rrt" + std::to_string(portNumber), 0);
    SingleLine("", 0);
    SingleLine("", 0);
    m_channel.Send("\rsp0\rvs", 0);
    m_channel.WaitFor(std::string(protocol::kSignOnTovaro), 2000);
    std::string reply = SingleLine("lv", 200);
    if (StartsWith(reply, "Tovaro")) {
        m_channel.Send("sp1", 0);
        m_channel.Send("\rrouteesc,0", 0);
        tovaro.name = reply;
        tovaro.port = portNumber;
        tovaro.version = OneDecimal(LibraryVersionFloat(reply));
        return true;
    }
    m_channel.Send("\rex", 0);
    m_channel.Send("vs", 0);
    m_channel.WaitFor(std::string(protocol::kSignOnTovaroBootloader), 1000);
    reply = SingleLine("lv", 200);
    m_channel.Send("\rrouteesc,0", 0);
    tovaro.name = reply;
    if (StartsWith(reply, "Tovaro")) {
        tovaro.port = portNumber;
        tovaro.version = OneDecimal(LibraryVersionFloat(reply));
        return true;
    }
    // A kError reply still counts as a Tovaro, with "?" for its version.
    if (StartsWith(reply, protocol::kError)) {
        tovaro.port = portNumber;
        tovaro.version = "?";
        return true;
    }
    return false;
}

// Port 1 is tried only if port 0 fails; -1 means the bootloader was not entered, -9 that neither
// port answered.
void DeviceInformation::DetectTovaro(TovaroInfo& tovaro) {
    tovaro.port = -1;
    if (!EnterBootloader()) return;
    if (DetectTovaroOnPort(tovaro, 0) || DetectTovaroOnPort(tovaro, 1)) return;
    tovaro.port = -9;
}

}  // namespace vlx
