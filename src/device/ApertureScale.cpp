/*
 * Computes the state of the aperture scale. It converts between f-numbers and the eighth-stop
 * grid, parses the aperture part of a lens reply, and lays out the interior labels with their
 * texts, fonts and positions. Create builds the labels. Highlight and CurrentApertureString read
 * them, finding step k at slot k - 1 and checking it against m_count. Remove resets the labels and
 * the end font, and Create calls it whenever the step count changes. The caller copies texts,
 * fonts and labels into its view after each call.
 */
#include "device/ApertureScale.h"

#include "util/TextHelpers.h"

#include <cmath>
#include <cstdio>

namespace vlx {

namespace {

// Formats with one decimal, so 22.0 gives "22.0" and 3.084 gives "3.1".
std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%1.1f", value);
    return text;
}

}  // namespace

double ApertureScale::FNumberForApertureIndex(int index) { return std::pow(2.0, (index - 8) / 16.0); }

// Walks the grid upward. A value within half a percent of fNumber wins at once; otherwise the
// first grid value above fNumber is compared with the one below, and the nearer is taken. Example:
// f/2.8 is not within 0.014 of g = 32 (2.828), but lies below it and is nearer to it than to g =
// 31 (2.708), so the result is 32. Values past g = 127 give -1.
int ApertureScale::ApertureIndexForFNumber(double fNumber) {
    for (int g = 0; g < 128; ++g) {
        const double a = FNumberForApertureIndex(g);
        if (WithinTolerance(fNumber, a, fNumber / 200)) return g;
        if (fNumber < a && g > 0) {
            const double below = FNumberForApertureIndex(g - 1);
            return std::abs(fNumber - a) <= std::abs(fNumber - below) ? g : g - 1;
        }
    }
    return -1;
}

std::optional<ApertureReading> ApertureScale::ParseApertureText(std::string_view text) {
    const auto first = text.find(',');
    if (text.empty() || first == std::string_view::npos) return std::nullopt;
    const auto second = text.find(',', first + 1);
    ApertureReading reading;
    // For "f28,24,f220" the steps are the text between the commas, 24. The narrowest skips the
    // character after the second comma, giving 220 / 10 = 22.0, and the widest skips the first
    // character, giving 28 / 10 = 2.8.
    reading.steps = IntegerValueOf(
        text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    if (second != std::string_view::npos && second + 2 <= text.size())
        reading.narrowest = DoubleValueOf(text.substr(second + 2)) / 10;
    reading.widest = text.size() > 1 ? DoubleValueOf(text.substr(1, first - 1)) / 10 : 0;
    return reading;
}

void ApertureScale::Create(int count, double narrowest, double widest, double sliderWidth) {
    if (count != m_count) Remove();
    m_maxApertureText = OneDecimal(widest);
    m_minApertureText = OneDecimal(narrowest);
    m_minApertureFont = kEndFont;
    m_sliderMaximum = count;
    m_tickMarks = count + 1;
    m_lastApertureLabelWasShrunk = false;
    m_lastHighlightedLabel = -1;
    if (count <= 0) return;
    // Labels are only retitled when the count is unchanged and all count - 1 interior labels
    // exist; m_count is updated only after this test.
    const bool retitleOnly = count == m_count && static_cast<int>(m_labels.size()) == count - 1;
    m_count = count;

    // Step k lies k * kStepSize grid values above the widest end: from f/2.8 (g = 32), step 1 is g
    // = 34, shown as "3.1".
    const int base = ApertureIndexForFNumber(widest);
    if (retitleOnly) {
        for (int k = 1; k < count; ++k)
            m_labels[static_cast<std::size_t>(k - 1)].text = OneDecimal(FNumberForApertureIndex(base + k * kStepSize));
        return;
    }
    m_labels.clear();
    // The usable width is the truncated slider width less 12. With 300 and 24 steps each step is
    // 12 wide, so step 1 sits at x = 10.
    const double pitch = (std::trunc(sliderWidth) - 12) / count;
    for (int k = 1; k < count; ++k) {
        ApertureLabel label;
        label.step = k;
        label.text = OneDecimal(FNumberForApertureIndex(base + k * kStepSize));
        label.font = kLabelFont;
        label.x = k * pitch + 20 - 22;
        label.y = 10;
        label.width = 45;
        label.height = 15;
        m_labels.push_back(label);
    }
}

void ApertureScale::Remove() {
    m_lastHighlightedLabel = -1;
    m_labels.clear();
    m_lastApertureLabelWasShrunk = false;
    m_minApertureFont = kEndFont;
    m_count = 0;
}

void ApertureScale::Highlight(int step) {
    // A step past the narrowest end is ignored and keeps the old selection.
    if (step > m_count) return;
    m_selectedAperture = step;
    const bool shown = m_count > 0;
    if (shown) {
        if (m_lastHighlightedLabel == -1) {
            for (ApertureLabel& label : m_labels) label.font = kLabelFont;
        } else if (m_lastHighlightedLabel >= 1 && m_lastHighlightedLabel < m_count) {
            m_labels[static_cast<std::size_t>(m_lastHighlightedLabel - 1)].font = kLabelFont;
        }
        if (step >= 1 && step < m_count) m_labels[static_cast<std::size_t>(step - 1)].font = kHighlightFont;
        // On scales of more than 27 steps the last interior label sits next to the narrowest end.
        // That end's font shrinks to label size while the label is bold, and is restored below
        // once another step is chosen.
        if (m_count > 27 && step == m_count - 1) {
            m_minApertureFont = kLabelFont;
            m_lastApertureLabelWasShrunk = true;
        }
        m_lastHighlightedLabel = step;
    }
    if ((!shown || step != m_count - 1) && m_lastApertureLabelWasShrunk) {
        m_lastApertureLabelWasShrunk = false;
        m_minApertureFont = kEndFont;
    }
}

std::string ApertureScale::CurrentApertureString() const {
    // Step m_count is the narrowest end and step 0 the widest; because of this order, an empty
    // scale with selection 0 gives the narrowest text.
    if (m_selectedAperture == m_count) return m_minApertureText;
    if (m_selectedAperture >= 1 && m_selectedAperture < m_count)
        return m_labels[static_cast<std::size_t>(m_selectedAperture - 1)].text;
    if (m_selectedAperture == 0) return m_maxApertureText;
    return {};
}

}  // namespace vlx
