// The attached lens: the lens queries, status polls, focus and aperture
// movement with their unsolicited lines, focus-stop learning, distance-stop
// streaming, the ports, and lens changes driven by a scenario file.
#include "support/SimHarness.h"

#include "util/TextHelpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vlxsim::test {
namespace {

// Same holder as in the diagnostics tests: a simulator process plus a pty client that may be null
// on failure.
struct LensSim {
    explicit LensSim(const std::vector<std::string>& arguments) : process(arguments) {
        client = OpenPty(process.PtyPath());
        if (!client) ADD_FAILURE() << "cannot open " << process.PtyPath();
    }
    SimProcess process;
    std::unique_ptr<Client> client;
};

// Complete lines received so far that begin with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline splits on LF only, so the CR of each CR LF pair is removed before the prefix test.
    for (std::string line; std::getline(stream, line, '\n');) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::string FocusCommand(int position) {
    char text[16];
    // The check digit is the XOR of the four hex nibbles: for 0x0100 it is 0^1^0^0 = 1, giving
    // "eh0100,1\r", and for 0x3fff it is 3^f^f^f = c.
    const int check = (position >> 12 & 15) ^ (position >> 8 & 15) ^ (position >> 4 & 15) ^ (position & 15);
    // For positions up to 0xffff the text takes at most 10 of the 16 bytes, including the
    // terminator.
    std::snprintf(text, sizeof text, "eh%04x,%x\r", position, check);
    return text;
}

// One lens preset and the exact reply expected to each lens query; name becomes the test's suffix.
struct QueryCase {
    const char* name;
    const char* lens;
    const char* present;
    const char* lensName;
    const char* zoom;
    const char* status;
    const char* focusRange;
};

class LensQueries : public ::testing::TestWithParam<QueryCase> {};

TEST_P(LensQueries, AnswerForThePreset) {
    const QueryCase& c = GetParam();
    LensSim sim({"--lens", c.lens});
    ASSERT_TRUE(sim.client);
    EXPECT_EQ(sim.client->Ask("lp\r"), c.present);
    EXPECT_EQ(sim.client->Ask("ln\r"), c.lensName);
    EXPECT_EQ(sim.client->Ask("dz\r"), c.zoom);
    EXPECT_EQ(sim.client->Ask("ls\r"), c.status);
    EXPECT_EQ(sim.client->Ask("lc\r"), c.status) << "the status poll gives the same line";
    // The leading carriage return ends any partial line before fp.
    EXPECT_EQ(sim.client->Ask("\rfp\r"), c.focusRange);
}

// Without a lens, the name, zoom and focus range queries give ERR3 and the status is "@:0"; the
// 75-300 preset answers "?" to ln.
INSTANTIATE_TEST_SUITE_P(Presets, LensQueries,
                         ::testing::Values(QueryCase{"Zoom", "24-70", "1", "EF24-70mm f/2.8L II USM", "24mm,70mm",
                                                     "@:24mm,f28,24,f220", "fmin:0 fmax:1195"},
                                           QueryCase{"Prime", "50", "1", "EF50mm f/1.4 USM", "50mm,50mm",
                                                     "@:50mm,f14,32,f220", "fmin:0 fmax:890"},
                                           QueryCase{"NoScale", "75-300", "1", "?", "75mm,300mm", "@:75mm,f40,24,f320",
                                                     "fmin:0 fmax:1560"},
                                           QueryCase{"NoLens", "none", "0", "ERR3", "ERR3", "@:0", "ERR3"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Focus, MovesOverTimeAfterLearningAndReportsEachStep) {
    LensSim sim({});
    ASSERT_TRUE(sim.client);
    // "#:0" from gs means no stops are learned; after learning, only the "#:" prefix is checked.
    EXPECT_EQ(sim.client->Ask("\rgs\r"), "#:0") << "stops not known yet";
    // A move asked for before the stops are known waits for the learning.
    sim.client->Write(FocusCommand(0x0100));
    // la0 is acknowledged at once; learning ends later with the unsolicited DONE:LA, and only then
    // does the waiting move run and report %:100.
    EXPECT_EQ(sim.client->Ask("\rla0\r"), "OK");
    ASSERT_TRUE(sim.client->WaitFor("DONE:LA\r\n"));
    ASSERT_TRUE(sim.client->WaitFor("%:100\r\n"));
    EXPECT_EQ(sim.client->Ask("\rgs\r").substr(0, 2), "#:");

    // Clearing first leaves only the "%:" lines of the next move in the buffer.
    sim.client->Clear();
    sim.client->Write(FocusCommand(0x3fff));
    ASSERT_TRUE(sim.client->WaitFor("%:3fff\r\n"));
    const auto lines = LinesStartingWith(sim.client->Received(), "%:");
    ASSERT_GE(lines.size(), 5u) << "a long move is reported on the way";
    // Starting at 0x100, where the previous move ended, each report must be strictly higher, so
    // the move runs one way without repeated positions.
    int previous = 0x100;
    for (const auto& line : lines) {
        const int position = static_cast<int>(vlx::ParseHexValue(line.substr(2)));
        EXPECT_GT(position, previous) << line;
        previous = position;
    }
    // The nibbles of 0x1234 XOR to 1^2^3^4 = 4, so check digit 5 is refused with ERR4.
    EXPECT_EQ(sim.client->Ask("eh1234,5\r"), "ERR4") << "wrong check digit";
}

TEST(Focus, ManualFocusRefusesLearningAndMoves) {
    LensSim sim({"--manual-focus"});
    ASSERT_TRUE(sim.client);
    // With --manual-focus, gs gives "#:20" without learning, and both learning and moves give
    // ERR2.
    EXPECT_EQ(sim.client->Ask("\rgs\r"), "#:20");
    EXPECT_EQ(sim.client->Ask("\rla0\r"), "ERR2");
    EXPECT_EQ(sim.client->Ask(FocusCommand(0x1234)), "ERR2");
}

TEST(Aperture, InitialisesThenMovesInEighthStops) {
    LensSim sim({});
    ASSERT_TRUE(sim.client);
    EXPECT_EQ(sim.client->Ask("ma4\r"), "ERR5") << "the aperture position is unknown";
    sim.client->Clear();
    sim.client->Write("in\r");
    // in replies OK and then reports the aperture position unsolicited.
    EXPECT_TRUE(sim.client->WaitFor("OK\r\n&:0\r\n"));
    sim.client->Clear();
    sim.client->Write("ma10\r");
    // The reported position is hexadecimal and is not the number sent: ma10 gives &:14.
    EXPECT_TRUE(sim.client->WaitFor("&:14\r\n"));
    sim.client->Clear();
    sim.client->Write("ma99\r");
    EXPECT_TRUE(sim.client->WaitFor("&:30\r\n")) << "clamped to the last of 24 steps";

    // Without spontaneous reports the movement goes unreported.
    EXPECT_EQ(sim.client->Ask("\rsr0\r"), "OK");
    sim.client->Clear();
    sim.client->Write("ma2\r");
    sim.client->Drain(300ms);
    // The buffer stays empty, so ma sends nothing besides the suppressed position line.
    EXPECT_EQ(sim.client->Received(), "");
}

TEST(Aperture, LegacyUnitAcknowledgesCommands) {
    LensSim sim({"--unit", "legacy"});
    ASSERT_TRUE(sim.client);
    // The legacy unit acknowledges in and ma with a plain OK, which Ask reads.
    EXPECT_EQ(sim.client->Ask("in\r"), "OK");
    EXPECT_EQ(sim.client->Ask("ma3\r"), "OK");
}

TEST(DistanceStops, StreamFromNearestToInfinityThenDone) {
    LensSim sim({});
    ASSERT_TRUE(sim.client);
    // ds1 is acknowledged with OK; the stops then stream unsolicited as "$:" lines and end with
    // $:DONE.
    EXPECT_EQ(sim.client->Ask("\rds1\r"), "OK");
    ASSERT_TRUE(sim.client->WaitFor("$:DONE\r\n"));
    const auto lines = LinesStartingWith(sim.client->Received(), "$:");
    // 15 stop lines plus the closing $:DONE.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines.front(), "$:17c:26:0") << "38 cm at the near end";
    EXPECT_EQ(lines[14], "$:ffff:ffff:4ab") << "infinity at fmax";
    int previous = -1;
    // The loop skips the last line, $:DONE, which has no position; previous starts at -1 so that a
    // first position of 0 passes.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const int position = static_cast<int>(vlx::ParseHexValue(lines[i].substr(lines[i].rfind(':') + 1)));
        EXPECT_GT(position, previous) << lines[i];
        previous = position;
    }
}

TEST(DistanceStops, SameCommandAgainCancelsTheStream) {
    LensSim sim({});
    ASSERT_TRUE(sim.client);
    sim.client->Write("\rds0\r");
    // Waiting for the first "$:" makes sure the stream is running before the second ds arrives.
    ASSERT_TRUE(sim.client->WaitFor("$:"));
    sim.client->Write("\rds1\r");
    sim.client->Drain(400ms);
    // A second ds while streaming cancels it: no $:DONE and fewer than the 15 stop lines arrive.
    EXPECT_EQ(sim.client->Received().find("$:DONE"), std::string::npos);
    EXPECT_LT(LinesStartingWith(sim.client->Received(), "$:").size(), 15u);
}

TEST(DistanceStops, LensWithoutScaleAndFastModeErrors) {
    LensSim noScale({"--lens", "75-300"});
    ASSERT_TRUE(noScale.client);
    noScale.client->Write("\rds1\r");
    // The error comes after the OK as a "$:" line: ERR25 for a lens without a distance scale,
    // ERR26 under --fast-stops-error for ds1.
    EXPECT_TRUE(noScale.client->WaitFor("OK\r\n$:ERR25\r\n"));

    LensSim slowOnly({"--fast-stops-error"});
    ASSERT_TRUE(slowOnly.client);
    slowOnly.client->Write("\rds1\r");
    EXPECT_TRUE(slowOnly.client->WaitFor("OK\r\n$:ERR26\r\n"));
    slowOnly.client->Clear();
    slowOnly.client->Write("\rds0\r");
    // ds0 still streams to $:DONE in that mode; the longer timeout allows for it.
    EXPECT_TRUE(slowOnly.client->WaitFor("$:DONE\r\n", 4s)) << "normal mode works";
}

TEST(Ports, OutputsAndInputsShowInTheFlags) {
    const std::string scenario = TempPath("scenario");
    // The scenario raises input 1 one second after start.
    std::ofstream(scenario) << "at 1.0 input 1 high\n";
    LensSim sim({"--scenario", scenario});
    ASSERT_TRUE(sim.client);
    // sg is acknowledged with OK and followed by the port flags as a hexadecimal "#:" line.
    sim.client->Write("sg0,1\r");
    EXPECT_TRUE(sim.client->WaitFor("OK\r\n#:4\r\n"));
    sim.client->Clear();
    sim.client->Write("sg1,2\r");
    EXPECT_TRUE(sim.client->WaitFor("OK\r\n#:6\r\n")) << "RA1 is an input, reading low";
    sim.client->Clear();
    // No command is sent here: the "#:e" line arrives when the scenario's timed input change
    // fires.
    EXPECT_TRUE(sim.client->WaitFor("#:e\r\n")) << "the input goes high";
    // Port 2 is refused with ERR1.
    EXPECT_EQ(sim.client->Ask("sg2,1\r"), "ERR1");
    unlink(scenario.c_str());
}

TEST(Scenario, SettingsAndTimedLensEvents) {
    const std::string scenario = TempPath("scenario");
    // A "#" line is a comment, untimed lines set the start state, and "at <seconds>" lines fire
    // later; send writes its text with \x escapes turned into bytes, as the "ERR21 A" check shows.
    std::ofstream(scenario) << "# a lens change\n"
                               "lens 24-70\n"
                               "hardware 9.9\n"
                               "at 0.2 zoom 50\n"
                               "at 0.4 detach-lens\n"
                               "at 1.4 attach-lens 50\n"
                               "at 1.6 send ERR21 \\x41\n";
    LensSim sim({"--scenario", scenario});
    ASSERT_TRUE(sim.client);
    // hardware replaces the hv reply.
    EXPECT_EQ(sim.client->Ask("hv\r"), "9.9");
    // Detaching at 0.4 s gives an unsolicited Lens Disconnected line, after which lp answers 0.
    ASSERT_TRUE(sim.client->WaitFor("Lens Disconnected\r\n"));
    EXPECT_EQ(sim.client->Ask("lp\r"), "0");
    ASSERT_TRUE(sim.client->WaitFor("Lens Connected\r\n&:?\r\n")) << "the aperture of a new lens is unknown";
    // attach-lens names a preset, so the 50 preset's name is reported.
    EXPECT_EQ(sim.client->Ask("ln\r"), "EF50mm f/1.4 USM");
    EXPECT_TRUE(sim.client->WaitFor("ERR21 A\r\n"));
    unlink(scenario.c_str());
}

TEST(Scenario, ZoomChangesTheStatusOfAVariableApertureLens) {
    const std::string scenario = TempPath("scenario");
    std::ofstream(scenario) << "lens 75-300\nat 0.1 zoom 300\n";
    LensSim sim({"--scenario", scenario});
    ASSERT_TRUE(sim.client);
    // The drain lets the timed zoom fire before lc is asked; the status then differs from the
    // 75-300 preset's untouched line in the query table.
    sim.client->Drain(300ms);
    EXPECT_EQ(sim.client->Ask("lc\r"), "@:300mm,f56,24,f450");
    unlink(scenario.c_str());
}

}  // namespace
}  // namespace vlxsim::test
