// Commands and replies against a peer on a real pseudo-terminal.
#include "support/EngineFixture.h"

#include <thread>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using test::EngineFixture;
using Lines = std::vector<std::string>;

// Fixture for the tests below that take no parameters.
class Commands : public EngineFixture {};

TEST_F(Commands, CommandIsOneLineEndedByCRAndTheReplyIsCollected) {
    peer.SetResponder(test::EchoOKResponder);
    Open();
    // The engine ends the command with a CR, as Received shows, and returns the first reply line.
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("\rvs", 1000), "s:V1.2.3.4");
    EXPECT_EQ(peer.Received(), "\rvs\r");
    // The text, with its embedded CR, goes out as one write ended by a single CR. The reply list
    // holds only this send's two lines, so the earlier "s:" line was cleared.
    comms->SendCommandWithTimeoutLookingForResponse("\rsp0\rvs", 1000, "s:");
    EXPECT_EQ(comms->getAllResponses(), (Lines{"OK", "s:V1.2.3.4"}));
    EXPECT_EQ(peer.Received(), "\rvs\r\rsp0\rvs\r");
}

struct TargetCase {
    const char* name;
    std::string reply;
    std::string target;
    bool endsAtReply;  // the receive ends at once instead of running out its time
};

// gtest prints a parameter through PrintTo, so a failure names its case.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class TargetMatching : public EngineFixture, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetMatching, EndsTheReceiveOnlyOnAMatch) {
    const TargetCase& c = GetParam();
    peer.SetResponder([&](const std::string&) { return c.reply; });
    Open();
    const auto start = Clock::now();
    // A 3000 ms limit: a match must end the send in under 600 ms, and no match must wait out
    // nearly all of it.
    comms->SendCommandWithTimeoutLookingForResponse("q", 3000, c.target);
    const auto elapsed = MsSince(start);
    if (c.endsAtReply) {
        EXPECT_LT(elapsed, 600) << c.name;
    } else {
        // Without a match the send waits out its own time-out.
        EXPECT_GE(elapsed, 2950) << c.name;
        EXPECT_LT(elapsed, 4500) << c.name;
    }
}

// A target holds alternatives separated by '/', each matched at the start of a line: "DONE 3"
// matches DONE, but "NOT OK" does not match OK. A "<partials>" alternative lets ERR match
// mid-line. An empty alternative matches nothing, an empty target takes the first line, and a
// prompt without a line end still matches.
INSTANTIATE_TEST_SUITE_P(Cases, TargetMatching,
                         ::testing::Values(TargetCase{"PrefixSecondAlternative", "INFO\r\nDONE 3\r\n", "OK/DONE", true},
                                           TargetCase{"PrefixNotInMiddle", "NOT OK\r\n", "OK", false},
                                           TargetCase{"PartialInMiddle", "abc ERR21 x\r\n", "<partials>/ERR", true},
                                           TargetCase{"EmptyAlternativeMatchesNothing", "X\r\n", "OK/", false},
                                           TargetCase{"EmptyTargetTakesFirstLine", "FIRST\r\nSECOND\r\n", "", true},
                                           TargetCase{"PromptLineMatches", "OK>", "OK", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Commands, MultiLineReplyIsCollectedUntilTheTarget) {
    peer.SetResponder([&](const std::string&) {
        // The second part comes 100 ms after the first, so END arrives in a separate read.
        peer.SendAfter(100ms, "C\r\nEND\r\n");
        return std::string("A\r\nB\r\n");
    });
    Open();
    const auto start = Clock::now();
    auto lines = comms->newSendCommandWithMultiLineResponseWithTimeoutLookingForResponse("list", 3000, "END");
    // Under 700 ms shows it ended at END, not at the 3000 ms limit.
    EXPECT_LT(MsSince(start), 700);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (Lines{"A", "B", "C", "END"}));
}

TEST_F(Commands, MultiLineTimeRunsFromTheLastLine) {
    peer.SetResponder([&](const std::string&) {
        peer.SendAfter(600ms, "two\r\n");
        peer.SendAfter(1200ms, "three\r\n");
        return std::string("one\r\n");
    });
    Open();
    // Lines 600 ms apart stay within the 1000 ms receive time of each line.
    auto lines = comms->newSendCommandWithMultiLineResponseWithTimeout("dump", 5000);
    ASSERT_TRUE(lines.has_value());
    // The gaps are 600 ms each, 1200 ms overall.
    EXPECT_EQ(*lines, (Lines{"one", "two", "three"}));
}

TEST_F(Commands, UseTimeoutSendWaitsItsOwnTimeForTheFirstLine) {
    peer.SetResponder([&](const std::string&) {
        peer.SendAfter(1300ms, "LATE\r\n");  // later than the 1000 ms default receive time
        return std::string("x");             // starts a receive with an unfinished line
    });
    Open();
    // Here 2500 ms also governs the wait for the first line, as ResponseTime shows, and the
    // unfinished "x" is joined with the late line.
    comms->SendCommandWithTimeout("slow", 2500, true, false, std::nullopt);
    EXPECT_EQ(comms->ResponseTime(), 2500u);
    EXPECT_EQ(comms->getAllResponses(), Lines{"xLATE"});
}

struct TimeoutCase {
    const char* name;
    bool network;
    std::uint64_t timeout;
    long long atLeast;
    long long below;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }

class SendTimeouts : public EngineFixture, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SendTimeouts, NoReplyGivesEmptyTextAfterTheTimeout) {
    const TimeoutCase& c = GetParam();
    // The flag picks a network link; either way the peer never answers.
    Open(c.network);  // the peer never answers
    const auto start = Clock::now();
    // Empty text after the time-out. A network link waits 2000 ms longer, so 300 ms becomes 2300
    // ms, checked as 2295 to 2900. A zero time-out returns within 100 ms.
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("nothing", c.timeout), "");
    const auto elapsed = MsSince(start);
    EXPECT_GE(elapsed, c.atLeast);
    EXPECT_LT(elapsed, c.below);
    // The command is still sent.
    EXPECT_TRUE(peer.WaitForReceived("nothing\r", 1s));
}

