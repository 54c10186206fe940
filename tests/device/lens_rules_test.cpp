// Rules of the session that need no device: lens identification against the
// shipped lens list, per-lens presets and focus scales in the settings, the
// focus step size, poll rates and the small command and settings rules.
#include "SessionFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace vlx::test {
namespace {

// Fixture that gives each test a new session bound to the fixture's view, with no device attached;
// the tests call the session's handlers and helpers directly.
class LensRules : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The session is built only after the base SetUp has run, so the view it is bound to is
        // already prepared.
        session = std::make_unique<VLXInterface>(view);
    }
};

TEST_F(LensRules, IdentificationAgainstTheLensList) {
    // One lens report (zoom ends, aperture code, the name the device gave) with the lens-list
    // lines it should match, the name used as the settings key, the name shown, and whether
    // collimation is offered.
    struct Case {
        const char* minZoom;
        const char* maxZoom;
        const char* aperture;
        const char* deviceName;
        std::vector<std::string> candidates;
        const char* currentName;
        const char* shown;
        bool collimation;
    };
    const std::vector<Case> cases = {
        // Two list lines hold 24-70mm at f/2.8 ("2.8L" is read as 2.8); the f/4L line does not match.
        {"24mm",
         "70mm",
         "f28",
         "",
         {"EF 24-70mm f/2.8L II USM", "EF 24-70mm f/2.8L USM"},
         "EF 24-70mm f/2.8L II USM",
         "EF 24-70mm f/2.8L II USM",
         false},
        // "41" is read as f/4; the f/3.5-5.6 range holds it.
        {"24mm",
         "105mm",
         "f41",
         "",
         {"EF 24-105mm f/4L IS II USM", "EF 24-105mm f/4L IS USM", "EF 24-105mm f/3.5-5.6 IS STM"},
         "EF 24-105mm f/4L IS II USM",
         "EF 24-105mm f/4L IS II USM",
         false},
        {"50mm", "50mm", "f14", "", {"EF 50mm f/1.4 USM"}, "EF 50mm f/1.4 USM", "EF 50mm f/1.4 USM", true},
        // The device's own name wins for display; the list name stays the key.
        {"50mm",
         "50mm",
         "f14",
         "EF50mm f/1.4 USM",
         {"EF 50mm f/1.4 USM"},
         "EF 50mm f/1.4 USM",
         "EF50mm f/1.4 USM",
         true},
        // No list line: a description made of the zoom and aperture.
        {"13mm", "13mm", "f18", "", {}, "13-13mm f/1.8", "13mm f/1.8", false},
        {"13mm", "31mm", "f35", "", {}, "13-31mm f/3.5", "13-31mm f/3.5", false},
        {"13mm", "31mm", "f35", "Odd Lens", {}, "13-31mm f/3.5", "Odd Lens", false},
    };
    // All cases run one after another on the same session, so each also checks that the previous
    // lens's choice list and status are replaced rather than kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minZoom) + "," + c.maxZoom + " " + c.aperture);
        session->DoLensGUIControls(c.minZoom, c.maxZoom, c.aperture, c.deviceName);
        // The key keeps both zoom ends even when they are equal ("13-13mm f/1.8"), while the shown
        // name collapses them ("13mm f/1.8").
        EXPECT_EQ(session->currentLensName(), c.currentName);
        EXPECT_EQ(session->prettyLensName(), c.shown);
        EXPECT_EQ(view.collimateLens.enabled, c.collimation);
        // Two or more matches put up the choice list and hide the single status line; one match or
        // none show the status line instead.
        if (c.candidates.size() >= 2) {
            EXPECT_EQ(view.detectedLenses.items, c.candidates);
            EXPECT_TRUE(view.detectedLenses.visible);
            EXPECT_FALSE(view.lensStatus.visible);
        } else {
            EXPECT_FALSE(view.detectedLenses.visible);
            EXPECT_TRUE(view.lensStatus.visible);
            // With one match the status line shows that list line, even when the device's own name
            // is shown elsewhere: the "EF50mm f/1.4 USM" case still reads "EF 50mm f/1.4 USM".
            // With no match it shows the device's name if one was given ("Odd Lens"), else the
            // shown description.
            EXPECT_EQ(view.lensStatus.text,
                      c.candidates.empty() ? std::string(c.deviceName[0] ? c.deviceName : c.shown) : c.candidates[0]);
        }
    }
}

