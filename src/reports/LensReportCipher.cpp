/*
 * Enciphers and deciphers the legacy lens report text. RollingKey starts from the serial and the
 * key's fixed parts and moves on by one byte after each 8-byte block. Both directions must
 * therefore walk the blocks in the same order from the same starting key. Block bytes and key
 * words are read little-endian, and the enciphered bytes travel as upper-case hex pairs.
 */
#include "reports/LensReportCipher.h"

#include <cstdio>
#include <vector>

namespace vlx {

namespace {

constexpr std::size_t kMaxCharacters = 8000;
constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 32;

// The rolling key: sixteen bytes (four little-endian words) and the
// generator that feeds its last byte.
class RollingKey {
public:
    RollingKey(std::uint32_t serial, const LensReportKey& key) {
        std::array<std::uint32_t, 4> words = key.words;
        words[0] ^= serial;
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b)
                m_bytes[static_cast<std::size_t>(w * 4 + b)] =
                    static_cast<std::uint8_t>(words[static_cast<std::size_t>(w)] >> (8 * b));
        // The product is taken in 64 bits and kept to its low 31 bits, e.g. serial 2 with
        // multiplier 7919 starts the generator at 15838.
        m_state = static_cast<std::uint32_t>((static_cast<std::uint64_t>(serial) * key.seedMultiplier) & 0x7FFFFFFFu);
    }
    // Rebuilds word i little-endian from the current bytes, so after a roll each word straddles
    // the shifted bytes.
    std::uint32_t Word(std::size_t i) const {
        return static_cast<std::uint32_t>(m_bytes[i * 4]) | static_cast<std::uint32_t>(m_bytes[i * 4 + 1]) << 8 |
               static_cast<std::uint32_t>(m_bytes[i * 4 + 2]) << 16 |
               static_cast<std::uint32_t>(m_bytes[i * 4 + 3]) << 24;
    }
    // Shifts the sixteen bytes down by one, feeds the generator's low byte in at the end, then
    // advances the generator with a multiply-and-add step kept to 31 bits.
    void Roll() {
        for (std::size_t i = 0; i < 15; ++i) m_bytes[i] = m_bytes[i + 1];
        m_bytes[15] = static_cast<std::uint8_t>(m_state & 0xFF);
        m_state =
            static_cast<std::uint32_t>((static_cast<std::uint64_t>(m_state) * 1103515245u + 12345u) & 0x7FFFFFFFu);
    }

private:
    std::array<std::uint8_t, 16> m_bytes{};
    std::uint32_t m_state = 0;
};

std::uint32_t Load(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Store(std::uint32_t v, std::uint8_t* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void EncipherBlock(std::uint8_t* block, const RollingKey& key) {
    std::uint32_t v0 = Load(block), v1 = Load(block + 4), sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        // Key words are picked by sum's low two bits in the first half-round and by bits 11 and 12
        // in the second.
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key.Word(sum & 3));
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key.Word((sum >> 11) & 3));
    }
    Store(v0, block);
    Store(v1, block + 4);
}

void DecipherBlock(std::uint8_t* block, const RollingKey& key) {
    // Starts from the sum the encipher loop ends with (32 steps of kDelta, wrapping in 32 bits)
    // and undoes both half-rounds in reverse order.
    std::uint32_t v0 = Load(block), v1 = Load(block + 4), sum = kDelta * kRounds;
    for (int i = 0; i < kRounds; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key.Word((sum >> 11) & 3));
        sum -= kDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key.Word(sum & 3));
    }
    Store(v0, block);
    Store(v1, block + 4);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::uint32_t LensReportSerial(std::string_view serialText, const LensReportKey& key) {
    std::size_t at = serialText.find_first_not_of(" \t");
    if (at == std::string_view::npos) return key.fallbackSerial;
    bool negative = false;
    if (serialText[at] == '+' || serialText[at] == '-') negative = serialText[at++] == '-';
    std::uint64_t value = 0;
    std::size_t digits = 0;
    // At most 18 digits are read, which always fit 64 bits; the value is then cut to 32 bits, e.g.
    // "4294967297" gives 1.
    while (at < serialText.size() && serialText[at] >= '0' && serialText[at] <= '9' && digits < 18) {
        value = value * 10 + static_cast<std::uint64_t>(serialText[at++] - '0');
        ++digits;
    }
    // Text with no digit after the blanks and sign, such as "abc" or "-", takes the fallback.
    if (digits == 0) return key.fallbackSerial;
    const auto serial = static_cast<std::uint32_t>(value);
    // A minus sign wraps the value, e.g. "-5" gives 4294967291.
    return negative ? 0u - serial : serial;
}

std::string EncipherLensReport(std::string_view text, std::uint32_t serial, const LensReportKey& key) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size() && i < kMaxCharacters; ++i)
        bytes.push_back(static_cast<std::uint8_t>(text[i]));
    while (bytes.size() % 8 != 0) bytes.push_back(0x0A);
    RollingKey rolling(serial, key);
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        EncipherBlock(bytes.data() + at, rolling);
        // The key rolls after every block, including the last, matching the decipher loop.
        rolling.Roll();
    }
    std::string hex;
    char pair[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    return hex;
}

std::optional<std::string> DecipherLensReport(std::string_view hex, std::uint32_t serial, const LensReportKey& key) {
    // Odd lengths and partial blocks are refused before anything is read, so hex[i + 1] always
    // exists.
    if (hex.size() % 16 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    RollingKey rolling(serial, key);
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        DecipherBlock(bytes.data() + at, rolling);
        rolling.Roll();
    }
    // The result keeps the line-feed padding and any zero bytes.
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace vlx
