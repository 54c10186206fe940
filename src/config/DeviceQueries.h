// Reading a controller's whole configuration in one burst of queries, as the
// configuration window does when it opens: capabilities, the settings image,
// console settings, serial speed, login slots and the application list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ConfigurationImages.h"
#include "util/TextHelpers.h"

namespace vlx {

class SerialComms;

inline constexpr int kUnknownConsole = 127;
inline constexpr std::uint8_t kUnknownApplication = 255;
inline constexpr std::size_t kLoginSlots = 10;

// Login slot states of the "*cuser -1" reply.
enum LoginSlotState : int { kSlotEmpty = 0, kSlotProgrammed = 1, kSlotFactoryUser = 2 };

// What the burst read. A query that timed out leaves its value as reset.
struct DeviceConfiguration {
    bool legacyPlatform = false;
    int currentBaud = 0;                // the serial console's speed; 0 not known
    int currentPort = kUnknownConsole;  // 0 USB, 1 serial, 2 and above a network session
    bool talkingOverSecurePort = false;
    std::uint8_t currentlyRunningApp = kUnknownApplication;
    Capabilities capabilities;
    std::array<int, kLoginSlots> loginSlots{};
    std::vector<std::string> applications;          // the raw listing
    std::vector<ApplicationEntry> applicationList;  // parsed
    SettingsImages images;
    std::size_t settingsBytesRead = 0;
    ConsoleImage consoles{};
    std::uint8_t applicationBootIndex = 0;  // byte 46 of the platform image as read
};

// Character i of the reply (at most ten) is slot i's state; a non-digit counts 0.
std::array<int, kLoginSlots> ParseLoginSlots(const std::string& reply);

// Runs the burst on the calling thread (a background one: it blocks on the
// device for up to a few seconds) holding the engine's command lock, so no
// other exchange comes between its queries.
DeviceConfiguration ReadDeviceConfiguration(SerialComms& engine, bool legacyPlatform);

// One byte of the settings image into the device's working memory: "se%u,%x"
// on the legacy platform, "*se%u,%x,1" on the new one. Returns the reply line
// ("DONE" when the byte was taken).
std::string SendSettingsByte(SerialComms& engine, bool legacyPlatform, std::size_t address, std::uint8_t value);

}  // namespace vlx
