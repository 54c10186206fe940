// The learned focus scale: stored stops, labels and their thinning, distances
// of focus positions, the readout and the distance-stop macro file.
#include "device/FocusScale.h"
#include "util/DebugLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace vlx {
namespace {

namespace fs = std::filesystem;

// This is the servo range for every stop built here; positions map onto the track as position ×
// track width / kRange in integer arithmetic.
constexpr int kRange = 16383;

struct Stop {
    int position;
    int distance;
};

// Builds a scale by adding each stop in order on kRange. Every Add is expected to succeed, so a
// fixture past the stop limit fails here.
FocusScale ScaleOf(const std::vector<Stop>& stops) {
    FocusScale scale;
    for (const Stop& s : stops) EXPECT_TRUE(scale.Add(VLXDistanceLabel(s.distance, s.position, kRange)));
    return scale;
}

// Splits on CR alone, so a stray LF stays inside a line and breaks the comparison. Text left after
// the last CR means the final line lacked its terminator.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    EXPECT_TRUE(line.empty()) << "every line ends with CR";
    return lines;
}

TEST(DistanceLabelArchive, RoundTripsEveryDistanceAndPosition) {
    // All 65536 distances survive an archive round trip at position 0. Every position up to
    // kStoredFocusScale also survives when the label already sits on that scale, so no rescaling
    // rounds it.
    for (int distance = 0; distance <= 0xFFFF; ++distance) {
        const auto back = VLXDistanceLabel::Unarchive(VLXDistanceLabel(distance, 0, kRange).Archive());
        ASSERT_TRUE(back) << distance;
        ASSERT_EQ(back->distance2(), distance);
    }
    for (int position = 0; position <= kStoredFocusScale; ++position) {
        const auto back = VLXDistanceLabel::Unarchive(VLXDistanceLabel(100, position, kStoredFocusScale).Archive());
        ASSERT_TRUE(back) << position;
        ASSERT_EQ(back->focusPosition(), position);
        ASSERT_EQ(back->focusScale(), kStoredFocusScale);
    }
}

TEST(DistanceLabelArchive, StoresScrambledValuesOnTheStoredScale) {
    const ArchivedItem item = VLXDistanceLabel(250, 1000, 16383).Archive();
    // An archive holds exactly these two keys, and neither value equals the plain distance or
    // position.
    ASSERT_EQ(item.size(), 2u);
    ASSERT_TRUE(item.count("VDxname") && item.count("VDxpos"));
    EXPECT_NE(item.at("VDxname"), 250);
    EXPECT_NE(item.at("VDxpos"), 1000);

    // A position on another scale is stored scaled to 16383, truncated.
    auto back = VLXDistanceLabel::Unarchive(VLXDistanceLabel(250, 1000, 4096).Archive());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->focusPosition(), 3999);  // 1000 / 4096 × 16383 = 3999.76
    // A label on scale 0 comes back at position 0 rather than failing.
    back = VLXDistanceLabel::Unarchive(VLXDistanceLabel(250, 1000, 0).Archive());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->focusPosition(), 0);

    // Dropping either key makes Unarchive return nothing.
    ArchivedItem missing = item;
    missing.erase("VDxpos");
    EXPECT_FALSE(VLXDistanceLabel::Unarchive(missing));
    missing = item;
    missing.erase("VDxname");
    EXPECT_FALSE(VLXDistanceLabel::Unarchive(missing));
}

TEST(FocusScaleLabels, TextsInMetresAndFeet) {
    struct Case {
        int cm;
        bool metric;
        const char* text;
    };
    // Precision follows the size of the value. In metres, 0.30 and 1.00 have two decimals, 1.5 to
    // 25.5 have one, and 100 has none. Feet follow the same pattern after conversion (150 cm is
    // 4.921 ft): 0.98 and 4.92, then 6.6, then 33 and 164.
    for (const Case& c : std::vector<Case>{{30, true, "0.30"},
                                           {100, true, "1.00"},
                                           {150, true, "1.5"},
                                           {998, true, "10.0"},  // 9.98 is "%1.1f" too
                                           {2550, true, "25.5"},
                                           {10000, true, "100"},
                                           {30, false, "0.98"},
                                           {150, false, "4.92"},
                                           {200, false, "6.6"},
                                           {1000, false, "33"},
                                           {5000, false, "164"},
                                           {kInfinityDistance, true, "∞"},
                                           {kInfinityDistance, false, "∞"}}) {
        const ScaleText label = FocusScale::LabelFor(c.cm, c.metric);
        EXPECT_EQ(label.text, c.text) << c.cm << (c.metric ? " cm in metres" : " cm in feet");
        EXPECT_EQ(label.font, c.cm == kInfinityDistance ? FocusScale::kInfinityFont : FocusScale::kDistanceFont);
    }
}

