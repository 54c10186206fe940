// The controller's unsolicited lines and what each changes in the session
// and the main window, on a connected session with an identified lens.
#include "SessionFixture.h"

namespace vlx::test {
namespace {

class Lines : public SessionFixture {};

struct LineCase {
    const char* line;
    std::function<void(VLXInterface&, MainWindowModel&)> check;
};

TEST_F(Lines, EachKindChangesTheModel) {
    ConnectToLens();
    const std::vector<LineCase> cases = {
        {"%:3FFF\r\n",
         [](VLXInterface& s, MainWindowModel& v) {
             EXPECT_EQ(v.focusSlider.value, 16383);
             EXPECT_EQ(s.lastFocusValue(), 16383);
         }},
        {"&:?",
         [](VLXInterface& s, MainWindowModel& v) {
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
         [](VLXInterface& s, MainWindowModel&) {
             EXPECT_FALSE(s.needToLearnStops());
             EXPECT_FALSE(s.inLearnFocusStops());
             EXPECT_EQ(s.lastFocusValue(), -1);
             EXPECT_TRUE(s.lensPollEnabled());
         }},
        {"$:ERR26",
         [this](VLXInterface& s, MainWindowModel&) {
             EXPECT_TRUE(AlertShown("Focus Scale Error"));
             EXPECT_FALSE(s.gatheringDistanceStops());
         }},
        {"$:12", [](VLXInterface& s, MainWindowModel&) { EXPECT_EQ(s.focusScale().Count(), 0) << "too few fields"; }},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        session->SpontaneousResponseHandler(c.line);
        c.check(*session, view);
    }
}

TEST_F(Lines, ForwardedLinesStillMoveTheSlidersWhenShared) {
    ConnectToLens();
    std::vector<std::string> forwarded;
    session->setResponseHandlerForwarding([&](const std::string& line) { forwarded.push_back(line); });

    // Without sharing the other window takes everything.
    session->SpontaneousResponseHandler("%:100\r\n");
    EXPECT_NE(view.focusSlider.value, 0x100);

    session->setShareSpontaneousReplies(true);
    for (const char* line : {"%:200", "&:6", "$:ERR25", "ERR21", "DONE:LA"}) session->SpontaneousResponseHandler(line);
    EXPECT_EQ(forwarded, (std::vector<std::string>{"%:100\r\n", "%:200", "&:6", "$:ERR25", "ERR21", "DONE:LA"}));
    EXPECT_EQ(view.focusSlider.value, 0x200);
    EXPECT_EQ(view.apertureSlider.value, 3);
    EXPECT_FALSE(AlertShown("Focus Scale Error")) << "distance stops belong to the other window";
    EXPECT_FALSE(session->lensError());
    EXPECT_TRUE(session->needToLearnStops()) << "DONE:LA is not handled here while forwarding";

    session->cancelResponseHandlerForwarding();
    session->SpontaneousResponseHandler("%:300");
    EXPECT_EQ(forwarded.size(), 6u);
    EXPECT_EQ(view.focusSlider.value, 0x300);
}

TEST_F(Lines, BannersReidentifyTheUnitUnlessTheEngineCausedThem) {
    ConnectToLens();
    session->setIgnoreSponteousBootloaderDetection(true);
    session->SpontaneousResponseHandler("Vorlix Lens Library v2.05.1");
    EXPECT_FALSE(session->inFinalUnitDetection());

    session->setIgnoreSponteousBootloaderDetection(false);
    session->SpontaneousResponseHandler("Vorlix Lens Library v2.05.1");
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
    for (int i = 0; i < 105; ++i) session->SpontaneousResponseHandler("$:10:20:30");
    EXPECT_EQ(session->focusScale().Count(), FocusScale::kMaxStops);
    session->SpontaneousResponseHandler("$:DONE");
    EXPECT_EQ(session->focusScale().Count(), FocusScale::kMaxStops);
}

}  // namespace
}  // namespace vlx::test
