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

// The parts of the burst. A part counts as read only when its query was
// answered with a reply of the right form; a part not read keeps its value
// as reset, which is never to be taken for what the unit holds.
enum ConfigurationPart : unsigned {
    kPartPort = 1u << 0,
    kPartApplication = 1u << 1,
    kPartSecurity = 1u << 2,
    kPartLogins = 1u << 3,
    kPartBaud = 1u << 4,
    kPartConsoles = 1u << 5,
    kPartCapabilities = 1u << 6,
    kPartApplicationList = 1u << 7,
    kPartSettings = 1u << 8,
};

// What the burst read.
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
    unsigned partsRead = 0;                 // ConfigurationPart bits

    bool Has(unsigned parts) const { return (partsRead & parts) == parts; }
};

// The parts a configuration file keeps of a unit: the settings image, and on
// the new platform also the console settings, the capability words and the
// serial console's speed.
unsigned SavedParts(bool legacyPlatform);
// The parts among `parts` that config lacks, named for the user ("the
// console settings, the serial console's speed"); empty when none.
std::string MissingPartsText(const DeviceConfiguration& config, unsigned parts);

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