INSTANTIATE_TEST_SUITE_P(Cases, SendTimeouts,
                         ::testing::Values(TimeoutCase{"Serial", false, 300, 295, 900},
                                           TimeoutCase{"NetworkAdds2000", true, 300, 2295, 2900},
                                           TimeoutCase{"ZeroDoesNotWait", false, 0, 0, 100},
                                           TimeoutCase{"ZeroDoesNotWaitOnNetwork", true, 0, 0, 100}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Commands, NothingIsSentWithoutALink) {
    // Without Open there is no link: the sends return within 50 ms and leave the reply list as it
    // was, and both waits fail.
    comms->addToResponses("old");
    const auto start = Clock::now();
    comms->SendCommand("vs");
    comms->SendCommandWithNoResponse("vs");
    EXPECT_LT(MsSince(start), 50);
    EXPECT_EQ(comms->getAllResponses(), Lines{"old"});
    EXPECT_FALSE(comms->WaitForResponse("OK", 1000));
    EXPECT_FALSE(comms->WaitForResponses({"OK"}, 1000));
}

TEST_F(Commands, LostLinkSendsOnlyWhenForced) {
    Open();
    comms->SetPortLost();
    // After SetPortLost only the forced send reaches the peer.
    comms->SendCommandWithNoResponse("plain");
    comms->ForceSendCommandWithNoResponse("forced");
    EXPECT_TRUE(peer.WaitForReceived("forced\r", 1s));
    EXPECT_EQ(peer.Received(), "forced\r");
}

TEST_F(Commands, ClosingTheLinkEndsAWaitingSend) {
    Open();
    // Closes the port from another thread 150 ms into the send.
    std::thread closer([this] {
        std::this_thread::sleep_for(150ms);
        comms->closeSerialPort(comms->Port().fileDescriptor);
    });
    const auto start = Clock::now();
    comms->SendCommandWithTimeout("silence", 5000);
    // Well under the 5000 ms limit: closing the link ends the waiting send.
    EXPECT_LT(MsSince(start), 1000);
    closer.join();
    EXPECT_FALSE(comms->Port().isOpen);
    EXPECT_EQ(comms->Port().fileDescriptor.load(), kNoLink);
}

// ---- Waits ----

TEST_F(Commands, WaitForResponsesMatchesPrefixOrPart) {
    // "a" gets a line starting with DONE; any other command gets OK in the middle of a line.
    peer.SetResponder([](const std::string& line) {
        if (line == "a") return std::string("DONE now\r\n");
        return std::string("xx OK yy\r\n");
    });
    Open();
    comms->SendCommandWithTimeout("a", 0);
    EXPECT_TRUE(comms->WaitForResponses({"OK", "DONE"}, 1000));
    comms->SendCommandWithTimeout("b", 0);
    // "xx OK yy" does not start with OK, so the plain wait runs out, while the partial-match wait
    // below finds it.
    EXPECT_FALSE(comms->WaitForResponses({"OK"}, 300));
    comms->SendCommandWithTimeout("b", 0);
    EXPECT_TRUE(comms->WaitForResponsesWithPartialMatches({"OK"}, 1000));
}

TEST_F(Commands, WaitWithPendingSeesAPromptWithoutLineEnd) {
    Open();
    // The prompt has no line end, so it stays pending rather than becoming a line.
    peer.Send("Telnet Console\r\nLogin:");
    const auto start = Clock::now();
    EXPECT_TRUE(comms->WaitForResponsesWithPending({"Login:"}, 3000));
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(comms->Port().pendingString(), "Login:");
}

TEST_F(Commands, WaitWithPendingIgnoresOtherUnfinishedText) {
    Open();
    peer.Send("Password");
    // Pending text that matches no target does not end the wait.
    EXPECT_FALSE(comms->WaitForResponsesWithPending({"Login:"}, 300));
}

TEST_F(Commands, ReplyThatArrivedBeforeTheWaitCounts) {
    // An instant peer answers before the caller starts waiting.
    peer.SetResponder(test::EchoOKResponder);
    Open();
    comms->SendCommandWithTimeout("\rex", 0);
    ASSERT_TRUE(peer.WaitForReceived("\rex\r", 1s));
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    // An "OK" that has already arrived is found at once: under 500 ms of a 3000 ms wait.
    EXPECT_TRUE(comms->WaitForResponse("OK", 3000));
    EXPECT_LT(MsSince(start), 500);
    comms->SendCommandWithTimeout("vs", 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(comms->WaitForResponses({"s:"}, 3000));
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(Commands, ReplyFromBeforeTheLastWriteDoesNotCount) {
    Open();
    peer.Send("OK\r\n");  // unsolicited, before any command
    // Waits until the unsolicited line has been delivered, so it is in the list before the write.
    ASSERT_TRUE(ui.RunUntil([&] { return !delivered.empty(); }, 2s));
    comms->SendCommandWithNoResponse("quiet");  // the peer does not answer
    // Only replies after the last write count.
    EXPECT_FALSE(comms->WaitForResponse("OK", 300));
    EXPECT_FALSE(comms->WaitForResponses({"OK"}, 300));
}

TEST_F(Commands, WaitForResponseFirstLetsABusyReceiveFinish) {
    peer.SetResponder([&](const std::string&) {
        peer.SendAfter(400ms, "OK\r\n");
        return std::string("PART\r\n");
    });
    Open();
    // Sent without waiting; the receive keeps looking for "OK" after "PART".
    comms->SendCommandWithTimeoutLookingForResponse("slow", 0, "OK");
    ASSERT_TRUE(peer.WaitForReceived("slow\r", 1s));
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    EXPECT_TRUE(comms->WaitForResponse("OK", 100));  // its own time-out is shorter than the reply
    // At least 300 ms: the busy receive's "OK", due 400 ms after the send, had to arrive first.
    EXPECT_GE(MsSince(start), 300);
    // Both parts are kept, in order.
    EXPECT_EQ(comms->getAllResponses(), (Lines{"PART", "OK"}));
}

TEST_F(Commands, InResponsesFindsTextAnywhere) {
    peer.SetResponder([](const std::string&) { return std::string("v:abc ERR21 z\r\n"); });
    Open();
    comms->SendCommand("q");
    // Text anywhere in a line counts, not only at its start.
    EXPECT_TRUE(comms->InResponses("ERR21"));
    EXPECT_FALSE(comms->InResponses("ERR22"));
}

// ---- The bounded reply list ----

TEST_F(Commands, UnsolicitedFloodKeepsOnlyTheNewestReplies) {
    Open();
    comms->SendCommandWithNoResponse("poll");  // sent without clearing the list, as polls are
    std::string burst;
    // 20000 short lines, then 150 lines of 60000 bytes each plus a number.
    for (int i = 0; i < 20000; ++i) burst += "%:" + std::to_string(i) + ",1a2b\r\n";
    peer.Send(burst);
    const std::string longLine(60000, 'L');
    for (int i = 0; i < 150; ++i) peer.Send(longLine + std::to_string(i) + "\r\n");  // 9 MB of lines
    peer.Send("LAST\r\n");
    // Up to 20 s for the whole flood to be delivered.
    ASSERT_TRUE(ui.RunUntil([&] { return !delivered.empty() && delivered.back() == "LAST"; }, 20s));
    const Lines kept = comms->getAllResponses();
    std::size_t bytes = 0;
    for (const std::string& line : kept) bytes += line.size();
    EXPECT_LE(kept.size(), SerialComms::kMaxReplyLines);
    EXPECT_LE(bytes, SerialComms::kMaxReplyBytes);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), "LAST");
    // The second newest is the last long line, so trimming drops lines from the front.
    EXPECT_EQ(kept[kept.size() - 2], longLine + "149");  // the oldest went first
}

TEST_F(Commands, WaitSeesItsReplyThoughAFloodFollows) {
    peer.SetResponder([&](const std::string& line) {
        if (line != "go") return std::string();
        std::string flood = "MATCH 1\r\n";
        // 3 × kMaxReplyLines lines follow MATCH in one send, enough to push it out of the bounded
        // list.
        for (int i = 0; i < 3 * static_cast<int>(SerialComms::kMaxReplyLines); ++i)
            flood += "%:" + std::to_string(i) + "\r\n";
        peer.SendAfter(200ms, flood);
        return std::string();
    });
    Open();
    comms->SendCommandWithNoResponse("go");
    // The wait still reports MATCH although the flood pushes it out of the list. The same holds
    // for WaitForResponse below.
    EXPECT_TRUE(comms->WaitForResponses({"MATCH"}, 5000));
    comms->SendCommandWithNoResponse("go");
    EXPECT_TRUE(comms->WaitForResponse("MATCH", 5000));
}

}  // namespace
}  // namespace vlx