// The scale is written under the list name and read back under the same name with "Canon " in
// front, and the lookup still finds it.
TEST_F(LensRules, FocusScaleStoredWithoutCanonIsFoundForCanonName) {
    std::vector<VLXDistanceLabel> written;
    // Three stops at the first, middle and last positions of a 16383-wide range; the 0xFFFF
    // distance comes back as kInfinityDistance.
    for (const auto& [distance, position] : std::vector<std::pair<int, int>>{{45, 0}, {100, 8191}, {0xFFFF, 16383}}) {
        VLXDistanceLabel stop(distance, position, 16383);
        // Only stops with label text are stored, so each of these three gets some and the fourth,
        // added below without any, is dropped.
        stop.labelString() = ScaleText{"x"};
        written.push_back(stop);
    }
    written.emplace_back(70, 4000, 16383);  // not shown on the scale: not stored
    ASSERT_TRUE(session->WriteLensParmsToUserDefaults("EF 50mm f/1.4 USM", written));
    // The key is the lens name inside "User:>" and "<", holding one string per stored stop: 3
    // here, because the unlabelled stop was left out.
    EXPECT_EQ(settings.GetStringList("User:>EF 50mm f/1.4 USM<").size(), 3u);

    std::vector<VLXDistanceLabel> read;
    ASSERT_TRUE(session->ReadLensParmsFromUserDefaults("Canon EF 50mm f/1.4 USM", read));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1].distance2(), 100);
    EXPECT_EQ(read[1].focusPosition(), 8191);
    EXPECT_EQ(read[2].distance2(), kInfinityDistance);
    // An unknown lens returns false and empties the output, even though it still held three stops
    // from the read above.
    EXPECT_FALSE(session->ReadLensParmsFromUserDefaults("EF 85mm f/1.8 USM", read));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(session->ReadLensParmsFromUserDefaults("", read));

    // A damaged item is left out; the others still load.
    settings.Set("User:>Damaged<",
                 std::vector<std::string>{"VDxname=1", settings.GetStringList("User:>EF 50mm f/1.4 USM<")[0]});
    // The list holds one unreadable item and one good item copied from the stored scale; the read
    // still succeeds and returns only the good stop.
    ASSERT_TRUE(session->ReadLensParmsFromUserDefaults("Damaged", read));
    EXPECT_EQ(read.size(), 1u);

    // Replacing asks first; OK writes the new scale.
    ui.ScriptAlertAnswer(kAlertFirstButton);
    // The first button is scripted before this write because the name already has a scale and the
    // session asks before replacing it; after OK the key holds only the single new stop.
    ASSERT_TRUE(session->WriteLensParmsToUserDefaults("EF 50mm f/1.4 USM", {written[0]}));
    EXPECT_TRUE(AlertShown("Focus Scale Already Stored"));
    EXPECT_EQ(settings.GetStringList("User:>EF 50mm f/1.4 USM<").size(), 1u);
}

TEST_F(LensRules, PresetsStoredPerLensAndMarked) {
    session->DoLensGUIControls("50mm", "50mm", "f14", "");
    // A lens with no stored preset reports 0, leaves recall disabled and has no marker on the
    // slider.
    EXPECT_EQ(session->getLensFocusPreset(), 0);
    EXPECT_FALSE(view.recallFocus.enabled);
    EXPECT_FALSE(view.focusPresetMarker);

    // Storing needs a position: fed as the device reports it.
    session->SpontaneousResponseHandler("%:1fff");
    session->StoreFocus();
    EXPECT_EQ(settings.GetInteger("UserFocus:>EF 50mm f/1.4 USM<"), 8192);
    EXPECT_EQ(session->getLensFocusPreset(), 8192);
    EXPECT_TRUE(view.recallFocus.enabled);
    ASSERT_TRUE(view.focusPresetMarker);
    EXPECT_EQ(view.focusPresetMarker->label.text, "v");
    EXPECT_EQ(view.focusPresetMarker->toolTip, "This is the location of your focus preset");
    EXPECT_EQ(view.focusPresetMarker->label.y, 48);

    // Aperture labels are built before the aperture report and the store; the preset ends up as 6
    // under the lens's own "UserAperture:>…<" key.
    session->CreateApertureLabels(24, 22, 1.4);
    session->SpontaneousResponseHandler("&:a");
    session->StoreAperture();
    EXPECT_EQ(settings.GetInteger("UserAperture:>EF 50mm f/1.4 USM<"), 6);
    EXPECT_EQ(session->getLensAperturePreset(), 6);
    ASSERT_TRUE(view.aperturePresetMarker);
    EXPECT_EQ(view.aperturePresetMarker->toolTip, "This is the location of your aperture preset");

    // Another lens has none.
    session->DoLensGUIControls("13mm", "13mm", "f18", "");
    EXPECT_EQ(session->getLensFocusPreset(), 0);
    EXPECT_FALSE(view.focusPresetMarker);
}

