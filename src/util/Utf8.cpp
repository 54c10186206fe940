/*
 * Decodes, encodes and validates UTF-8. IsValidUtf8 walks the text with DecodeUtf8, advancing by
 * each decoded length.
 */
#include "util/Utf8.h"

namespace vlx {

std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
    length = 1;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return byte;
    std::size_t need = 0;
    char32_t code = 0;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above only values
    // past U+10FFFF, so they fall to the rejecting branch.
    if (byte >= 0xC2 && byte <= 0xDF) {
        need = 2;
        code = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        need = 3;
        code = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        need = 4;
        code = byte & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text fails; at itself must be below text.size().
    if (at + need > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < need; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 decodes to 0 and is rejected as overlong; ED A0 80 decodes to U+D800 and falls in
    // the surrogate range.
    const bool overlong = (need == 3 && code < 0x800) || (need == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    length = need;
    return code;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Four bytes for U+10000 and above; the lead byte carries the top three bits.
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text) {
    // Each DecodeUtf8 call sets length; on failure the function returns before the length of 1 it
    // leaves behind is used.
    for (std::size_t at = 0, length = 1; at < text.size(); at += length)
        if (!DecodeUtf8(text, at, length)) return false;
    return true;
}

}  // namespace vlx
