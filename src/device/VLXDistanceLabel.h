// One learned stop of a lens's focus scale: its distance, the focus encoder
// position where the lens reports it, and, while the scale is shown, its
// distance label and tick mark under the focus slider.
#pragma once

#include "device/ApertureScale.h"   // LabelFont
#include "util/SettingsDefaults.h"  // ArchivedItem

#include <optional>
#include <string>

namespace vlx {

// A distance of 0xFFFF centimetres means infinity.
inline constexpr int kInfinityDistance = 0xFFFF;
// The scale every stored position refers to.
inline constexpr int kStoredFocusScale = 16383;

// A text placed in the focus box, in the box's coordinates.
struct ScaleText {
    std::string text;
    LabelFont font;
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScaleText&) const = default;
};

class VLXDistanceLabel {
public:
    VLXDistanceLabel() = default;
    VLXDistanceLabel(int distance, int position, int focusScale)
        : m_distance2(distance), m_focusPosition(position), m_focusScale(focusScale) {}

    // The label on the focus scale; none when the stop is not shown.
    const std::optional<ScaleText>& labelString() const { return m_labelString; }
    std::optional<ScaleText>& labelString() { return m_labelString; }
    // The tick mark ("|"); none for the first and last stops.
    const std::optional<ScaleText>& tickMark() const { return m_tickMark; }
    std::optional<ScaleText>& tickMark() { return m_tickMark; }
    bool shown() const { return m_labelString.has_value(); }

    int distance2() const { return m_distance2; }  // centimetres; kInfinityDistance for infinity
    void setDistance2(int value) { m_distance2 = value; }
    int focusPosition() const { return m_focusPosition; }
    void setFocusPosition(int value) { m_focusPosition = value; }
    int focusScale() const { return m_focusScale; }
    void setFocusScale(int value) { m_focusScale = value; }
    bool infinite() const { return m_distance2 == kInfinityDistance; }

    // The stored form: "VDxname" (distance) and "VDxpos" (position scaled to
    // kStoredFocusScale), each scrambled.
    ArchivedItem Archive() const;
    // Sets only the distance and the (stored-scale) position; nothing for an
    // item without both keys. The reader sets the scale and rescales.
    static std::optional<VLXDistanceLabel> Unarchive(const ArchivedItem& item);

private:
    std::optional<ScaleText> m_labelString;
    std::optional<ScaleText> m_tickMark;
    int m_distance2 = 0;
    int m_focusPosition = 0;
    int m_focusScale = kStoredFocusScale;
};

}  // namespace vlx