// The small focus step depends on the fine-step text and the stored focus range. Over the range
// 0..99, "1" and "0" both give 166 and "500" gives 200 × 166 rather than 500 × 166; over 7..7 the
// text value 3 is used as it is; an "ERR3" range gives 1.
TEST_F(LensRules, FineStepFromTheFocusRange) {
    struct Case {
        const char* fineText;
        const char* focusRange;
        int expected;
    };
    // Feeds the focus range as the lens dialogue would have stored it.
    for (const Case& c : std::vector<Case>{{"1", "fmin:0 fmax:99", 166},
                                           {"0", "fmin:0 fmax:99", 166},
                                           {"500", "fmin:0 fmax:99", 200 * 166},
                                           {"3", "fmin:7 fmax:7", 3},
                                           {"2", "ERR3", 1}}) {
        SCOPED_TRACE(std::string(c.fineText) + " " + c.focusRange);
        view.fineStepSize.text = c.fineText;
        // The range is put in directly, as it would be stored after asking a lens, so no device is
        // needed.
        session->SetFocusRangeForTesting(c.focusRange);
        session->DoStepSizeManagement();
        EXPECT_EQ(session->focusSmallChange(), c.expected);
    }
}

TEST_F(LensRules, SmallRules) {
    // The position becomes "eh" plus four lowercase hex digits, then a comma and one more
    // character: 0x1234 gives "eh1234,4", 16383 gives "eh3fff,c" and 0 gives "eh0000,0".
    EXPECT_EQ(VLXInterface::FocusCommand(0x1234), "eh1234,4");
    EXPECT_EQ(VLXInterface::FocusCommand(16383), "eh3fff,c");
    EXPECT_EQ(VLXInterface::FocusCommand(0), "eh0000,0");

    // Stored speeds are clamped into 1..10 (0 and -4 become 1, 15 becomes 10); the argument sent
    // matches the speed up to 9 but is 50 at speed 10.
    for (const auto& [stored, speed, sent] :
         std::vector<std::tuple<long long, int, int>>{{0, 1, 1}, {-4, 1, 1}, {9, 9, 9}, {10, 10, 50}, {15, 10, 50}}) {
        EXPECT_EQ(VLXInterface::ClampApertureSpeed(stored), speed) << stored;
        EXPECT_EQ(VLXInterface::ApertureSpeedArgument(speed), sent) << stored;
    }
    // 38400 baud and above poll at 1 tenth, 9600 at 2, and 300 or an invalid -1 at 4.
    for (const auto& [baud, tenths] :
         std::vector<std::pair<int, int>>{{38400, 1}, {115200, 1}, {230400, 1}, {9600, 2}, {300, 4}, {-1, 4}})
        EXPECT_EQ(VLXInterface::PollTenthsForBaud(baud), tenths) << baud;

    // A name already in the list moves to the front with the rest keeping their order; a new name
    // is put in front, growing the list from five to six.
    const std::vector<std::string> recent = {"a", "b", "c", "d", "e"};
    EXPECT_EQ(VLXInterface::WithRecentConnection(recent, "d"), (std::vector<std::string>{"d", "a", "b", "c", "e"}));
    EXPECT_EQ(VLXInterface::WithRecentConnection(recent, "x"),
              (std::vector<std::string>{"x", "a", "b", "c", "d", "e"}));
}

TEST_F(LensRules, SettingsReadAtStartAndAfterPreferences) {
    settings.Set(keys::kApertureMovement, 15LL);
    settings.Set(keys::kDistanceUnits, std::string("ft"));
    // A session built after the settings change reads them when it is made: the stored 15 is
    // clamped to 10, and "ft" means not metric.
    VLXInterface fresh(view);
    EXPECT_EQ(fresh.apertureSpeed(), 10);
    EXPECT_FALSE(fresh.metricUnits());

    settings.Set(keys::kDistanceUnits, std::string("m"));
    settings.Set(keys::kApertureMovement, 0LL);
    // TestSettings reads the same keys again on the existing session: "m" turns metric on and 0 is
    // clamped to 1.
    fresh.TestSettings();
    EXPECT_TRUE(fresh.metricUnits());
    EXPECT_EQ(fresh.apertureSpeed(), 1);
}

