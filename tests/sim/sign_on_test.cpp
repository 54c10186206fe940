// Sign-ons, banners and identity replies of every unit kind and start state,
// over the pseudo-terminal, as the host's detection and identification read
// them.
#include "support/SimHarness.h"

#include <gtest/gtest.h>

namespace vlxsim::test {
namespace {

// Like the other holders, but opens the pty at a chosen speed; 115200 is the speed the simulator
// answers at without --baud, as LineSpeed shows.
struct PtySim {
    explicit PtySim(std::vector<std::string> arguments, int baud = 115200) : process(arguments) {
        client = OpenPty(process.PtyPath(), baud);
        if (!client) ADD_FAILURE() << "cannot open " << process.PtyPath();
    }
    SimProcess process;
    std::unique_ptr<Client> client;
};

struct SignOnCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* signOn;         // reply to "\rvs"
    const char* afterBl;        // what "\rbl" prints
    const char* signOnAfterBl;  // reply to "\rvs" afterwards
    // The reply to routeesc,0: OK unless set, and "?" for the legacy-only unit.
    const char* routeEscape = "OK";
};

class SignOn : public ::testing::TestWithParam<SignOnCase> {};

TEST_P(SignOn, AnswersVersionQueryAndBootloaderStart) {
    const SignOnCase& c = GetParam();
    PtySim sim(c.arguments);
    ASSERT_TRUE(sim.client);
    EXPECT_EQ(sim.client->Ask("\rrouteesc,0\r"), c.routeEscape);
    // rm 0,1 puts this console in the quiet mode the Console test checks, with no echo or prompt,
    // so Ask reads bare replies.
    EXPECT_EQ(sim.client->Ask("\rrm 0,1\r"), "OK");
    EXPECT_EQ(sim.client->Ask("\rvs\r"), c.signOn);
    sim.client->Clear();
    // bl is written raw because its output differs by case: a banner with a prompt, a message, or
    // "?" where the library does not know it.
    sim.client->Write("\rbl\r");
    EXPECT_TRUE(sim.client->WaitFor(c.afterBl)) << sim.client->Received();
    // The second sign-on shows where bl left the unit: the library where it started one, the
    // bootloader when no library is found.
    EXPECT_EQ(sim.client->Ask("\rvs\r"), c.signOnAfterBl);
}

// The versions follow "v" in the sign-on: --library-version 3.10.2 gives s:V1v3.10.2 and
// --bootloader-version 61 gives s:VEv61.
INSTANTIATE_TEST_SUITE_P(
    UnitsAndStates, SignOn,
    ::testing::Values(
        // A running library does not know "bl".
        SignOnCase{"NewLibrary", {}, "s:V1v2.05.1", "?\r\n", "s:V1v2.05.1"},
        SignOnCase{"NewBootloader", {"--state", "bootloader"}, "s:VEv55", "Vorlix Lens\r\n>", "s:V1v2.05.1"},
        SignOnCase{"NewNoLibrary", {"--state", "no-library"}, "s:VEv55", "No library found\r\n", "s:VEv55"},
        SignOnCase{"LegacyLibrary", {"--unit", "legacy"}, "s:C2v30", "?\r\n", "s:C2v30"},
        SignOnCase{"LegacyCB", {"--unit", "legacy", "--legacy-sign-on", "CB"}, "s:CBv30", "?\r\n", "s:CBv30"},
        SignOnCase{"LegacyBootloader",
                   {"--unit", "legacy", "--state", "bootloader"},
                   "s:VEv12",
                   "Canon ZR-904 Library v30a\r\n>",
                   "s:C2v30"},
        SignOnCase{"LegacyOnly", {"--unit", "legacy-only"}, "ZR-904 Lens Adapter", "?\r\n", "ZR-904 Lens Adapter", "?"},
        SignOnCase{"CustomVersions",
                   {"--library-version", "3.10.2", "--bootloader-version", "61", "--state", "bootloader"},
                   "s:VEv61",
                   "Vorlix Lens\r\n>",
                   "s:V1v3.10.2"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SignOn, EnterBootloaderPrintsBannerOfEachPlatform) {
    for (const auto& [unit, banner, signOn] : {std::tuple{"new", "Vorlix Engineering Bootloader\r\n>", "s:VEv55"},
                                               std::tuple{"legacy", "In bootloader\r\n>", "s:VEv12"}}) {
        PtySim sim({"--unit", unit});
        ASSERT_TRUE(sim.client);
        // Several carriage returns end any partial input before ex.
        sim.client->Write("\r\r\rex\r");
        EXPECT_TRUE(sim.client->WaitFor(banner)) << unit << ": " << sim.client->Received();
        EXPECT_EQ(sim.client->Ask("\rvs\r"), signOn);
    }
}

TEST(Identity, RepliesWithDefaultsAndOverrides) {
    PtySim defaults({});
    ASSERT_TRUE(defaults.client);
    EXPECT_EQ(defaults.client->Ask("bv\r"), "55");
    EXPECT_EQ(defaults.client->Ask("hv\r"), "5.1");
    EXPECT_EQ(defaults.client->Ask("sn 1\r"), "VL5-20417");
    EXPECT_EQ(defaults.client->Ask("\r\rlv 1\r"), "Vorlix Lens Library v2.05.1");
    EXPECT_EQ(defaults.client->Ask("qp\r"), "0");
    // *qp answers like qp on the new unit; the legacy unit below answers "?".
    EXPECT_EQ(defaults.client->Ask("*qp\r"), "0");
    EXPECT_EQ(defaults.client->Ask("nonsense\r"), "?");

    PtySim custom(
        {"--unit", "legacy", "--serial", "AB-1", "--hardware", "7", "--library-name", "Lib x9", "--console", "3"});
    ASSERT_TRUE(custom.client);
    EXPECT_EQ(custom.client->Ask("sn 1\r"), "AB-1");
    EXPECT_EQ(custom.client->Ask("hv\r"), "7");
    EXPECT_EQ(custom.client->Ask("\r\rlv 1\r"), "Lib x9");
    EXPECT_EQ(custom.client->Ask("qp\r"), "3");
    // bv gives the legacy bootloader version, matching its s:VEv12 sign-on.
    EXPECT_EQ(custom.client->Ask("bv\r"), "12");
    // The legacy unit has no configuration set.
    EXPECT_EQ(custom.client->Ask("*qp\r"), "?");
}

TEST(Console, SplitsJoinedCommandsAndPromptsAndEchoesOnlyWhenVerbose) {
    PtySim sim({});
    ASSERT_TRUE(sim.client);
    // Empty lines are ignored and commands are split at each CR; the trailing bare LFs produce no
    // reply, as the drain below shows.
    sim.client->Write("\r\r\rrm 0,1\rvs\r\n\n");
    EXPECT_TRUE(sim.client->WaitFor("OK\r\ns:V1v2.05.1\r\n"));
    sim.client->Drain(150ms);
    EXPECT_EQ(sim.client->Received(), "OK\r\ns:V1v2.05.1\r\n") << "no prompt in quiet mode";
    // Verbose: every command is echoed and every reply ends with the prompt;
    // another console's mode does not change this one's.
    for (const auto& [command, reply] :
         {std::pair{"rm 1,1\r", "OK\r\n>"}, std::pair{"vs\r", "vs\r\ns:V1v2.05.1\r\n>"},
          std::pair{"rm 0,1,2\r", "rm 0,1,2\r\nOK\r\n>"}, std::pair{"rm 2,1\r", "rm 2,1\r\nERR1\r\n>"}}) {
        // rm 1,1 switches this console to verbose: its own reply has a prompt but no echo, and
        // later commands are echoed; rm 0,1,2 leaves it verbose, and rm 2,1 is refused with ERR1.
        sim.client->Clear();
        sim.client->Write(command);
        EXPECT_TRUE(sim.client->WaitFor(reply)) << command << " gave " << sim.client->Received();
    }
}

TEST(Routing, ReachesTovaroApplicationAndBootloaderBehindItsPort) {
    PtySim sim({"--tovaro-port", "1"});
    ASSERT_TRUE(sim.client);
    // Nothing answers behind port 0.
    sim.client->Write("\rrt0\r");
    // Routed to port 0, where nothing answers, so sp0 and vs get no reply within 300 ms;
    // routeesc,0 still reaches the unit.
    EXPECT_EQ(sim.client->Ask("\rsp0\rvs\r", 300ms), "");
    EXPECT_EQ(sim.client->Ask("\rrouteesc,0\r"), "OK");

    // The extra carriage returns are sent before Clear, so any replies to them are discarded.
    sim.client->Write("\rrt1\r\r\r");
    sim.client->Clear();
    sim.client->Write("\rsp0\rvs\r");
    EXPECT_TRUE(sim.client->WaitFor("s:TCv1.4\r\n"));
    EXPECT_EQ(sim.client->Ask("lv\r"), "Tovaro Focus Library v1.4");
    EXPECT_EQ(sim.client->Ask("sp1\r"), "OK");
    // ex on the routed device enters its bootloader, which has its own sign-on and answers lv with
    // an error.
    sim.client->Write("\rex\r");
    EXPECT_EQ(sim.client->Ask("vs\r"), "s:TBv2.0");
    EXPECT_EQ(sim.client->Ask("lv\r").rfind("ERR", 0), 0u);
    EXPECT_EQ(sim.client->Ask("\rrouteesc,0\r"), "OK");
    // Back to the unit itself.
    EXPECT_EQ(sim.client->Ask("\rvs\r"), "s:V1v2.05.1");
}

TEST(Routing, UnitWithoutRoutingAnswersQuestionMark) {
    PtySim sim({"--no-routing"});
    ASSERT_TRUE(sim.client);
    // With --no-routing, both routing commands are unknown.
    EXPECT_EQ(sim.client->Ask("\rrouteesc,0\r"), "?");
    EXPECT_EQ(sim.client->Ask("\rrt0\r"), "?");
}

TEST(Faults, AnswersVersionQueryOnlyAtTheNthTry) {
    PtySim sim({"--answer-vs-at", "3"});
    ASSERT_TRUE(sim.client);
    // The first two vs get no reply, so Ask times out empty; from the third on, vs is answered
    // every time.
    EXPECT_EQ(sim.client->Ask("\rvs\r", 300ms), "");
    EXPECT_EQ(sim.client->Ask("\rvs\r", 300ms), "");
    EXPECT_EQ(sim.client->Ask("\rvs\r"), "s:V1v2.05.1");
    EXPECT_EQ(sim.client->Ask("\rvs\r"), "s:V1v2.05.1");
}

TEST(Faults, SilentAfterNCommands) {
    PtySim sim({"--silent-after", "2"});
    ASSERT_TRUE(sim.client);
    EXPECT_EQ(sim.client->Ask("\rvs\r"), "s:V1v2.05.1");
    EXPECT_EQ(sim.client->Ask("hv\r"), "5.1");
    // After two answered commands, the unit answers nothing at all.
    EXPECT_EQ(sim.client->Ask("\rvs\r", 300ms), "");
}

TEST(Faults, SilentFromTheNthCommandWithAPrefix) {
    // Only commands starting with hv are counted; from the second one on, every reply stops, vs
    // included.
    PtySim sim({"--silent-from", "2,hv"});
    ASSERT_TRUE(sim.client);
    EXPECT_EQ(sim.client->Ask("hv\r"), "5.1");
    EXPECT_EQ(sim.client->Ask("\rvs\r"), "s:V1v2.05.1") << "other commands do not count";
    EXPECT_EQ(sim.client->Ask("hv\r", 300ms), "");
    EXPECT_EQ(sim.client->Ask("\rvs\r", 300ms), "");
}

TEST(LineSpeed, AnswersOnlyAtTheConfiguredSpeed) {
    // A client at 9600 against a simulator at its default speed gets no sign-on.
    PtySim wrong({}, 9600);
    ASSERT_TRUE(wrong.client);
    wrong.client->Write("\rvs\r");
    wrong.client->Drain(300ms);
    EXPECT_EQ(wrong.client->Received().find("s:"), std::string::npos) << wrong.client->Received();

    PtySim slow({"--baud", "9600"}, 9600);
    ASSERT_TRUE(slow.client);
    EXPECT_EQ(slow.client->Ask("\rvs\r"), "s:V1v2.05.1");
}

TEST(LineSpeed, SpeedChangeFromTheBootloaderMovesTheConsole) {
    PtySim sim({"--state", "bootloader"});
    ASSERT_TRUE(sim.client);
    // br1234 is refused with ERR6; br with a second argument sets another console's speed.
    EXPECT_EQ(sim.client->Ask("\rbr1234\r"), "ERR6");
    EXPECT_EQ(sim.client->Ask("\rbr576,1\r"), "OK");
    EXPECT_EQ(sim.client->Ask("\rvs\r"), "s:VEv55") << "another console's speed changes nothing here";
    // br96 changes this console: its OK still comes at the old speed, and afterwards the unit
    // listens at 9600 while this client stays at 115200.
    EXPECT_EQ(sim.client->Ask("\rbr96\r"), "OK");
    EXPECT_EQ(sim.client->Ask("\rvs\r", 300ms), "") << "still at 115200 on the host side";
    auto slow = OpenPty(sim.process.PtyPath(), 9600);
    ASSERT_TRUE(slow);
    // A second client at 9600 on the same pty; the extra carriage returns first end any partial
    // line.
    EXPECT_EQ(slow->Ask("\r\r\r\rvs\r"), "s:VEv55");
}

TEST(Pty, MakesSymbolicLinkAndExitsCleanlyOnSignal) {
    const std::string link = TempPath("link");
    // --link places a symbolic link to the pty at the given path, which is opened here instead of
    // PtyPath.
    SimProcess process({"--link", link});
    ASSERT_FALSE(process.PtyPath().empty());
    auto client = OpenPty(link);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Ask("\rvs\r"), "s:V1v2.05.1");
    // Stop signals the process, which must exit with status 0 and remove its link.
    EXPECT_EQ(process.Stop(), 0);
    EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link is removed at exit";
}

TEST(Transcript, RecordsWhatTheHostSentAndTheRepliesInOrder) {
    const std::string path = TempPath("transcript");
    // Any leftover file is removed so the searches below see only this run.
    unlink(path.c_str());
    {
        PtySim sim({"--transcript", path});
        ASSERT_TRUE(sim.client);
        EXPECT_EQ(sim.client->Ask("\rrm 0,1\r"), "OK");
        EXPECT_EQ(sim.client->Ask("\rvs\r"), "s:V1v2.05.1");
    }
    const std::string text = ReadFile(path);
    // The transcript marks host data with "<<" and replies with ">>", writing CR and LF as \r and
    // \n escapes.
    const auto sentMode = text.find(" << \\rrm 0,1\\r\n");
    const auto ok = text.find(" >> OK\\r\\n\n");
    const auto sentVs = text.find(" << \\rvs\\r\n");
    const auto signOn = text.find(" >> s:V1v2.05.1\\r\\n\n");
    ASSERT_NE(sentMode, std::string::npos) << text;
    ASSERT_NE(signOn, std::string::npos) << text;
    // The order of the four entries shows that sends and replies are recorded as they happened.
    EXPECT_LT(sentMode, ok);
    EXPECT_LT(ok, sentVs);
    EXPECT_LT(sentVs, signOn);
    unlink(path.c_str());
}

}  // namespace
}  // namespace vlxsim::test