TEST(FocusScaleLayout, FramesTicksAndInfinityBar) {
    FocusScale scale = ScaleOf({{0, 30}, {4000, 100}, {8000, 200}, {12000, 500}, {14000, kInfinityDistance}});
    const double width = 412;  // a track of 400
    scale.Layout(width, true, kRange);
    const auto& stops = scale.Stops();
    for (const auto& stop : stops) ASSERT_TRUE(stop.shown());

    const int x1 = 4000 * 400 / kRange;  // 97
    // The stop's 45 by 15 label frame starts 2 left of its x, and its tick shares that x at y 17,
    // below both label rows.
    EXPECT_EQ(*stops[1].labelString(), (ScaleText{"1.00", FocusScale::kDistanceFont, x1 - 2.0, 0, 45, 15}));
    EXPECT_EQ(*stops[1].tickMark(), (ScaleText{"|", FocusScale::kTickFont, x1 - 2.0, 17, 45, 15}));
    EXPECT_EQ(stops[2].labelString()->y, 10);  // labels alternate between two rows
    EXPECT_EQ(stops[3].labelString()->y, 0);
    // The ends stay on the lower row and have no tick.
    EXPECT_EQ(stops[0].labelString()->y, 10);
    EXPECT_EQ(stops[4].labelString()->y, 10);
    EXPECT_FALSE(stops[0].tickMark());
    EXPECT_FALSE(stops[4].tickMark());

    const int xLast = 14000 * 400 / kRange;  // 341
    ASSERT_TRUE(scale.InfinityBar());
    // The bar runs from 20 past the last stop's x to one beyond the track end: x 361, width 400 −
    // 341 + 1 = 60, at y 22 and 7 high.
    EXPECT_EQ(*scale.InfinityBar(), (Rect{xLast + 20.0, 22, 400.0 - xLast + 1, 7}));

    // A last stop at the end of the range leaves no room for the bar.
    scale.Stops().back().setFocusPosition(kRange);
    scale.Layout(width, true, kRange);
    EXPECT_FALSE(scale.InfinityBar());

    // Clear empties the stops and drops the infinity bar too.
    scale.Clear();
    EXPECT_EQ(scale.Count(), 0);
    EXPECT_FALSE(scale.InfinityBar());
}

TEST(FocusScaleLayout, ThinsRepeatedTextsAndASecondStopNearTheFirst) {
    // 500, 503 and 504 cm all read "5.0" in metres.
    FocusScale scale =
        ScaleOf({{0, 100}, {59, 150}, {3000, 500}, {4000, 503}, {5000, 504}, {6000, 800}, {9000, kInfinityDistance}});
    // The nearness rule compares the second stop with the first: at 59 counts away it is hidden
    // along with its tick, and at 60 it is shown.
    scale.Layout(412, true, kRange);
    const auto& stops = scale.Stops();
    EXPECT_FALSE(stops[1].shown()) << "within 60 counts of the first stop";
    EXPECT_FALSE(stops[1].tickMark());
    EXPECT_TRUE(stops[2].shown());
    EXPECT_FALSE(stops[3].shown()) << "same text as the stop before";
    EXPECT_FALSE(stops[3].tickMark());
    // Only a labelled stop before counts, so the third "5.0" is shown again.
    EXPECT_TRUE(stops[4].shown());
    EXPECT_TRUE(stops[5].shown());
    // The row alternates over the labels actually shown.
    EXPECT_EQ(stops[2].labelString()->y, 0);
    EXPECT_EQ(stops[4].labelString()->y, 10);
    EXPECT_EQ(stops[5].labelString()->y, 0);

    // 60 counts is far enough; a new layout gives the stop back its label,
    // and a stop dropped this time loses the label it had before.
    scale.Stops()[1].setFocusPosition(60);
    // At 504 cm stop 5 reads "5.0" like the shown stop before it, so the relayout removes the
    // label and tick it had.
    scale.Stops()[5].setDistance2(504);
    scale.Layout(412, true, kRange);
    EXPECT_TRUE(stops[1].shown());
    EXPECT_TRUE(stops[1].tickMark());
    EXPECT_FALSE(stops[5].shown());
    EXPECT_FALSE(stops[5].tickMark());
}

TEST(FocusScaleLayout, RelabelKeepsFramesAndInfinity) {
    FocusScale scale = ScaleOf({{0, 30}, {5000, 150}, {9000, kInfinityDistance}});
    scale.Layout(412, true, kRange);
    const ScaleText before = *scale.Stops()[1].labelString();
    // Relabel switches units in place: the texts change, every frame keeps its x, y and size, and
    // the infinity stop keeps its symbol.
    scale.Relabel(false);
    EXPECT_EQ(scale.Stops()[0].labelString()->text, "0.98");
    const ScaleText after = *scale.Stops()[1].labelString();
    EXPECT_EQ(after.text, "4.92");
    EXPECT_EQ((Rect{after.x, after.y, after.width, after.height}),
              (Rect{before.x, before.y, before.width, before.height}));
    EXPECT_EQ(scale.Stops()[2].labelString()->text, "∞");
}

