#include "device/VLXDistanceLabel.h"

#include <cmath>
#include <limits>

namespace vlx {

namespace {

constexpr const char* kDistanceKey = "VDxname";
constexpr const char* kPositionKey = "VDxpos";

// Each stored value is shifted by an offset and then has its low 16 bits
// flipped by a mask, so that the preferences do not show plain numbers.
// The mask only touches the low 16 bits, so decoding is exact for any value.
struct Scramble {
    long long offset;
    long long mask;
    long long Encode(long long value) const { return (value + offset) ^ mask; }
    long long Decode(long long stored) const { return (stored ^ mask) - offset; }
};

constexpr Scramble kDistanceScramble{0x1357, 0xA5C3};
constexpr Scramble kPositionScramble{0x2468, 0x5A3C};

std::optional<int> DecodedInt(const ArchivedItem& item, const char* key, const Scramble& scramble) {
    const auto found = item.find(key);
    if (found == item.end()) return std::nullopt;
    // Anything written here lies well inside this bound; a damaged value
    // outside it could overflow while being decoded.
    constexpr long long kBound = 1LL << 40;
    const long long stored = found->second;
    if (stored < -kBound || stored > kBound) return std::nullopt;
    const long long value = scramble.Decode(stored);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

ArchivedItem VLXDistanceLabel::Archive() const {
    // position / scale × 16383, multiplied first so that a position already on
    // the stored scale comes back unchanged after truncation.
    const long long stored =
        m_focusScale == 0 ? 0
                          : static_cast<long long>(
                                std::trunc(static_cast<double>(m_focusPosition) * kStoredFocusScale / m_focusScale));
    return ArchivedItem{{kDistanceKey, kDistanceScramble.Encode(m_distance2)},
                        {kPositionKey, kPositionScramble.Encode(stored)}};
}

std::optional<VLXDistanceLabel> VLXDistanceLabel::Unarchive(const ArchivedItem& item) {
    const auto distance = DecodedInt(item, kDistanceKey, kDistanceScramble);
    const auto position = DecodedInt(item, kPositionKey, kPositionScramble);
    if (!distance || !position) return std::nullopt;
    VLXDistanceLabel label;
    label.m_distance2 = *distance;
    label.m_focusPosition = *position;
    return label;
}

}  // namespace vlx
