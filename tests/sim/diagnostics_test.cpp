// The simulator's diagnostics memory and lens report, read from outside with
// the report format decoded here on its own: length, hexadecimal pairs and
// the CRC-32 of the bytes.
#include "support/SimHarness.h"

#include "util/Crc32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vlxsim::test {
namespace {

// Owns a simulator process and a client on its pseudo-terminal; members are built in declaration
// order, so the process exists before the constructor body opens its path.
struct DiagSim {
    explicit DiagSim(const std::vector<std::string>& arguments) : process(arguments) {
        client = OpenPty(process.PtyPath());
        // A failed open only records a failure and leaves client null, so each test must stop on
        // ASSERT_TRUE(sim.client) before using it.
        if (!client) ADD_FAILURE() << "cannot open " << process.PtyPath();
    }
    SimProcess process;
    std::unique_ptr<Client> client;
};

// strtoul stops at the first non-hex character and gives 0 for text with no digits, so a malformed
// field reads as a number and the size and CRC checks catch it.
unsigned long Hex(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

// The bytes of a "report:" line; fails the test when the line is malformed
// or its check value does not match.
std::string Decode(const std::string& line) {
    EXPECT_EQ(line.rfind("report:", 0), 0u) << line;
    // 7 is the length of "report:" and 16 is the eight-digit length field plus the eight-digit
    // check value, so even a report with zero bytes needs 23 characters.
    if (line.size() < 7 + 16) {
        ADD_FAILURE() << "too short: " << line;
        return {};
    }
    // The length counts bytes, not characters: for length 9 the line must be 7 + 8 + 18 + 8 = 41
    // characters long.
    const std::size_t length = Hex(line.substr(7, 8));
    EXPECT_EQ(line.size(), 7 + 8 + 2 * length + 8) << line;
    std::string bytes;
    // The size bound keeps substr inside a line that declares more bytes than it carries; such a
    // line yields only the pairs present, and the size check above has already failed it.
    for (std::size_t i = 0; i < length && 15 + 2 * i + 2 <= line.size(); ++i)
        bytes.push_back(static_cast<char>(Hex(line.substr(15 + 2 * i, 2))));
    // The last eight characters hold the CRC-32 of the decoded bytes, not of the hex text; a
    // mismatch fails the test, but the bytes are still returned.
    EXPECT_EQ(Hex(line.substr(line.size() - 8)), vlx::Crc32(bytes)) << line;
    return bytes;
}

TEST(SimDiagnostics, StoredReportsAreDownloadedAndErased) {
    DiagSim sim({"--diag-reports", "3", "--diag-memory", "4096", "--new-reports"});
    ASSERT_TRUE(sim.client);
    // As the checks below read it, dtype answers "r:<reports> m:<free>,<total>".
    const std::string usage = sim.client->Ask("\rdtype\r");
    ASSERT_EQ(usage.rfind("r:3 m:", 0), 0u) << usage;
    const std::string report = Decode(sim.client->Ask("diag\r", 5s));
    EXPECT_NE(report.find("Diagnostics report 3"), std::string::npos) << report;
    // The free memory equals 4096 minus the downloaded size, so one diag download carries
    // everything stored.
    EXPECT_EQ(usage, "r:3 m:" + std::to_string(4096 - report.size()) + ",4096");
    EXPECT_EQ(sim.client->Ask("davail\r"), "1");

    // The leading carriage return ends any partial line before ediag is sent.
    EXPECT_EQ(sim.client->Ask("\rediag\r"), "OK");
    EXPECT_EQ(sim.client->Ask("dtype\r"), "r:0 m:4096,4096");
    EXPECT_EQ(sim.client->Ask("davail\r"), "0") << "nothing new once erased";
    // An empty memory still gives a well-formed line of length zero, which Decode checks as 23
    // characters.
    EXPECT_EQ(Decode(sim.client->Ask("diag\r")), "");
}

TEST(SimDiagnostics, AFileFillsTheMemoryAsItIs) {
    const std::string path = TempPath("diag-one-byte");
    // The memory takes the file's bytes as they are, so a one-byte file leaves 999 of 1000 free.
    std::ofstream(path, std::ios::binary) << "\x07";
    DiagSim sim({"--diag-file", path, "--diag-memory", "1000"});
    ASSERT_TRUE(sim.client);
    EXPECT_EQ(sim.client->Ask("dtype\r"), "r:1 m:999,1000");
    EXPECT_EQ(Decode(sim.client->Ask("diag\r")), "\x07");
    std::remove(path.c_str());
}

TEST(SimDiagnostics, FaultsAndUnitsWithoutTheMemory) {
    {
        DiagSim sim({"--no-diag"});
        ASSERT_TRUE(sim.client);
        // With --no-diag each diagnostics command is unknown and answered "?".
        for (const char* command : {"dtype\r", "diag\r", "ediag\r"}) EXPECT_EQ(sim.client->Ask(command), "?");
    }
    {
        // The legacy unit answers dtype with "?" even when reports are configured.
        DiagSim sim({"--unit", "legacy", "--diag-reports", "2"});
        ASSERT_TRUE(sim.client);
        EXPECT_EQ(sim.client->Ask("dtype\r"), "?");
    }
    {
        // With --diag-stall the line never completes, so the raw buffer is read instead of using
        // Ask.
        DiagSim sim({"--diag-reports", "2", "--diag-stall", "40"});
        ASSERT_TRUE(sim.client);
        sim.client->Clear();
        sim.client->Write("diag\r");
        sim.client->Drain(500ms);
        EXPECT_EQ(sim.client->Received().size(), 40u) << sim.client->Received();
        EXPECT_EQ(sim.client->Received().rfind("report:", 0), 0u);
        // The console is not blocked by the stalled download.
        EXPECT_EQ(sim.client->Ask("vs\r"), "s:V1v2.05.1") << "the unit still answers other commands";
    }
}

// The download's two line faults: a check value that does not match the
// bytes (all else as usual), and the answer after the length dripping one
// character at a time.
TEST(SimDiagnostics, ADamagedOrDrippingDownload) {
    {
        const std::string path = TempPath("diag-damaged");
        std::ofstream(path, std::ios::binary) << "fault log";
        // --diag-bad-crc spoils only the check value, so the length and data still match the file.
        DiagSim sim({"--diag-file", path, "--diag-bad-crc"});
        ASSERT_TRUE(sim.client);
        const std::string line = sim.client->Ask("diag\r");
        ASSERT_EQ(line.size(), 7 + 8 + 2 * 9 + 8) << line;
        // The first 33 characters are the prefix, the length 9 and the file's nine bytes as
        // eighteen hex digits.
        EXPECT_EQ(line.substr(0, 15 + 18),
                  "report:00000009"
                  "6661756c74206c6f67");
        EXPECT_NE(Hex(line.substr(line.size() - 8)), vlx::Crc32("fault log")) << line;
        std::remove(path.c_str());
    }
    {
        DiagSim sim({"--diag-reports", "2", "--diag-drip", "200"});
        ASSERT_TRUE(sim.client);
        sim.client->Clear();
        sim.client->Write("diag\r");
        sim.client->Drain(700ms);
        const std::string received = sim.client->Received();
        // Within 700 ms the dripping answer gets past the 15-character header but stays below 100
        // characters.
        EXPECT_EQ(received.rfind("report:000", 0), 0u) << received;
        EXPECT_GT(received.size(), 15u) << received;
        EXPECT_LT(received.size(), 100u) << "one character at a time: " << received;
    }
}

TEST(SimDiagnostics, LensReportDescribesTheAttachedLens) {
    DiagSim sim({"--lens", "50"});
    ASSERT_TRUE(sim.client);
    // The lens report command answers in the same report format, so Decode applies.
    const std::string report = Decode(sim.client->Ask("report\r"));
    EXPECT_NE(report.find("Lens: EF50mm f/1.4 USM\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Focus range: fmin:0 fmax:890\r\n"), std::string::npos) << report;
    DiagSim none({"--lens", "none"});
    ASSERT_TRUE(none.client);
    EXPECT_NE(Decode(none.client->Ask("report\r")).find("Lens: none attached"), std::string::npos);
}

}  // namespace
}  // namespace vlxsim::test
