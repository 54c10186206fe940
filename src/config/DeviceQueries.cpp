#include "config/DeviceQueries.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "comms/SerialComms.h"

namespace vlx {
namespace {

constexpr std::uint64_t kPreambleTimeoutMs = 2000;
constexpr std::uint64_t kQueryTimeoutMs = 500;
constexpr std::uint64_t kByteTimeoutMs = 2000;
const char* const kEndOfList = "---End of List---";

}  // namespace

std::array<int, kLoginSlots> ParseLoginSlots(const std::string& reply) {
    std::array<int, kLoginSlots> slots{};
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
        std::lock_guard<std::recursive_mutex> dialogue(engine.CommandLock());
        if (legacyPlatform) {
            engine.SendCommandWithTimeoutLookingForResponse("\r\rll", kPreambleTimeoutMs, "OK");
            port = query("qp");
            settings = query("de");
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
            if (auto listing = engine.newSendCommandWithMultiLineResponseWithTimeoutLookingForResponse(
                    "*list", kQueryTimeoutMs, kEndOfList))
                config.applications = std::move(*listing);
            settings = query("*de1");
        }
    }

    if (!baud.empty()) config.currentBaud = IntegerValueOf(baud);
    if (!port.empty()) config.currentPort = IntegerValueOf(port);
    config.talkingOverSecurePort = security.find("Secure") != std::string::npos;
    if (!application.empty())
        config.currentlyRunningApp = static_cast<std::uint8_t>(IntegerValueOf(application) & 0xFF);
    if (!capabilities.empty()) config.capabilities = ParseCapabilityReply(capabilities);
    if (!logins.empty()) config.loginSlots = ParseLoginSlots(logins);
    config.applicationList = ParseApplicationList(config.applications);
    if (!settings.empty()) config.settingsBytesRead = config.images.LoadFromReply(settings);
    if (!consoles.empty()) {
        const std::vector<std::uint8_t> bytes = BytesFromHexReply(consoles, kConsoleImageSize);
        std::copy(bytes.begin(), bytes.end(), config.consoles.begin());
    }
    config.applicationBootIndex = config.images.working[nvm::bootApplicationIndex.offset];
    return config;
}

std::string SendSettingsByte(SerialComms& engine, bool legacyPlatform, std::size_t address, std::uint8_t value) {
    char command[32];
    std::snprintf(command, sizeof command, legacyPlatform ? "se%zu,%x" : "*se%zu,%x,1", address, unsigned{value});
    return engine.newSendCommandWithSingleLineResponseWithTimeout(command, kByteTimeoutMs);
}

}  // namespace vlx
