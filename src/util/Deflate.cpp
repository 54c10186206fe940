#include "util/Deflate.h"

#include <array>
#include <cstring>

namespace vlx {
namespace {

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxBits = 15;
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 30;
constexpr int kEndOfBlock = 256;

// ---- Decompression ---------------------------------------------------------

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, kLiteralCodes> symbol{};

    // False for an over-subscribed set of lengths. Incomplete codes are
    // allowed; a code that is not there fails when it is met.
    bool Build(const std::uint8_t* lengths, int symbols) {
        count.fill(0);
        for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
        int left = 1;
        for (int length = 1; length <= kMaxBits; ++length) {
            left = (left << 1) - count[length];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, kMaxBits + 1> offset{};
        for (int length = 1; length < kMaxBits; ++length) offset[length + 1] = offset[length] + count[length];
        for (int s = 0; s < symbols; ++s)
            if (lengths[s] != 0) symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
        return true;
    }
};

class Inflater {
public:
    Inflater(const std::uint8_t* data, std::size_t size, std::size_t maxOutput)
        : m_data(data), m_size(size), m_maxOutput(maxOutput) {}

    bool Run() {
        bool last = false;
        while (!last) {
            int header = 0;
            if (!Bits(1, last) || !Bits(2, header)) return false;
            bool ok = false;
            switch (header) {
            case 0: ok = Stored(); break;
            case 1: ok = Fixed(); break;
            case 2: ok = Dynamic(); break;
            default: return false;
            }
            if (!ok) return false;
        }
        return true;
    }
    std::vector<std::uint8_t>& Output() { return m_out; }

private:
    template <typename T>
    bool Bits(int need, T& value) {
        std::uint32_t result = m_bitBuffer;
        while (m_bitCount < need) {
            if (m_position >= m_size) return false;
            result |= static_cast<std::uint32_t>(m_data[m_position++]) << m_bitCount;
            m_bitCount += 8;
        }
        m_bitBuffer = result >> need;
        m_bitCount -= need;
        value = static_cast<T>(result & ((1u << need) - 1u));
        return true;
    }

    int Decode(const Huffman& code) {
        int bits = 0, first = 0, index = 0;
        for (int length = 1; length <= kMaxBits; ++length) {
            int bit = 0;
            if (!Bits(1, bit)) return -1;
            bits |= bit;
            const int count = code.count[length];
            if (bits - count < first) return code.symbol[index + (bits - first)];
            index += count;
            first = (first + count) << 1;
            bits <<= 1;
        }
        return -1;
    }

    bool Stored() {
        m_bitBuffer = 0;
        m_bitCount = 0;
        if (m_size - m_position < 4) return false;
        const unsigned length = m_data[m_position] | (m_data[m_position + 1] << 8);
        const unsigned check = m_data[m_position + 2] | (m_data[m_position + 3] << 8);
        m_position += 4;
        if (length != (~check & 0xFFFFu)) return false;
        if (m_size - m_position < length || m_out.size() + length > m_maxOutput) return false;
        m_out.insert(m_out.end(), m_data + m_position, m_data + m_position + length);
        m_position += length;
        return true;
    }

    bool Codes(const Huffman& literals, const Huffman& distances) {
        for (;;) {
            int symbol = Decode(literals);
            if (symbol < 0) return false;
            if (symbol < 256) {
                if (m_out.size() >= m_maxOutput) return false;
                m_out.push_back(static_cast<std::uint8_t>(symbol));
                continue;
            }
            if (symbol == kEndOfBlock) return true;
            symbol -= 257;
            if (symbol >= static_cast<int>(kLengthBase.size())) return false;
            int extra = 0;
            if (!Bits(kLengthExtra[symbol], extra)) return false;
            const std::size_t length = kLengthBase[symbol] + static_cast<std::size_t>(extra);
            symbol = Decode(distances);
            if (symbol < 0 || symbol >= kDistanceCodes) return false;
            if (!Bits(kDistanceExtra[symbol], extra)) return false;
            const std::size_t distance = kDistanceBase[symbol] + static_cast<std::size_t>(extra);
            if (distance > m_out.size() || m_out.size() + length > m_maxOutput) return false;
            const std::size_t from = m_out.size() - distance;
            for (std::size_t i = 0; i < length; ++i) m_out.push_back(m_out[from + i]);
        }
    }

