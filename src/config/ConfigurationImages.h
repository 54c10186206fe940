// The binary images a controller keeps in its non-volatile memory, as the
// configuration window holds them: the 256-byte settings image (a packed
// little-endian record of 56 bytes, the rest carried along unchanged), the
// 32-byte console settings image and the capability words that say which
// features a controller has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

inline constexpr std::size_t kSettingsImageSize = 256;
inline constexpr std::size_t kSettingsRecordSize = 56;  // the part the program reads and edits
inline constexpr std::size_t kConsoleImageSize = 32;

using SettingsImage = std::array<std::uint8_t, kSettingsImageSize>;
using ConsoleImage = std::array<std::uint8_t, kConsoleImageSize>;

// One field of the settings record: where it lies and how wide it is.
struct SettingsField {
    std::size_t offset;
    std::size_t width;  // 1, 2 or 4 bytes
    bool isSigned = false;
};

namespace nvm {
inline constexpr SettingsField version{0, 1};
inline constexpr SettingsField checksum{1, 4};
inline constexpr SettingsField autodetect_delay{5, 2};
inline constexpr SettingsField lens_power_up_delay{7, 2};
inline constexpr SettingsField motor_step_rate{9, 1};
inline constexpr SettingsField flags{10, 4};
inline constexpr SettingsField aperture_step_size{14, 1, true};
inline constexpr SettingsField lens_fast_query_time{15, 2};
inline constexpr SettingsField is_string_count{17, 1};
inline constexpr SettingsField distance_stop_step_size{18, 1};
inline constexpr SettingsField login_attempts{19, 1};
inline constexpr SettingsField telnet_port{20, 2};
inline constexpr SettingsField ssh_port{22, 2};
inline constexpr SettingsField http_port{24, 2};
inline constexpr SettingsField local_address{26, 4};
inline constexpr SettingsField gateway_address{30, 4};
inline constexpr SettingsField address_mask{34, 4};
inline constexpr SettingsField DNS_address_1{38, 4};
inline constexpr SettingsField DNS_address_2{42, 4};
inline constexpr SettingsField bootApplicationIndex{46, 1};
inline constexpr SettingsField focus_motor_step_move{47, 2};
inline constexpr SettingsField servo_focus_comand_timing{49, 1};
inline constexpr SettingsField lens_poll_time{50, 2};
inline constexpr SettingsField aperture_step_size_table{52, 2};
inline constexpr SettingsField floating_point_precision{54, 1};
inline constexpr SettingsField failed_logins_before_block{55, 1};

// Bits of the flags word.
enum Flag : unsigned {
    not_initialized = 0,
    lens_autodetect = 1,
    reserved1 = 2,
    apertureStopsFull = 3,
    maCommandUsesServo = 4,
    report_focal_infinity = 5,
    lens_reattach_distance_init = 6,
    lens_reattach_iris_init = 7,
    lens_reattach_focus_init = 8,
    master_unit = 9,
    reserved2 = 10,
    TCPIP_enable = 11,
    DHCP_enable = 12,
    Telnet_enable = 13,
    SSH_enable = 14,
    HTTP_Enable = 15,
    login_enable = 16,
    force_secure_telnet = 17,
    force_secure_http = 18,
    module_compatibility = 19,
    ICMP_enable = 20,
    allow_multiple_logins = 21,
};

// Bits 22-23 of the flags word: how console settings of remote connections
// are kept.
enum class ConsoleStoreType : unsigned { byPort = 0, byMacAddress = 1, byIpAddress = 2 };

// The boot application index that means "the latest application".
inline constexpr std::uint8_t kBootLatestApplication = 255;
}  // namespace nvm

// Field access. A signed field is sign-extended; writing keeps only the
// field's own bytes.
std::int64_t FieldValue(const SettingsImage& image, SettingsField field);
void SetFieldValue(SettingsImage& image, SettingsField field, std::int64_t value);
bool FlagIsSet(const SettingsImage& image, nvm::Flag flag);
void SetFlag(SettingsImage& image, nvm::Flag flag, bool on);
nvm::ConsoleStoreType ConsoleStoreTypeOf(const SettingsImage& image);
void SetConsoleStoreType(SettingsImage& image, nvm::ConsoleStoreType type);

// An image whose version byte is 0 was not read from a device.
bool ImageWasRead(const SettingsImage& image);

// IPv4 values keep the first dotted octet in the lowest byte.
std::string FormatIPv4(std::uint32_t address);
// "a.b.c.d": the integer value of each of the first four parts as one byte
// (its low 8 bits); fewer than four parts give 0, the value that means "no
// usable address".
std::uint32_t ParseDottedQuad(std::string_view text);