TEST(FocusScaleDistance, InterpolatesBetweenShownStops) {
    FocusScale empty;
    // A scale with no stops reports distance 0 for any position.
    EXPECT_EQ(empty.DistanceForPosition(100), 0);

    // For interpolation the infinity stop counts as 100 times the last finite distance, so 3500,
    // halfway from 3000 to 4000, gives 400 + 0.5 × 39600 = 20200.
    FocusScale scale = ScaleOf({{500, 50}, {1000, 100}, {2000, 200}, {3000, 400}, {4000, kInfinityDistance}});
    scale.Layout(412, true, kRange);
    struct Case {
        int position;
        float cm;
    };
    // Between shown stops, distance is linear in position: 1500 lies halfway from 1000 (100 cm) to
    // 2000 (200 cm), giving 150. Below the first stop the first distance holds, and at or past the
    // infinity stop the result is −1.
    for (const Case& c : std::vector<Case>{{1500, 150},
                                           {1000, 100},
                                           {2500, 300},
                                           {750, 75},
                                           {500, 50},
                                           {100, 50},      // below the first stop
                                           {3500, 20200},  // towards infinity: 400 to 400 × 100
                                           {4000, -1},
                                           {9000, -1}})
        EXPECT_FLOAT_EQ(scale.DistanceForPosition(c.position), c.cm) << c.position;

    // A stop without a label is passed over: 2000 and 200 cm no longer count.
    scale.Stops()[2].labelString().reset();
    EXPECT_FLOAT_EQ(scale.DistanceForPosition(2000), 250);  // between 100 cm at 1000 and 400 cm at 3000
}

TEST(FocusScaleNormalise, SignedPositionsScaledToTheServoRange) {
    // Encoder positions below zero arrive as 16-bit two's complement.
    FocusScale scale = ScaleOf({{0xFF9C, 30}, {0, 100}, {400, 200}, {900, kInfinityDistance}});
    ASSERT_TRUE(scale.Normalise(900, kRange));  // origin -100, span 1000
    // Each stop maps to (position + 100) × 16383 / 1000, truncated, so 400 gives 8191.5 → 8191 and
    // the top stop lands exactly on the range.
    std::vector<int> positions;
    for (const auto& stop : scale.Stops()) positions.push_back(stop.focusPosition());
    EXPECT_EQ(positions, (std::vector<int>{0, 1638, 8191, kRange}));  // 100 × 16383 / 1000 = 1638.3

    // With the origin of 500 equal to the given top there is no span, so Normalise returns false
    // and leaves every position as it was. An empty scale also returns false.
    FocusScale flat = ScaleOf({{500, 30}, {700, 100}});
    EXPECT_FALSE(flat.Normalise(500, kRange));
    EXPECT_EQ(flat.Stops()[1].focusPosition(), 700);
    FocusScale none;
    EXPECT_FALSE(none.Normalise(500, kRange));
}

TEST(FocusScaleStops, HoldsAtMostOneHundred) {
    FocusScale scale;
    // Fills the scale to kMaxStops; one more Add returns false and leaves the count at the limit.
    for (int i = 0; i < FocusScale::kMaxStops; ++i) ASSERT_TRUE(scale.Add(VLXDistanceLabel(i, i, kRange)));
    EXPECT_FALSE(scale.Add(VLXDistanceLabel(1, 1, kRange)));
    EXPECT_EQ(scale.Count(), FocusScale::kMaxStops);
}

TEST(FocusScaleReadout, UnitsAndPrecision) {
    struct Case {
        float cm;
        bool metric;
        const char* text;
    };
    // Readouts keep three significant figures with a unit suffix, in metres or in feet (30 cm is
    // 0.984 ft). The −1 returned past the infinity stop reads as the infinity symbol.
    for (const Case& c : std::vector<Case>{{-1, true, "∞"},
                                           {-1, false, "∞"},
                                           {50, true, "0.500m"},
                                           {150, true, "1.50m"},
                                           {2500, true, "25.0m"},
                                           {12345, true, "123m"},
                                           {30, false, "0.984ft"},
                                           {150, false, "4.92ft"},
                                           {1000, false, "32.8ft"},
                                           {5000, false, "164ft"}})
        EXPECT_EQ(FocusScale::ReadoutText(c.cm, c.metric), c.text) << c.cm;
}

