// The aperture scale under the aperture slider: the widest f-number at the
// left end, the narrowest at the right, one small label per interior step
// with the current step in bold. F-numbers between the ends lie on a grid
// of eighth stops: grid value g is f/2^((g - 8) / 16), so g = 8 is f/1.0,
// g = 24 f/2.0 and g = 40 f/4.0.
#pragma once

#include "util/ControlState.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

// One interior label, in the coordinates of the aperture box.
struct ApertureLabel {
    int step = 0;
    std::string text;
    LabelFont font;
    double x = 0, y = 0, width = 0, height = 0;
};

// The aperture part of a lens status reply: "f28,24,f220" is f/2.8 to f/22
// in 24 steps.
struct ApertureReading {
    int steps = 0;
    double narrowest = 0;
    double widest = 0;
};

class ApertureScale {
public:
    static constexpr int kMaxSteps = 100;
    static constexpr int kStepSize = 2;  // eighth stops per aperture step
    static inline const LabelFont kLabelFont{8, false};
    static inline const LabelFont kEndFont{13, false};
    static inline const LabelFont kHighlightFont{12, true};

    // The grid value of an f-number (-1 above the grid), and back.
    static int ApertureIndexForFNumber(double fNumber);
    static double FNumberForApertureIndex(int index);
    // Nothing for a text without a "," (the reading is then left alone).
    static std::optional<ApertureReading> ParseApertureText(std::string_view text);

    // Builds the scale, or only retitles it when the step count is unchanged.
    void Create(int count, double narrowest, double widest, double sliderWidth);
    void Remove();
    void Highlight(int step);
    // The f-number text of the selected step ("" when there is none).
    std::string CurrentApertureString() const;

    int Count() const { return m_count; }
    const std::vector<ApertureLabel>& Labels() const { return m_labels; }
    const std::string& MaxApertureText() const { return m_maxApertureText; }
    const std::string& MinApertureText() const { return m_minApertureText; }
    const LabelFont& MinApertureFont() const { return m_minApertureFont; }
    int SliderMaximum() const { return m_sliderMaximum; }
    int TickMarks() const { return m_tickMarks; }
    int HighlightedStep() const { return m_lastHighlightedLabel; }
    int SelectedAperture() const { return m_selectedAperture; }
    bool LastLabelShrunk() const { return m_lastApertureLabelWasShrunk; }

private:
    int m_count = 0;                      // steps of the shown scale; 0 when none
    std::vector<ApertureLabel> m_labels;  // slot k - 1 holds step k
    std::string m_maxApertureText;
    std::string m_minApertureText;
    LabelFont m_minApertureFont = kEndFont;
    int m_sliderMaximum = 0;
    int m_tickMarks = 0;
    int m_lastHighlightedLabel = -1;
    int m_selectedAperture = 0;
    bool m_lastApertureLabelWasShrunk = false;
};

}  // namespace vlx
