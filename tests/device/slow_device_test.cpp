// A slow controller (every reply late) and the main thread: what the user
// does in the main window goes out in the order it was done, from the
// session's dialogue queue, while the main loop keeps turning.
#include "SessionFixture.h"

#include <cstdio>

namespace vlx::test {
namespace {

class SlowDevice : public SessionFixture {
protected:
    void TearDown() override {
        SessionFixture::TearDown();
        if (!transcript.empty()) std::remove(transcript.c_str());
    }
    // The needles appear in the simulator's input in this order.
    ::testing::AssertionResult SentInOrder(const std::vector<std::string>& needles) const {
        const std::string sent = ReceivedBySim(transcript);
        std::size_t at = 0;
        for (const std::string& needle : needles) {
            const auto found = sent.find(needle, at);
            if (found == std::string::npos)
                return ::testing::AssertionFailure() << "\"" << needle << "\" not sent after offset " << at << " in\n"
                                                     << sent.substr(at);
            at = found + needle.size();
        }
        return ::testing::AssertionSuccess();
    }

    std::string transcript;
};

TEST_F(SlowDevice, ActionsGoOutInOrderWithoutHoldingTheMainThread) {
    transcript = vlxsim::test::TempPath("slow-device-transcript.txt");
    std::remove(transcript.c_str());
    ConnectToLens({"--reply-delay", "150", "--lens", "50", "--transcript", transcript});
    EXPECT_EQ(session->serialComms().mainThreadExchanges(), 0u) << "search and lens detection";

    // In quick succession, as from the window. The first focus move learns
    // the focus stops and the first aperture move initialises the aperture;
    // each reply comes 150 ms late.
    session->SetFocus(8000, true);
    session->SetAperture(4, true);
    session->setPort0(1);
    session->SetMasterMode(true);
    session->InitializeAperture();
    // The calls returned with their exchanges queued, not done.
    EXPECT_TRUE(view.working);
    EXPECT_GT(session->pendingExchanges(), 0);
    ASSERT_TRUE(RunUntil([&] { return session->pendingExchanges() == 0 && !session->needToLearnStops(); }, 30s));
    EXPECT_FALSE(view.working);
    ASSERT_TRUE(RunUntil([&] { return session->lastFocusValue() == 8000 && view.port_ra0_status.text == "High"; }));
    // Learning ended: the new range is read (again while the lens answers
    // other lines first), then the move goes out again.
    const std::vector<std::string> expected = {"\\rla0\\r", "eh1f40,",   "in\\r", "ma4\\r",   "sg0,1\\r",
                                               "\\rgs\\r",  "\\rmm1\\r", "in\\r", "\\rfp\\r", "eh1f40,"};
    RunUntil([&] { return SentInOrder(expected) && session->pendingExchanges() == 0; }, 15s);
    EXPECT_TRUE(SentInOrder(expected));

    // A focus scale run, with the idle wait and range query at its end.
    session->LearnDistanceStops();
    EXPECT_TRUE(session->gatheringDistanceStops());
    ASSERT_TRUE(RunUntil([&] { return !session->gatheringDistanceStops(); }, 60s));
    EXPECT_EQ(view.distanceLabels.back().text, "∞");
    EXPECT_EQ(session->focusRange().rfind("fmin:", 0), 0u) << session->focusRange();

    EXPECT_EQ(session->serialComms().mainThreadExchanges(), 0u);
}

TEST_F(SlowDevice, ALensEventDuringAnExchangeIsHandledAfterIt) {
    // Stops learned again (DONE:LA) while a port change waits for its reply:
    // the range is read after the port's exchange, never inside it.
    transcript = vlxsim::test::TempPath("slow-device-order.txt");
    std::remove(transcript.c_str());
    ConnectToLens({"--reply-delay", "150", "--transcript", transcript});
    session->setPort1(2);
    session->SpontaneousResponseHandler("DONE:LA");
    ASSERT_TRUE(RunUntil([&] { return session->pendingExchanges() == 0; }, 10s));
    EXPECT_TRUE(SentInOrder({"sg1,2\\r", "\\rgs\\r", "\\rfp\\r"}));
    EXPECT_FALSE(session->focusRange().empty());
    EXPECT_EQ(session->serialComms().mainThreadExchanges(), 0u);
}

}  // namespace
}  // namespace vlx::test
