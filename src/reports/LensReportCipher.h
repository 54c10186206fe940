// The legacy lens report travels enciphered: XTEA (32 rounds) over 8-byte
// blocks, with a key made from the unit's serial number that rolls on after
// every block, written out as upper-case hexadecimal. The key's fixed parts
// are settings (their defaults are the values below).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlx {

struct LensReportKey {
    // Word 0 is the serial number combined with words[0]; the others as they are.
    std::array<std::uint32_t, 4> words{0x564C5831u, 0x4C454E53u, 0x52455054u, 0x58544541u};
    std::uint32_t seedMultiplier = 7919;   // the generator starts at serial x this (31 bits)
    std::uint32_t fallbackSerial = 12345;  // when the serial number has no number in it
};

// The serial number as the key takes it: the integer at the start of the
// text (after spaces, with a sign), or the fallback.
std::uint32_t LensReportSerial(std::string_view serialText, const LensReportKey& key = {});

// At most 8000 characters of text (each cut to 8 bits), padded with line
// feeds to whole blocks, enciphered, as hexadecimal pairs.
std::string EncipherLensReport(std::string_view text, std::uint32_t serial, const LensReportKey& key = {});
// The other way, for reading reports back; nothing for text that is not
// whole blocks of hexadecimal pairs. The padding stays.
std::optional<std::string> DecipherLensReport(std::string_view hex, std::uint32_t serial,
                                              const LensReportKey& key = {});

}  // namespace vlx
