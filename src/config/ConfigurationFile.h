// Configuration files (".vlxcfg"): a controller's whole configuration in an
// XML property list. "Settings2" holds a raw-DEFLATE container of numbered
// chunks (a keyed-archive chunk table, the chunks, an inner check value);
// "Settings8" the outer check value; "Settings5" and "Settings4" the serial
// number the file was marked with and whether it is locked to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comms/DeviceInfo.h"
#include "config/ConfigurationImages.h"

namespace vlx {

inline constexpr const char* kConfigurationFileExtension = "vlxcfg";
inline constexpr std::size_t kLegacyRecordSize = 36;
// The console speeds a file may hold (0: not known when it was saved).
inline constexpr std::int64_t kLowestBaudRate = 300;
inline constexpr std::int64_t kHighestBaudRate = 230400;

// What a file holds. A chunk read from a file may be shorter than its image:
// it then replaces only the first bytes.
struct ConfigurationFile {
    bool newPlatform = true;
    std::string serialNumber;  // empty when the file was not marked
    bool locked = false;
    Capabilities capabilities;  // kept, never restored

    // New platform.
    std::vector<std::uint8_t> network;   // the live network image
    std::vector<std::uint8_t> consoles;  // console settings image
    std::vector<std::uint8_t> working;   // settings image with the user's edits
    std::int64_t bootApplicationIndex = 0;
    std::int64_t baud = 0;

    // Legacy platform.
    std::vector<std::uint8_t> legacyRecord;  // per-port speeds and console flags, packed
    std::vector<std::uint8_t> legacy;        // settings image
};

ConfigurationFile NewPlatformConfigurationFile(const Capabilities& capabilities, const SettingsImage& network,
                                               const ConsoleImage& consoles, const SettingsImage& working,
                                               int bootApplicationIndex, int baud, std::string serialNumber,
                                               bool locked);
ConfigurationFile LegacyConfigurationFile(const LegacyConfiguration& record, const SettingsImage& legacy,
                                          const Capabilities& capabilities, std::string serialNumber, bool locked);

// The legacy record as stored: five speeds (int32, little-endian), the three
// five-byte flag rows and one padding byte.
std::vector<std::uint8_t> PackLegacyConfiguration(const LegacyConfiguration& record);
// Lays bytes over the start of the record's packed form.
void ApplyLegacyConfigurationBytes(LegacyConfiguration& record, const std::vector<std::uint8_t>& bytes);

// The file's text; nothing when it could not be made.
std::optional<std::string> EncodeConfigurationFile(const ConfigurationFile& file);

// Encodes the file and writes it atomically: 0, -1 when it could not be
// encoded, else the errno of the write (the old file is then untouched).
int WriteConfigurationFile(const std::string& path, const ConfigurationFile& file);
// A configuration file's bytes; nothing for a file that cannot be read, is
// not a regular file (a FIFO, a device) or is larger than any configuration.
std::optional<std::string> ReadConfigurationFileBytes(const std::string& path);

enum class ConfigurationFileStatus {
    Ok,
    Corrupt,                  // a check value, the container, a chunk or a header value is wrong or missing,
                              // or the settings image was never read from a device
    NewPlatformFileOnLegacy,  // the file is for the new platform, the device is not
    LegacyFileOnNewPlatform,
};

struct DecodedConfigurationFile {
    ConfigurationFileStatus status = ConfigurationFileStatus::Corrupt;
    ConfigurationFile file;
};

// Reads a file for a device of the given platform: the checks, the
// container, the platform and the chunks and header entries that platform
// needs. The XML and the binary property-list forms are both read.
DecodedConfigurationFile DecodeConfigurationFile(std::string_view bytes, bool deviceIsLegacy);

}  // namespace vlx
