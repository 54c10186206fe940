// Records filled by the device information operations of the engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vlx {

// The identity of a found controller.
struct DeviceBasicInfo {
    std::string versionText;      // bootloader version ("Error" when a legacy unit gave none)
    std::string hardwareVersion;  // reply to "hv"
    std::string serialNumber;     // reply to "sn 1"
    std::string libraryName;      // reply to "\r\rlv 1"
    bool inBootloader = false;    // no library runs
    bool spare = false;
    std::int32_t libraryRevision = -1;
    bool newPlatform = false;
    std::int32_t versionMajor = 0;
    std::int32_t versionMinor = 0;
    std::int32_t versionPatch = 0;
};

// Console settings of a legacy unit, written through its bootloader.
struct LegacyConfiguration {
    std::array<std::int32_t, 5> portBaud{};  // bits per second, consoles 0..4
    std::array<std::uint8_t, 5> portNewLanguage{};
    std::array<std::uint8_t, 5> portVerbose{};
    std::array<std::uint8_t, 5> portFlag3{};
};

// A Tovaro found behind one of the controller's ports.
struct TovaroInfo {
    std::int32_t port = -1;  // 0 or 1; -1 bootloader not entered; -9 no Tovaro answered
    std::string name;
    std::string version;  // one decimal, or "?" when its bootloader answered "ERR"
};

// Result codes of WriteConfigurations.
inline constexpr int kConfigOK = 0;
inline constexpr int kConfigNoBootloader = -1;
inline constexpr int kConfigUsbBaudFixed = -2;
inline constexpr int kConfigBaudUnsupported = -3;
inline constexpr int kConfigBaudNeedsConfirmation = -4;

}  // namespace vlx