// Bits of one console byte in the console settings image.
namespace console {
enum Bit : unsigned {
    verboseMode = 0,
    newLanguage = 1,
    echoChars = 2,
    suppressPrompt = 3,
    sendLineFeed = 4,
    typeVT100 = 5,
    compatibilityMode = 6,
    uninitialized = 7,  // the console uses the device's built-in defaults
};
inline constexpr std::size_t kDefaultTemplate = 0;  // settings given to new network connections
inline constexpr std::size_t kUsb = 1;
inline constexpr std::size_t kSerial = 2;
inline constexpr std::size_t kFirstOther = 3;  // ten further consoles, 3-12
inline constexpr std::size_t kOtherCount = 10;
inline constexpr int kDeviceDefaultTemplate = 254;
}  // namespace console

// Image byte i is device console i - 1; image byte 0 is device console 254.
int DeviceConsoleForImageIndex(std::size_t index);
bool ConsoleBitIsSet(std::uint8_t consoleByte, console::Bit bit);
std::uint8_t WithConsoleBit(std::uint8_t consoleByte, console::Bit bit, bool on);

// The capability words of a "*capb" reply. Word 2 is only kept (and saved in
// configuration files).
struct Capabilities {
    std::array<std::uint32_t, 3> words{};

    int SerialConsoleCount() const { return static_cast<int>(words[0] & 0x00000007u); }
    bool HasUsbConsole() const { return (words[0] & 0x00000018u) != 0; }
    int LoginSlotCount() const { return static_cast<int>((words[0] >> 20) & 0x3u); }
    bool HasNetworkInterface() const { return (words[0] & 0x20000000u) != 0; }
    bool CanSwitchIcmp() const { return (words[1] & 0x00000010u) != 0; }
    bool HasDhcp() const { return (words[1] & 0x00000080u) != 0; }
    bool HasHttpServer() const { return (words[1] & 0x00600000u) != 0; }
    bool HasTelnetServer() const { return (words[1] & 0x00800000u) != 0; }
    bool HasSshServer() const { return (words[1] & 0x04000000u) != 0; }
    // Telnet or SSH: the console-settings storage choice applies.
    bool HasRemoteConsoleServer() const { return (words[1] & 0x04800000u) != 0; }
    // HTTP (bit 21), Telnet or SSH: their settings take effect after a restart.
    bool HasServerNeedingRestart() const { return (words[1] & 0x04A00000u) != 0; }

    bool operator==(const Capabilities&) const = default;
};

// Reads the text after "cap:" up to the next blank. Longer than 23 characters:
// groups of eight counted from the end give word 0 (the last eight), word 1
// and word 2; shorter texts leave every word 0. Characters that are not
// hexadecimal digits count as 0.
Capabilities ParseCapabilityReply(std::string_view reply);
// A legacy unit is not asked; its reply is made up: four serial consoles and
// a USB console, no login slots, no network.
std::string LegacyCapabilityReply();

// Each pair of characters of a hexadecimal reply is one byte, at most
// maxBytes of them; a trailing odd character is ignored.
std::vector<std::uint8_t> BytesFromHexReply(std::string_view reply, std::size_t maxBytes);
// The bytes as two lower-case hexadecimal digits each.
std::string HexTextOfBytes(const std::uint8_t* bytes, std::size_t count);

// The five copies of the settings image that the configuration window keeps.
struct SettingsImages {
    SettingsImage original{};  // as read; never edited; what Cancel restores
    SettingsImage working{};   // the user's edits on the new platform
    SettingsImage legacy{};    // the user's edits on the legacy platform
    SettingsImage network{};   // live network state changed by network commands
    SettingsImage last{};      // what the device holds now; a byte only once the device confirmed it

    // Fills the original from a "de" / "*de1" reply and copies the bytes read
    // into the other four. Returns how many bytes were read.
    std::size_t LoadFromReply(std::string_view reply);
    SettingsImage& Platform(bool legacyPlatform) { return legacyPlatform ? legacy : working; }
    const SettingsImage& Platform(bool legacyPlatform) const { return legacyPlatform ? legacy : working; }
};

// Whether the first count bytes of two images differ.
bool BytesDiffer(const std::uint8_t* a, const std::uint8_t* b, std::size_t count);

// The write-through step: for each byte in which source differs from last,
// send(index, byte) is called; when it answers exactly "DONE" the byte is
// copied into last, otherwise it is tried again next time. Returns how many
// bytes the device took.
using ByteSender = std::function<std::string(std::size_t index, std::uint8_t value)>;
std::size_t ResolveAndSendUpdates(const std::uint8_t* source, std::uint8_t* last, std::size_t count,
                                  const ByteSender& send);

}  // namespace vlx
