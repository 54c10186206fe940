// The aperture scale's grid, labels and highlight.
#include "device/ApertureScale.h"

#include <gtest/gtest.h>

namespace vlx {
namespace {

// The expected indices fit f = 2^((index − 8)/16): f/1 sits at 8 and each doubling of the f-number
// lies 16 further on, so f/22 rounds to 79. f/0.5 falls below the grid and gives 0, while f/1000
// lies past it and gives −1.
TEST(ApertureGrid, FNumbersAndGridValues) {
    struct Case {
        double fNumber;
        int index;
    };
    for (const Case& c : std::vector<Case>{
             {1.0, 8}, {2.0, 24}, {4.0, 40}, {2.8, 32}, {5.6, 48}, {1.4, 16}, {22, 79}, {0.5, 0}, {1000, -1}})
        EXPECT_EQ(ApertureScale::ApertureIndexForFNumber(c.fNumber), c.index) << c.fNumber;
    EXPECT_DOUBLE_EQ(ApertureScale::FNumberForApertureIndex(24), 2.0);
    EXPECT_NEAR(ApertureScale::FNumberForApertureIndex(31), 2.7085, 0.0001);
}

TEST(ApertureReadingText, Fields) {
    // The f fields are in tenths (f28 is 2.8, f220 is 22.0). Fields past the third are ignored,
    // and empty text or a lone field yields no reading.
    auto reading = ApertureScale::ParseApertureText("f28,24,f220");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->steps, 24);
    EXPECT_DOUBLE_EQ(reading->widest, 2.8);
    EXPECT_DOUBLE_EQ(reading->narrowest, 22.0);
    reading = ApertureScale::ParseApertureText("f40,20,f320,x");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->steps, 20);
    EXPECT_DOUBLE_EQ(reading->narrowest, 32.0);
    EXPECT_FALSE(ApertureScale::ParseApertureText(""));
    EXPECT_FALSE(ApertureScale::ParseApertureText("f28"));
}

TEST(ApertureScaleLabels, WidestF28StartsAtItsNearestGridValue) {
    ApertureScale scale;
    // The arguments here are the step count, the narrowest and widest f-numbers and the width. The
    // labels cover the 23 interior steps, while the 25 ticks also span both ends.
    scale.Create(24, 22, 2.8, 300);
    EXPECT_EQ(scale.MaxApertureText(), "2.8");
    EXPECT_EQ(scale.MinApertureText(), "22.0");
    EXPECT_EQ(scale.SliderMaximum(), 24);
    EXPECT_EQ(scale.TickMarks(), 25);
    ASSERT_EQ(scale.Labels().size(), 23u);
    // The texts fit two grid indices per step from f/2.8's grid value 32: indices 34, 36, 38 and
    // 40 read 3.1, 3.4, 3.7 and 4.0.
    EXPECT_EQ(scale.Labels()[0].text, "3.1");
    EXPECT_EQ(scale.Labels()[1].text, "3.4");
    EXPECT_EQ(scale.Labels()[2].text, "3.7");
    EXPECT_EQ(scale.Labels()[3].text, "4.0");
    // Placed along the slider: pitch (300 - 12) / 24 = 12.
    EXPECT_DOUBLE_EQ(scale.Labels()[0].x, 12 + 20 - 22);
    EXPECT_DOUBLE_EQ(scale.Labels()[22].x, 23 * 12 + 20 - 22);
    EXPECT_EQ(scale.Labels()[0].font, ApertureScale::kLabelFont);
}

TEST(ApertureScaleLabels, WidestF4ReachesF8AtStepEight) {
    ApertureScale scale;
    scale.Create(20, 32, 4.0, 250);
    // Label index 7 belongs to step 8: f/4 is grid index 40, and eight steps of two indices reach
    // 56, which is f/8.
    EXPECT_EQ(scale.Labels()[7].step, 8);
    EXPECT_EQ(scale.Labels()[7].text, "8.0");
}

TEST(ApertureScaleLabels, SameCountOnlyRetitlesAndZeroRemoves) {
    ApertureScale scale;
    scale.Create(10, 16, 2.8, 200);
    const double x = scale.Labels()[4].x;
    // A Create with an unchanged step count rewrites only the texts and keeps every x; from f/4
    // the first step reads 4.4.
    scale.Create(10, 22, 4.0, 400);  // another lens with the same count
    EXPECT_EQ(scale.Labels()[0].text, "4.4");
    EXPECT_DOUBLE_EQ(scale.Labels()[4].x, x);  // not laid out again
    scale.Create(0, 0, 0, 400);
    EXPECT_EQ(scale.Count(), 0);
    EXPECT_TRUE(scale.Labels().empty());
}

TEST(ApertureScaleHighlight, BoldStepAndSmallRightEndNearTheEnd) {
    ApertureScale scale;
    scale.Create(30, 22, 2.8, 600);
    // Highlighting step n bolds label n − 1 and makes its text the current aperture string.
    scale.Highlight(5);
    EXPECT_EQ(scale.Labels()[4].font, ApertureScale::kHighlightFont);
    EXPECT_EQ(scale.CurrentApertureString(), scale.Labels()[4].text);
    scale.Highlight(29);  // the last interior step of a long scale
    EXPECT_EQ(scale.Labels()[4].font, ApertureScale::kLabelFont);
    EXPECT_EQ(scale.Labels()[28].font, ApertureScale::kHighlightFont);
    // With step 29 highlighted, the last label is marked shrunk and the right-end text takes the
    // label font; at step 28 both go back.
    EXPECT_TRUE(scale.LastLabelShrunk());
    EXPECT_EQ(scale.MinApertureFont(), ApertureScale::kLabelFont);
    scale.Highlight(28);
    EXPECT_FALSE(scale.LastLabelShrunk());
    EXPECT_EQ(scale.MinApertureFont(), ApertureScale::kEndFont);
    scale.Highlight(30);  // the right end has no interior label
    EXPECT_EQ(scale.CurrentApertureString(), "22.0");
    for (const auto& label : scale.Labels()) EXPECT_FALSE(label.font.bold);
    scale.Highlight(0);
    EXPECT_EQ(scale.CurrentApertureString(), "2.8");
    scale.Highlight(31);  // beyond the scale: ignored
    EXPECT_EQ(scale.SelectedAperture(), 0);
}

TEST(ApertureScaleHighlight, ShortScalesNeverShrinkTheEnd) {
    ApertureScale scale;
    scale.Create(20, 22, 2.8, 300);
    // This 20-step scale keeps its last label unshrunk even at the last interior step, unlike the
    // 30-step scale above.
    scale.Highlight(19);
    EXPECT_FALSE(scale.LastLabelShrunk());
    EXPECT_EQ(scale.MinApertureFont(), ApertureScale::kEndFont);
}

}  // namespace
}  // namespace vlx