TEST(FocusScaleMacro, WritesCountPositionsThenDistances) {
    // Lines read "wx address,value" in lower-case unpadded hex. The count goes at 0x44, then each
    // position as low byte then high byte from 0x45, then each distance the same way. Traced:
    // 0x1234 writes 34 then 12, 30 cm writes 1e then 0, and the infinity distance writes ff twice.
    const FocusScale scale = ScaleOf({{0, 30}, {0x1234, 0x0100}, {0x3FFF, kInfinityDistance}});
    EXPECT_EQ(Lines(scale.MacroFileText()),
              (std::vector<std::string>{"wx 44,3", "wx 45,0", "wx 46,0", "wx 47,34", "wx 48,12", "wx 49,ff", "wx 4a,3f",
                                        "wx 4b,1e", "wx 4c,0", "wx 4d,0", "wx 4e,1", "wx 4f,ff", "wx 50,ff"}));
}

TEST(FocusScaleMacro, AddressesWrapPastFF) {
    FocusScale scale;
    // One hundred stops fill 200 position bytes from 0x45 and 200 distance bytes after them. The
    // addresses pass 0xFF and are written as their low byte only.
    for (int i = 0; i < FocusScale::kMaxStops; ++i) scale.Add(VLXDistanceLabel(i, 2 * i, kRange));
    const auto lines = Lines(scale.MacroFileText());
    ASSERT_EQ(lines.size(), 1u + 4 * FocusScale::kMaxStops);
    EXPECT_EQ(lines[0], "wx 44,64");
    EXPECT_EQ(lines[1 + 2 * 93], "wx ff,ba");  // stop 93's position at 0x45 + 186
    EXPECT_EQ(lines[1 + 2 * 94], "wx 1,bc");   // 0x45 + 188 = 0x101
    EXPECT_EQ(lines.back(), "wx d4,0");        // 0x46 + 200 + 198 = 0x1d4
}

class MacroFileWrite : public ::testing::Test {
protected:
    // The folder is named per process and emptied first, so leftovers from an earlier run cannot
    // count as output.
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) / ("vlx_macro_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Reads in binary so the CR bytes come back untouched for comparison with MacroFileText.
    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    fs::path folder;
};

TEST_F(MacroFileWrite, ReplacesTheFileAndLeavesNothingElse) {
    const fs::path target = folder / FocusScale::kMacroFileName;
    {
        std::ofstream old(target);
        old << "an older, longer export that must not survive in part\n";
    }
    // The stale, longer file must be fully replaced. The folder must then hold only the macro
    // file, so no temporary or backup file may remain.
    const FocusScale scale = ScaleOf({{0, 30}, {16383, kInfinityDistance}});
    ASSERT_TRUE(scale.WriteMacroFile(folder.string()));
    EXPECT_EQ(ReadFile(target), scale.MacroFileText());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(MacroFileWrite, MissingFolderWritesNothing) {
    const FocusScale scale = ScaleOf({{0, 30}});
    // A missing target folder makes the write fail without creating it, and an empty path fails
    // too.
    EXPECT_FALSE(scale.WriteMacroFile((folder / "Desktop").string()));
    EXPECT_FALSE(fs::exists(folder / "Desktop"));
    EXPECT_FALSE(scale.WriteMacroFile(""));
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    // Saves the current value before changing it, so setting the same name twice saves twice.
    void Set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Restores in reverse order, so for a name set more than once the value from before the
        // first Set is put back last.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// With no user-dirs file the desktop defaults to $HOME/Desktop. Once that file exists under
// XDG_CONFIG_HOME, its entries take over with $HOME expanded. An absolute XDG_DESKTOP_DIR in the
// environment overrides both.
TEST_F(MacroFileWrite, DesktopFolderFollowsTheUserDirectories) {
    const std::string home = (folder / "home").string();
    fs::create_directories(folder / "home" / "cfg");
    ScopedEnv env;
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", home + "/cfg");
    env.Set("XDG_DESKTOP_DIR", std::nullopt);
    env.Set("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(DesktopFolder(), home + "/Desktop");
    {
        std::ofstream dirs(folder / "home" / "cfg" / "user-dirs.dirs");
        dirs << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    }
    EXPECT_EQ(DesktopFolder(), home + "/Schreibtisch");
    EXPECT_EQ(DocumentsFolder(), home + "/Dokumente");
    env.Set("XDG_DESKTOP_DIR", "relative/desk");  // not absolute: ignored
    EXPECT_EQ(DesktopFolder(), home + "/Schreibtisch");
    env.Set("XDG_DESKTOP_DIR", "/srv/desk");
    EXPECT_EQ(DesktopFolder(), "/srv/desk");
}

}  // namespace
}  // namespace vlx