    bool Fixed() {
        static const auto tables = [] {
            std::pair<Huffman, Huffman> built;
            std::array<std::uint8_t, kLiteralCodes> lengths{};
            for (int s = 0; s < kLiteralCodes; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            built.first.Build(lengths.data(), kLiteralCodes);
            lengths.fill(5);
            built.second.Build(lengths.data(), kDistanceCodes);
            return built;
        }();
        return Codes(tables.first, tables.second);
    }

    bool Dynamic() {
        int literalCount = 0, distanceCount = 0, codeLengthCount = 0;
        if (!Bits(5, literalCount) || !Bits(5, distanceCount) || !Bits(4, codeLengthCount)) return false;
        literalCount += 257;
        distanceCount += 1;
        codeLengthCount += 4;
        if (literalCount > 286 || distanceCount > kDistanceCodes) return false;

        std::array<std::uint8_t, 19> codeLengths{};
        for (int i = 0; i < codeLengthCount; ++i)
            if (!Bits(3, codeLengths[kCodeLengthOrder[i]])) return false;
        Huffman lengthCode;
        if (!lengthCode.Build(codeLengths.data(), 19)) return false;

        std::array<std::uint8_t, 286 + kDistanceCodes> lengths{};
        int index = 0;
        while (index < literalCount + distanceCount) {
            const int symbol = Decode(lengthCode);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[index++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            int repeat = 0;
            if (symbol == 16) {
                if (index == 0) return false;
                value = lengths[index - 1];
                if (!Bits(2, repeat)) return false;
                repeat += 3;
            } else if (symbol == 17) {
                if (!Bits(3, repeat)) return false;
                repeat += 3;
            } else {
                if (!Bits(7, repeat)) return false;
                repeat += 11;
            }
            if (index + repeat > literalCount + distanceCount) return false;
            while (repeat-- > 0) lengths[index++] = value;
        }
        if (lengths[kEndOfBlock] == 0) return false;
        Huffman literals, distances;
        if (!literals.Build(lengths.data(), literalCount)) return false;
        if (!distances.Build(lengths.data() + literalCount, distanceCount)) return false;
        return Codes(literals, distances);
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_maxOutput;
    std::size_t m_position = 0;
    std::uint32_t m_bitBuffer = 0;
    int m_bitCount = 0;
    std::vector<std::uint8_t> m_out;
};

// ---- Compression -------------------------------------------------------------

class BitWriter {
public:
    void Put(std::uint32_t value, int count) {
        m_buffer |= static_cast<std::uint64_t>(value) << m_count;
        m_count += count;
        while (m_count >= 8) {
            m_out.push_back(static_cast<std::uint8_t>(m_buffer));
            m_buffer >>= 8;
            m_count -= 8;
        }
    }
    // Huffman codes go out most significant bit first.
    void PutCode(std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        Put(reversed, length);
    }
    std::vector<std::uint8_t> Finish() {
        if (m_count > 0) m_out.push_back(static_cast<std::uint8_t>(m_buffer));
        return std::move(m_out);
    }

private:
    std::vector<std::uint8_t> m_out;
    std::uint64_t m_buffer = 0;
    int m_count = 0;
};

void PutLiteral(BitWriter& out, int symbol) {
    if (symbol < 144)
        out.PutCode(0x30 + symbol, 8);
    else if (symbol < 256)
        out.PutCode(0x190 + (symbol - 144), 9);
    else if (symbol < 280)
        out.PutCode(symbol - 256, 7);
    else
        out.PutCode(0xC0 + (symbol - 280), 8);
}

void PutMatch(BitWriter& out, std::size_t length, std::size_t distance) {
    int code = static_cast<int>(kLengthBase.size()) - 1;
    while (kLengthBase[code] > length) --code;
    PutLiteral(out, 257 + code);
    out.Put(static_cast<std::uint32_t>(length - kLengthBase[code]), kLengthExtra[code]);
    code = kDistanceCodes - 1;
    while (kDistanceBase[code] > distance) --code;
    out.PutCode(static_cast<std::uint32_t>(code), 5);
    out.Put(static_cast<std::uint32_t>(distance - kDistanceBase[code]), kDistanceExtra[code]);
}

}  // namespace

std::vector<std::uint8_t> DeflateRaw(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kWindow = 32768;
    constexpr std::size_t kMinMatch = 3;
    constexpr std::size_t kMaxMatch = 258;
    constexpr int kMaxChain = 128;
    constexpr std::size_t kHashSize = 1u << 15;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    BitWriter out;
    out.Put(1, 1);  // the last block
    out.Put(1, 2);  // fixed Huffman codes
    std::vector<std::size_t> head(kHashSize, kNone);
    std::vector<std::size_t> previous(kWindow, kNone);
    const auto hash = [data](std::size_t at) {
        return ((static_cast<std::size_t>(data[at]) << 10) ^ (static_cast<std::size_t>(data[at + 1]) << 5) ^
                data[at + 2]) &
               (kHashSize - 1);
    };
    const auto insert = [&](std::size_t at) {
        if (at + kMinMatch > size) return;
        const std::size_t h = hash(at);
        previous[at % kWindow] = head[h];
        head[h] = at;
    };

    std::size_t at = 0;
    while (at < size) {
        std::size_t bestLength = 0, bestDistance = 0;
        if (at + kMinMatch <= size) {
            std::size_t candidate = head[hash(at)];
            const std::size_t limit = std::min(kMaxMatch, size - at);
            for (int chain = 0; chain < kMaxChain && candidate != kNone && at - candidate <= kWindow - 1; ++chain) {
                std::size_t length = 0;
                while (length < limit && data[candidate + length] == data[at + length]) ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = at - candidate;
                    if (length == limit) break;
                }
                const std::size_t next = previous[candidate % kWindow];
                if (next == kNone || next >= candidate) break;
                candidate = next;
            }
        }
        if (bestLength >= kMinMatch) {
            PutMatch(out, bestLength, bestDistance);
            for (std::size_t i = 0; i < bestLength; ++i) insert(at + i);
            at += bestLength;
        } else {
            PutLiteral(out, data[at]);
            insert(at);
            ++at;
        }
    }
    PutLiteral(out, kEndOfBlock);
    return out.Finish();
}

std::optional<std::vector<std::uint8_t>> InflateRaw(const std::uint8_t* data, std::size_t size,
                                                    std::size_t maxOutput) {
    Inflater inflater(data, size, maxOutput);
    if (!inflater.Run()) return std::nullopt;
    return std::move(inflater.Output());
}

}  // namespace vlx
