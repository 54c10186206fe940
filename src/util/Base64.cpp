/*
 * Encodes bytes as standard Base64 text with "=" padding and decodes such text, building up six
 * bits per character in a 32-bit word. The decoder returns nullopt for any rejected input, never
 * partial data.
 */
#include "util/Base64.h"

namespace vlx {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(const std::vector<std::uint8_t>& data) {
    std::string text;
    // Four characters per started group of three bytes; for example, 4 bytes reserve 8.
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        for (int shift : {18, 12, 6, 0}) text += kAlphabet[(v >> shift) & 63];
    }
    // A tail of one byte gives two characters and "==", a tail of two bytes gives three characters
    // and "=". Example: "M" (0x4D) encodes as "TQ==".
    if (i < data.size()) {
        std::uint32_t v = data[i] << 16;
        if (i + 1 < data.size()) v |= data[i + 1] << 8;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
    std::vector<std::uint8_t> data;
    data.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0, padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        // Padding is counted wherever it sits; any digit after it fails the next check.
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = DigitValue(c);
        if (value < 0 || padding > 0) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            data.push_back(static_cast<std::uint8_t>(bits >> 16));
            data.push_back(static_cast<std::uint8_t>(bits >> 8));
            data.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One leftover character carries only six bits, too few for a byte.
    if (count == 1 || padding > 2) return std::nullopt;
    // Two leftover characters hold 12 bits, whose top 8 are a byte. Three hold 18 bits, which give
    // two bytes with the low 2 bits dropped.
    if (count == 2) data.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count == 3) {
        data.push_back(static_cast<std::uint8_t>(bits >> 10));
        data.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return data;
}

}  // namespace vlx
