// The controller's unsolicited lines and what each changes in the session
// and the main window, on a connected session with an identified lens.
#include "SessionFixture.h"

namespace vlx::test {
namespace {

// The session fixture as it is; each test connects through ConnectToLens.
class Lines : public SessionFixture {};

// A line to feed to the session and the check run right after it.
struct LineCase {
    const char* line;
    std::function<void(VLXInterface&, MainWindowModel&)> check;
};

// Cases run in order on one session, so later checks rely on earlier lines: "@:0" expects the
// "50mm" left by the line before it, and "%:10" clears the error set by "ERR21".
TEST_F(Lines, EachKindChangesTheModel) {
    ConnectToLens();
    const std::vector<LineCase> cases = {
        {"%:3FFF\r\n",
         [](VLXInterface& s, MainWindowModel& v) {
             // Uppercase hex with a trailing CR LF is accepted: 3FFF gives 16383.
             EXPECT_EQ(v.focusSlider.value, 16383);
             EXPECT_EQ(s.lastFocusValue(), 16383);
         }},
        {"&:?",
         [](VLXInterface& s, MainWindowModel& v) {
             // An unknown aperture sets the slider to 0 and marks the aperture as needing to be
             // set up.
             EXPECT_EQ(v.apertureSlider.value, 0);
             EXPECT_EQ(s.lastAperture(), 0);
             EXPECT_TRUE(s.needToInitializeAperture());
         }},
        {"&:14",
         [](VLXInterface& s, MainWindowModel& v) {
             EXPECT_EQ(v.apertureSlider.value, 10);
             EXPECT_EQ(s.lastAperture(), 10);
             EXPECT_FALSE(s.needToInitializeAperture());
             EXPECT_TRUE(v.apertureLabels[9].font.bold);
         }},
        {"#:25",
         [](VLXInterface& s, MainWindowModel& v) {
             EXPECT_TRUE(v.rdoPortRA0Input.on);
             EXPECT_FALSE(v.rdoPortRA0High.on);
             EXPECT_EQ(v.port_ra0_status.text, "High");
             EXPECT_EQ(v.port_ra1_status.text, "Low");
             EXPECT_TRUE(v.rdoPortRA1Low.on);
             EXPECT_TRUE(v.manualFocusWarning.visible);
             EXPECT_TRUE(s.needToLearnStops());
         }},
        {"#:88",
         [](VLXInterface& s, MainWindowModel& v) {
             EXPECT_TRUE(v.rdoPortRA1High.on);
             EXPECT_TRUE(v.rdoPortRA0Low.on);
             EXPECT_FALSE(v.manualFocusWarning.visible);
             EXPECT_FALSE(s.needToLearnStops());
         }},
        {"@:50mm,f28,24,f220", [](VLXInterface&, MainWindowModel& v) { EXPECT_EQ(v.currentZoom.text, "50mm"); }},
        {"@:0", [](VLXInterface&, MainWindowModel& v) { EXPECT_EQ(v.currentZoom.text, "50mm") << "no mm: unchanged"; }},
        {"ERR21",
         [](VLXInterface& s, MainWindowModel& v) {
             EXPECT_EQ(v.lensStatus.text, "There is a problem communicating with the lens: ERR21");
             EXPECT_TRUE(s.lensError());
         }},
        {"%:10",
         [](VLXInterface& s, MainWindowModel& v) {
             EXPECT_FALSE(s.lensError()) << "a focus line clears the lens error";
             EXPECT_EQ(v.lensStatus.text, s.prettyLensName());
         }},
        {"DONE:LA",
         [this](VLXInterface& s, MainWindowModel&) {
             // The new focus range is read in the background first.
             EXPECT_GT(s.pendingExchanges(), 0);
             ASSERT_TRUE(RunUntil([&] { return s.pendingExchanges() == 0; }));
             EXPECT_FALSE(s.needToLearnStops());
             EXPECT_FALSE(s.inLearnFocusStops());
             EXPECT_EQ(s.lastFocusValue(), -1);
             EXPECT_TRUE(s.lensPollEnabled());
         }},
        {"$:ERR26",
         [this](VLXInterface& s, MainWindowModel&) {
             // An error in a stop line raises an alert and ends stop gathering.
             EXPECT_TRUE(AlertShown("Focus Scale Error"));
             EXPECT_FALSE(s.gatheringDistanceStops());
         }},
        {"$:12", [](VLXInterface& s, MainWindowModel&) { EXPECT_EQ(s.focusScale().Count(), 0) << "too few fields"; }},
    };
    // SCOPED_TRACE puts the line into the message of any check that fails.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        session->SpontaneousResponseHandler(c.line);
        c.check(*session, view);
    }
}

TEST_F(Lines, ForwardedLinesStillMoveTheSlidersWhenShared) {
    ConnectToLens();
    std::vector<std::string> forwarded;
    // Forwarding sends every spontaneous line to the callback.
    session->setResponseHandlerForwarding([&](const std::string& line) { forwarded.push_back(line); });

    // Without sharing the other window takes everything.
    session->SpontaneousResponseHandler("%:100\r\n");
    // Without sharing, forwarded lines are not handled here, so the slider stays where it was.
    EXPECT_NE(view.focusSlider.value, 0x100);

    session->setShareSpontaneousReplies(true);
    // With sharing, focus and aperture lines also move the local sliders. Stop errors, lens errors
    // and DONE:LA only go to the other window.
    for (const char* line : {"%:200", "&:6", "$:ERR25", "ERR21", "DONE:LA"}) session->SpontaneousResponseHandler(line);
    EXPECT_EQ(forwarded, (std::vector<std::string>{"%:100\r\n", "%:200", "&:6", "$:ERR25", "ERR21", "DONE:LA"}));
    EXPECT_EQ(view.focusSlider.value, 0x200);
    EXPECT_EQ(view.apertureSlider.value, 3);
    EXPECT_FALSE(AlertShown("Focus Scale Error")) << "distance stops belong to the other window";
    EXPECT_FALSE(session->lensError());
    EXPECT_TRUE(session->needToLearnStops()) << "DONE:LA is not handled here while forwarding";

    session->cancelResponseHandlerForwarding();
    session->SpontaneousResponseHandler("%:300");
    // After forwarding is cancelled, nothing more reaches the callback (still 6) and the line is
    // handled here again.
    EXPECT_EQ(forwarded.size(), 6u);
    EXPECT_EQ(view.focusSlider.value, 0x300);
}

TEST_F(Lines, BannersReidentifyTheUnitUnlessTheEngineCausedThem) {
    ConnectToLens();
    // While this flag is set, a banner line does not start unit detection.
    session->setIgnoreSponteousBootloaderDetection(true);
    session->SpontaneousResponseHandler("Vorlix Lens Library v2.05.1");
    EXPECT_FALSE(session->inFinalUnitDetection());

    session->setIgnoreSponteousBootloaderDetection(false);
    session->SpontaneousResponseHandler("Vorlix Lens Library v2.05.1");
    // Without the flag, a banner starts final unit detection and drops the lens until detection
    // has settled.
    EXPECT_TRUE(session->inFinalUnitDetection());
    EXPECT_FALSE(session->lensConnected());
    ASSERT_TRUE(RunUntil([&] { return Settled() && session->lensPollEnabled(); }));
    EXPECT_TRUE(session->lensConnected());
}

TEST_F(Lines, DistanceStopsOutsideARunAreCollectedUpToAHundred) {
    ConnectToLens({"--lens", "none"}, false);
    EXPECT_EQ(view.lensStatus.text, "No Lens Present.");
    EXPECT_EQ(view.title, "VLX Device Interface - ( SN:VL5-20417 , No Lens )");
    EXPECT_FALSE(view.focusSlider.enabled);
    // 105 stop lines collected outside a learning run stop at kMaxStops; the "$:DONE" after them
    // neither clears nor adds any.
    for (int i = 0; i < 105; ++i) session->SpontaneousResponseHandler("$:10:20:30");
    EXPECT_EQ(session->focusScale().Count(), FocusScale::kMaxStops);
    session->SpontaneousResponseHandler("$:DONE");
    EXPECT_EQ(session->focusScale().Count(), FocusScale::kMaxStops);
}

TEST_F(Lines, LinkQualityDrivesTheSignalGraph) {
    ConnectToLens();
    // Quality maps to graph level: 100 gives 6, 0 gives 1, 59 gives 3; the icon and the fourth
    // blank stay visible throughout.
    for (const auto& [quality, level] : std::vector<std::pair<int, int>>{{100, 6}, {0, 1}, {59, 3}}) {
        session->ReadLinkQualityHandler(quality);
        EXPECT_TRUE(view.bluetoothIcon.visible);
        EXPECT_TRUE(view.signalBlank4.visible);
        EXPECT_EQ(view.signalLevel.value, level) << quality;
    }
    // kNoLinkQuality hides the icon and the graph without reporting lost communications.
    session->ReadLinkQualityHandler(kNoLinkQuality);
    EXPECT_FALSE(view.bluetoothIcon.visible);
    EXPECT_FALSE(view.signalLevel.visible);
    EXPECT_FALSE(session->showingCommsLost());

    // A lost Bluetooth link shows as lost communications at the next poll.
    session->ReadLinkQualityHandler(kBluetoothLinkLost);
    EXPECT_FALSE(view.bluetoothIcon.visible);
    ASSERT_TRUE(RunUntil([&] { return session->showingCommsLost(); }, 3s));
    EXPECT_EQ(view.detectedUnit.text, "Lost Communications with Device! Polling...");
}

TEST_F(Lines, ZoomAndApertureReadings) {
    ConnectToLens();
    int changes = 0;
    // Counts the change notices the view receives.
    view.changed = [&] { ++changes; };

    session->DoUpdateZoomAndApertures("f40,150,f320", "70mm");
    EXPECT_EQ(view.currentZoom.text, "70mm");
    // The aperture range gets at most 100 slider steps, 101 tick marks and 99 labels between the
    // two ends.
    EXPECT_EQ(view.apertureSlider.maximum, 100) << "at most 100 steps";
    EXPECT_EQ(view.apertureSlider.tickMarks, 101);
    EXPECT_EQ(view.maxAperture.text, "4.0");
    EXPECT_EQ(view.minAperture.text, "32.0");
    ASSERT_EQ(view.apertureLabels.size(), 99u);
    EXPECT_EQ(view.apertureLabels[7].text, "8.0") << "step 8 is two stops down from f/4";

    // The same reading again changes nothing, even after the labels were
    // edited by hand.
    view.apertureLabels.clear();
    // An identical reading rebuilds nothing, so the labels cleared by hand stay empty.
    session->DoUpdateZoomAndApertures("f40,150,f320", "70mm");
    EXPECT_TRUE(view.apertureLabels.empty());

    // A zoom of "-" clears the zoom text.
    session->DoUpdateZoomAndApertures("f40,150,f320", "-");
    EXPECT_TRUE(view.currentZoom.text.empty());

    // A zoom of "0" means the lens went away: the lens is detected again.
    session->DoUpdateZoomAndApertures("f40,150,f320", "0");
    EXPECT_TRUE(session->detectingLens());
    ASSERT_TRUE(RunUntil([&] { return !session->detectingLens() && session->lensPollEnabled(); }));
    // After detecting the lens again, the zoom shown is the simulator lens's 24mm.
    EXPECT_EQ(view.currentZoom.text, "24mm");
    EXPECT_GT(changes, 0) << "the window is told about changes made from the main loop";
}

}  // namespace
}  // namespace vlx::test
