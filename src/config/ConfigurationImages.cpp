/*
 * Reads and writes fields of the settings image as little-endian integers, turns hexadecimal
 * device replies into byte images and back, parses capability replies and pushes changed bytes to
 * a device. The flag and console-store accessors go through FieldValue and SetFieldValue on the
 * four-byte flags field, so each change is a read-modify-write of those bytes. LoadFromReply fills
 * all five copies of the settings image from one reply. ResolveAndSendUpdates then keeps `last` in
 * step with what the device has confirmed.
 */
#include "config/ConfigurationImages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/TextHelpers.h"

namespace vlx {

// Joins width bytes from offset, lowest first. A signed field whose top bit is set has 2^(8*width)
// subtracted, so a one-byte 0xFE reads as 254 - 256 = -2. offset + width must lie within the
// 256-byte image.
std::int64_t FieldValue(const SettingsImage& image, SettingsField field) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < field.width; ++i)
        value |= static_cast<std::uint32_t>(image[field.offset + i]) << (8 * i);
    if (field.isSigned) {
        const unsigned bits = static_cast<unsigned>(field.width * 8);
        const std::int64_t span = std::int64_t{1} << bits;
        if (value & (std::uint32_t{1} << (bits - 1))) return static_cast<std::int64_t>(value) - span;
    }
    return value;
}

// Writes the low width bytes of the value's two's-complement form, lowest first: -2 into a
// one-byte field stores 0xFE, and higher bytes of the value are dropped.
void SetFieldValue(SettingsImage& image, SettingsField field, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < field.width; ++i)
        image[field.offset + i] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFFu);
}

bool FlagIsSet(const SettingsImage& image, nvm::Flag flag) {
    return (static_cast<std::uint32_t>(FieldValue(image, nvm::flags)) >> flag) & 1u;
}

// The whole flags word is read and written back, so every other bit is kept, including the console
// store type in bits 22-23.
void SetFlag(SettingsImage& image, nvm::Flag flag, bool on) {
    auto word = static_cast<std::uint32_t>(FieldValue(image, nvm::flags));
    if (on)
        word |= std::uint32_t{1} << flag;
    else
        word &= ~(std::uint32_t{1} << flag);
    SetFieldValue(image, nvm::flags, word);
}

nvm::ConsoleStoreType ConsoleStoreTypeOf(const SettingsImage& image) {
    // A flags word of 0x00400000 gives 0x00400000 >> 22 = 1, byMacAddress.
    return static_cast<nvm::ConsoleStoreType>((static_cast<std::uint32_t>(FieldValue(image, nvm::flags)) >> 22) & 3u);
}

void SetConsoleStoreType(SettingsImage& image, nvm::ConsoleStoreType type) {
    auto word = static_cast<std::uint32_t>(FieldValue(image, nvm::flags));
    // The type is masked to two bits before the shift, so it cannot reach bit 24 or above.
    word = (word & ~(std::uint32_t{3} << 22)) | ((static_cast<std::uint32_t>(type) & 3u) << 22);
    SetFieldValue(image, nvm::flags, word);
}

bool ImageWasRead(const SettingsImage& image) { return image[nvm::version.offset] != 0; }

std::string FormatIPv4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address & 0xFFu, (address >> 8) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 24) & 0xFFu);
    return text;
}

std::uint32_t ParseDottedQuad(std::string_view text) {
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    // At most four parts are taken. With more dots, the fourth part ends at the next dot and the
    // rest is ignored, so "10.0.0.1.9" reads as 10.0.0.1.
    while (count < parts.size()) {
        const std::size_t dot = text.find('.', start);
        parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count < parts.size()) return 0;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < parts.size(); ++i)
        address |= (static_cast<std::uint32_t>(IntegerValueOf(parts[i])) & 0xFFu) << (8 * i);
    return address;
}

int DeviceConsoleForImageIndex(std::size_t index) {
    // Image index 0 maps to 254, and index 3 maps to device console 2.
    return index == console::kDefaultTemplate ? console::kDeviceDefaultTemplate : static_cast<int>(index) - 1;
}

bool ConsoleBitIsSet(std::uint8_t consoleByte, console::Bit bit) { return (consoleByte >> bit) & 1u; }

std::uint8_t WithConsoleBit(std::uint8_t consoleByte, console::Bit bit, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    return static_cast<std::uint8_t>(on ? consoleByte | mask : consoleByte & ~mask);
}

Capabilities ParseCapabilityReply(std::string_view reply) {
    Capabilities capabilities;
    const std::size_t marker = reply.find("cap:");
    if (marker == std::string_view::npos) return capabilities;
    std::string_view digits = reply.substr(marker + 4);
    digits = digits.substr(0, digits.find(' '));
    // At least 24 characters are needed, so each of the three words gets all eight of its
    // characters. In a 32-character text, word 0 is characters 24-31, word 1 is 16-23 and word 2
    // is 8-15; the first eight are unused.
    if (digits.size() <= 23) return capabilities;
    // Groups of eight from the end; only the first three carry words.
    constexpr std::size_t kGroup = 8;
    for (std::size_t word = 0; word < capabilities.words.size() && digits.size() >= kGroup * (word + 1); ++word)
        capabilities.words[word] = ParseHexValue(digits.substr(digits.size() - kGroup * (word + 1), kGroup));
    return capabilities;
}

std::string LegacyCapabilityReply() {
    char text[40];
    // Sixteen zeros and "0000000C" make 24 digits, the fewest that are parsed. Word 0 is then 12,
    // so SerialConsoleCount is 12 & 7 = 4 and HasUsbConsole sees bit 3.
    std::snprintf(text, sizeof text, "cap:0000000000000000%08X", 12u);
    return text;
}

std::vector<std::uint8_t> BytesFromHexReply(std::string_view reply, std::size_t maxBytes) {
    std::vector<std::uint8_t> bytes;
    // Only whole pairs count, up to maxBytes: a five-character reply gives two bytes.
    const std::size_t count = std::min(reply.size() / 2, maxBytes);
    bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(ParseHexValue(reply.substr(2 * i, 2))));
    return bytes;
}

std::string HexTextOfBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += HexDigitForNibble(bytes[i] >> 4);
        text += HexDigitForNibble(bytes[i] & 0x0Fu);
    }
    return text;
}

// A short reply overwrites only the first bytes of each copy; the remaining bytes keep what they
// held before.
std::size_t SettingsImages::LoadFromReply(std::string_view reply) {
    const std::vector<std::uint8_t> bytes = BytesFromHexReply(reply, kSettingsImageSize);
    std::copy(bytes.begin(), bytes.end(), original.begin());
    for (SettingsImage* copy : {&working, &legacy, &network, &last})
        std::copy(bytes.begin(), bytes.end(), copy->begin());
    return bytes.size();
}

bool BytesDiffer(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
    return std::memcmp(a, b, count) != 0;
}

std::size_t ResolveAndSendUpdates(const std::uint8_t* source, std::uint8_t* last, std::size_t count,
                                  const ByteSender& send) {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Bytes already equal to `last` are skipped. A byte the device refused stays different
        // from `last` and is sent again on the next call.
        if (source[i] == last[i]) continue;
        if (send(i, source[i]) == "DONE") {
            last[i] = source[i];
            ++taken;
        }
    }
    return taken;
}

}  // namespace vlx
