/*
 * Reads a controller's configuration in one burst of text queries and checks the form of each
 * reply before trusting it. ReadDeviceConfiguration sends a preamble and a platform-specific set
 * of queries while holding the engine's command lock. It then parses the replies with the lock
 * released and sets a bit in partsRead for each part whose reply had the expected shape.
 * SavedParts and MissingPartsText work on those same bits, and SendSettingsByte writes single
 * bytes back to the device.
 */
#include "config/DeviceQueries.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "comms/SerialComms.h"

namespace vlx {
namespace {

// How long the preamble may take to produce "OK", in milliseconds.
constexpr std::uint64_t kPreambleTimeoutMs = 2000;
// Each single-line query waits at most 500 ms, so the new platform's eight single-line queries can
// take about 4 s together when the unit stays silent.
constexpr std::uint64_t kQueryTimeoutMs = 500;
constexpr std::uint64_t kByteTimeoutMs = 2000;
// The line that ends the "*list" listing.
const char* const kEndOfList = "---End of List---";

}  // namespace

namespace {

// An empty string fails, so an unanswered query is never read as the number 0.
bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// At least count bytes as pairs of hexadecimal digits.
bool HoldsHexBytes(const std::string& reply, std::size_t count) {
    // Only the first 2*count characters are checked, so trailing text is allowed: "0aFFxyz" holds
    // 2 bytes but not 4.
    return reply.size() >= 2 * count && std::all_of(reply.begin(), reply.begin() + 2 * count, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// "cap:" and at least three words of eight digits.
bool IsCapabilityReply(const std::string& reply) {
    // Only the token between "cap:" and the next space counts. An odd-length token gets a "0"
    // appended so that HoldsHexBytes checks every character: 25 digits become 26, checked as 13
    // bytes.
    const std::size_t marker = reply.find("cap:");
    if (marker == std::string::npos) return false;
    std::string digits = reply.substr(marker + 4);
    digits = digits.substr(0, digits.find(' '));
    return digits.size() >= 24 && HoldsHexBytes(digits + (digits.size() % 2 ? "0" : ""), (digits.size() + 1) / 2);
}

}  // namespace

unsigned SavedParts(bool legacyPlatform) {
    // The legacy platform saves only the settings image.
    return legacyPlatform ? kPartSettings : kPartSettings | kPartConsoles | kPartCapabilities | kPartBaud;
}

// Names appear in the order of kNames, not in bit order. For example, parts =
// kPartConsoles|kPartBaud with only the consoles read gives "the serial console's speed".
std::string MissingPartsText(const DeviceConfiguration& config, unsigned parts) {
    static const std::pair<ConfigurationPart, const char*> kNames[] = {
        {kPartSettings, "the settings"},
        {kPartConsoles, "the console settings"},
        {kPartCapabilities, "the capabilities"},
        {kPartBaud, "the serial console's speed"},
        {kPartLogins, "the login slots"},
        {kPartApplicationList, "the application list"},
        {kPartApplication, "the running application"},
        {kPartPort, "the console in use"},
        {kPartSecurity, "the connection's security"},
    };
    std::string text;
    for (const auto& [part, name] : kNames) {
        if (!(parts & part) || config.Has(part)) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::array<int, kLoginSlots> ParseLoginSlots(const std::string& reply) {
    std::array<int, kLoginSlots> slots{};
    // Characters past kLoginSlots are ignored. Slots the reply doesn't reach keep 0, so "12" gives
    // {1,2,0,0,...}.
    for (std::size_t i = 0; i < std::min(reply.size(), kLoginSlots); ++i)
        slots[i] = reply[i] >= '0' && reply[i] <= '9' ? reply[i] - '0' : 0;
    return slots;
}

DeviceConfiguration ReadDeviceConfiguration(SerialComms& engine, bool legacyPlatform) {
    DeviceConfiguration config;
    config.legacyPlatform = legacyPlatform;

    const auto query = [&engine](const std::string& command) {
        return engine.newSendCommandWithSingleLineResponseWithTimeout(command, kQueryTimeoutMs);
    };
    std::string port, application, security, logins, baud, consoles, capabilities, settings;

    {
        // The lock is recursive, so a caller that already holds it on this thread, such as a
        // DeviceExchange work function, can call this without deadlock.
        std::lock_guard<std::recursive_mutex> dialogue(engine.CommandLock());
        if (legacyPlatform) {
            // The preamble's result is not checked; the queries are sent even if "OK" never
            // arrives.
            engine.SendCommandWithTimeoutLookingForResponse("\r\rll", kPreambleTimeoutMs, "OK");
            port = query("qp");
            settings = query("de");
            // The legacy capabilities are not queried. A fixed reply is used instead, and it goes
            // through the same parsing and checks as a queried one.
            capabilities = LegacyCapabilityReply();
        } else {
            engine.SendCommandWithTimeoutLookingForResponse("\r\r*ll", kPreambleTimeoutMs, "OK");
            port = query("*qp");
            application = query("*qapp");
            security = query("*qsec");
            logins = query("*cuser -1");
            baud = query("*setbaud");
            consoles = query("*sdr x,254");
            capabilities = query("*capb");
            // With no listing returned, applications stays empty and the application list part is
            // not marked as read.
            if (auto listing = engine.newSendCommandWithMultiLineResponseWithTimeoutLookingForResponse(
                    "*list", kQueryTimeoutMs, kEndOfList))
                config.applications = std::move(*listing);
            settings = query("*de1");
        }
    }

    const auto read = [&config](ConfigurationPart part) { config.partsRead |= part; };
    // The reply must be all digits and greater than zero: "0" or "" leave currentBaud at 0, which
    // means not known.
    if (AllDigits(baud) && IntegerValueOf(baud) > 0) {
        config.currentBaud = IntegerValueOf(baud);
        read(kPartBaud);
    }
    if (AllDigits(port)) {
        config.currentPort = IntegerValueOf(port);
        read(kPartPort);
    }
    // Any non-empty reply marks security as read, even one without "Secure", which then means not
    // secure.
    config.talkingOverSecurePort = security.find("Secure") != std::string::npos;
    if (!security.empty()) read(kPartSecurity);
    if (AllDigits(application)) {
        // Only the low byte is kept, so "257" gives 1.
        config.currentlyRunningApp = static_cast<std::uint8_t>(IntegerValueOf(application) & 0xFF);
        read(kPartApplication);
    }
    if (IsCapabilityReply(capabilities)) {
        config.capabilities = ParseCapabilityReply(capabilities);
        read(kPartCapabilities);
    }
    // Only the first character must be a digit; later non-digits become 0 in ParseLoginSlots.
    if (!logins.empty() && logins[0] >= '0' && logins[0] <= '9') {
        config.loginSlots = ParseLoginSlots(logins);
        read(kPartLogins);
    }
    config.applicationList = ParseApplicationList(config.applications);
    if (!config.applications.empty()) read(kPartApplicationList);
    // settingsBytesRead records what LoadFromReply took even when the reply is too short for the
    // part to count as read.
    if (!settings.empty()) config.settingsBytesRead = config.images.LoadFromReply(settings);
    // Units that keep only the record the program edits answer with its 56
    // bytes; the rest of the image is then theirs to leave at 0.
    if (HoldsHexBytes(settings, kSettingsRecordSize) && ImageWasRead(config.images.original)) read(kPartSettings);
    if (!consoles.empty()) {
        // The bytes are copied even from a partial reply, but the part is not marked read, so the
        // copied values must not be trusted.
        const std::vector<std::uint8_t> bytes = BytesFromHexReply(consoles, kConsoleImageSize);
        std::copy(bytes.begin(), bytes.end(), config.consoles.begin());
        // Only the whole image counts as read.
        if (HoldsHexBytes(consoles, kConsoleImageSize)) read(kPartConsoles);
    }
    // Taken from the working image whether or not the settings part was read, so it is 0-based
    // garbage unless Has(kPartSettings).
    config.applicationBootIndex = config.images.working[nvm::bootApplicationIndex.offset];
    return config;
}

std::string SendSettingsByte(SerialComms& engine, bool legacyPlatform, std::size_t address, std::uint8_t value) {
    char command[32];
    // The legacy form sends the address and value only; the new form adds ",1". Both print the
    // value in hex and the address in decimal.
    std::snprintf(command, sizeof command, legacyPlatform ? "se%zu,%x" : "*se%zu,%x,1", address, unsigned{value});
    return engine.newSendCommandWithSingleLineResponseWithTimeout(command, kByteTimeoutMs);
}

}  // namespace vlx