// Points an XDG folder variable at a fresh temporary folder for one test.
class TemporaryFolderVariable {
public:
    // The old value is saved so the destructor can put it back. mkdtemp rewrites the XXXXXX in
    // place, which is why the pattern is a writable array and not a literal.
    explicit TemporaryFolderVariable(const char* variable) : m_variable(variable) {
        if (const char* old = std::getenv(variable)) m_old = old;
        char pattern[] = "/tmp/vlx-folder-XXXXXX";
        m_folder = mkdtemp(pattern);
        setenv(variable, m_folder.c_str(), 1);
    }
    // Removes the folder and everything in it, then restores or unsets the variable, so later
    // tests see the environment as it was before.
    ~TemporaryFolderVariable() {
        std::filesystem::remove_all(m_folder);
        if (m_old)
            setenv(m_variable, m_old->c_str(), 1);
        else
            unsetenv(m_variable);
    }
    const std::string& Folder() const { return m_folder; }

private:
    // Only the caller's pointer is kept, so the string must outlive this object; every use here
    // passes a literal.
    const char* m_variable;
    // Empty when the variable was unset at construction; the destructor then unsets the variable
    // instead of restoring it.
    std::optional<std::string> m_old;
    std::string m_folder;
};

// The debug-file switch only counts when it comes first: with "-s" in front of it no log is
// written.
TEST_F(LensRules, DebugLogOnlyWithTheSwitchFirst) {
    TemporaryFolderVariable documents("XDG_DOCUMENTS_DIR");
    const std::string log = documents.Folder() + "/VLX_debuglog.txt";
    { VLXInterface second(view, {"-s", "-debugfile"}); }
    EXPECT_FALSE(std::filesystem::exists(log));
    { VLXInterface logging(view, {"-debugfile"}); }
    const std::string text = vlxsim::test::ReadFile(log);
    // The log names its own path and marks where the session started.
    EXPECT_NE(text.find("Serial communications logging enabled - writing output to " + log), std::string::npos);
    EXPECT_NE(text.find("****************************** New Application Session at : "), std::string::npos);
}

TEST_F(LensRules, DistanceReadoutOnlyWithALearnedScale) {
    // Before any scale is learned, a focus report leaves the distance readout empty.
    session->SpontaneousResponseHandler("%:1000");
    EXPECT_TRUE(view.distanceReadout.text.empty()) << "no scale: the distance is unknown";
    // These three stop lines build a three-stop scale (the macro test below checks the count);
    // with the scale in place, a report at position 0 reads "0.450m".
    for (const char* line : {"$:1c2:2d:0", "$:3e8:64:1ea", "$:ffff:ffff:37a"})
        session->SpontaneousResponseHandler(line);
    session->SpontaneousResponseHandler("%:0");
    EXPECT_EQ(view.distanceReadout.text, "0.450m");

    // The lens comes back (or the unit is found again): the stored scale is
    // there but the focus position is not known yet, so a poll's readouts
    // leave the distance blank until the lens reports where it is.
    session->StopLensProcessing();
    session->UpdateZoomAndApertureGUI("", "50");
    EXPECT_TRUE(view.distanceReadout.text.empty()) << view.distanceReadout.text;
    session->UpdateUnitLabels();
    EXPECT_TRUE(view.distanceReadout.text.empty()) << view.distanceReadout.text;
    session->SpontaneousResponseHandler("%:3fff");
    // 0x3fff is 16383, the last position in the scale, which reads as infinity.
    EXPECT_EQ(view.distanceReadout.text, "∞");
}

TEST_F(LensRules, MacroFileOnTheDesktop) {
    TemporaryFolderVariable desktop("XDG_DESKTOP_DIR");
    for (const char* line : {"$:1c2:2d:0", "$:3e8:64:1ea", "$:ffff:ffff:37a"})
        session->SpontaneousResponseHandler(line);
    // The scale must hold its three stops before the macro file is written.
    ASSERT_EQ(session->focusScale().Count(), 3);
    ASSERT_TRUE(session->WriteDistanceStopMacroFile());
    const std::string text = vlxsim::test::ReadFile(desktop.Folder() + "/VLX_DistanceStopMacro.txt");
    // The file is written into the desktop folder set above. It must start with "wx 44,3\r" and
    // hold 13 carriage returns for three stops.
    EXPECT_EQ(text.rfind("wx 44,3\r", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 13);
}

}  // namespace
}  // namespace vlx::test
