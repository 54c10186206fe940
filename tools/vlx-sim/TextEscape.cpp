/*
 * Converts raw bytes to a one-line readable text and back, for transcripts and scenario files.
 * EscapeBytes walks the bytes once and writes each as itself, a short escape or a two-digit hex
 * escape. UnescapeText reverses this and also accepts "\e" and upper-case hex digits, so its input
 * is not always what EscapeBytes would write. HexNibble serves UnescapeText's "\x" case.
 */
#include "TextEscape.h"

namespace vlxsim {

namespace {

// Gives one hex digit's value, either case, or -1, which the caller treats as a malformed escape.
int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string EscapeBytes(std::string_view bytes) {
    // The byte is read as unsigned so that values from 0x80 up compare above 0x7f and index
    // kDigits correctly: 0xff becomes "\xff" and 0x1b becomes "\x1b".
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Reserves the plain length plus a little; each escaped byte adds one to three more
    // characters, and the string grows past the reserve when needed.
    text.reserve(bytes.size() + 8);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
        case '\\': text += "\\\\"; break;
        case '\r': text += "\\r"; break;
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        default:
            if (b >= 0x20 && b < 0x7f) {
                text += c;
            } else {
                text += "\\x";
                text += kDigits[b >> 4];
                text += kDigits[b & 0x0f];
            }
        }
    }
    return text;
}

std::optional<std::string> UnescapeText(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // A backslash as the last character has nothing to escape and makes the whole text
        // invalid.
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case 'e': bytes += '\x1b'; break;
        case '\\': bytes += '\\'; break;
        case 'x': {
            // Two hex digits must follow the x, so "\x4" at the end fails; "\x4A" gives 4*16+10 =
            // 74.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexNibble(text[i + 1]);
            const int low = HexNibble(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        // Any other letter after a backslash, such as "\q", is refused rather than kept.
        default: return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace vlxsim
