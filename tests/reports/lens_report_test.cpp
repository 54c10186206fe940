// The lens report a user report carries, gathered from the simulator: the
// legacy unit's queries and identifier exchange on the wire, the enciphered
// text read back, and the fixed texts without a device or a lens.
#include "comms/DeviceProtocol.h"
#include "device/SessionFixture.h"
#include "reports/LensReport.h"
#include "util/Crc32.h"
#include "util/TextHelpers.h"

#include <cstdio>
#include <future>

namespace vlx::test {
namespace {

class LensReport : public SessionFixture {
protected:
    // Gathered on a worker while the main loop runs, as the composer does.
    std::string Gather(const LensReportKey& key = {}) {
        // The context is read from the session on the main thread and captured by value for the
        // worker.
        const LensReportContext context = LensReportContextOf(*session);
        auto gathering = std::async(std::launch::async,
                                    [&, context] { return GatherLensInfoForSubmission(*session, context, key, 3000); });
        // The future is polled without waiting, so the main loop keeps running until gathering
        // finishes. get is called only once the result is ready.
        EXPECT_TRUE(RunUntil([&] { return gathering.wait_for(0ms) == std::future_status::ready; }, 30s));
        return gathering.get();
    }
};

TEST_F(LensReport, LegacyReportAsksTheLensAndIsEncipheredForTheSerialNumber) {
    const std::string transcript = vlxsim::test::TempPath("lens-report-transcript.txt");
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--unit", "legacy", "--serial", "4711", "--transcript", transcript}));
    EXPECT_FALSE(session->isNewPlatform());
    const std::string hex = Gather();
    ASSERT_FALSE(hex.empty());
    // Each 8-byte block becomes 16 hexadecimal characters.
    EXPECT_EQ(hex.size() % 16, 0u) << "whole blocks as hexadecimal pairs";
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;

    // The serial number is the key's: another one does not read it.
    const auto text = DecipherLensReport(hex, 4711);
    ASSERT_TRUE(text.has_value());
    char id[8];
    // The expected lens ID is the low 16 bits of the CRC-32 of the zoom name, in upper-case hex
    // padded with spaces to width 4. The text-only test below shows 0x1B printed as "  1B".
    std::snprintf(id, sizeof id, "%4X", static_cast<unsigned>(Crc32("24-70") & 0xFFFF));
    for (const std::string& line :
         {"User Selected Lens  : " + session->GetSelectedLensName() + "\n", std::string("Focus Counts        : "),
          std::string("Raw Focus Range     : fmin:0 fmax:"), std::string("Zoom Range          : 24mm,70mm\n"),
          std::string("Zoom/Aperture       : "), "Lens ID             : " + std::string(id) + "\n",
          std::string("No Distance Stops Were Collected\n")})
        EXPECT_NE(text->find(line), std::string::npos) << line << "\nin:\n" << *text;
    EXPECT_FALSE(session->GetSelectedLensName().empty());
    // Deciphering with the neighbouring serial number must not give the same text.
    EXPECT_NE(DecipherLensReport(hex, 4712), text);

    // On the wire, in order: learn, zoom, status, challenge, answer, range.
    const std::string wire = ReceivedBySim(transcript);
    // rfind takes the last learn command, so traffic before the report's own dialogue is ignored.
    const auto learn = wire.rfind("\\rla\\r");
    ASSERT_NE(learn, std::string::npos) << wire;
    const std::string dialogue = wire.substr(learn);
    std::size_t at = 0;
    // Each search starts at the previous match, so the commands must appear in this order. Other
    // traffic may lie between them.
    for (const char* command : {"\\rla\\r", "dz\\r", "ls\\r", "gu\\r", "x2", "\\rfp\\r"}) {
        const auto found = dialogue.find(command, at);
        ASSERT_NE(found, std::string::npos) << command << " in " << dialogue;
        at = found;
    }
    // The lens poll is running again afterwards.
    EXPECT_TRUE(session->lensPollEnabled());
    // The transcript was not made through a registered temporary file, so it is removed here.
    std::remove(transcript.c_str());
}

// A current unit writes its own report: its length, the text as hexadecimal
// pairs and a check value, taken as it came.
TEST_F(LensReport, CurrentUnitSendsItsOwnReport) {
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--serial", "VL5-31337"}));
    ASSERT_TRUE(session->isNewPlatform());
    const std::string report = Gather();
    ASSERT_GT(report.size(), 16u) << report;
    // The first 8 hex digits give the text length. After them come 2 hex digits per character,
    // then 8 more. A length of 0x20 gives 8 + 64 + 8 = 80 characters.
    const std::size_t length = ParseHexValue(report.substr(0, 8));
    ASSERT_EQ(report.size(), 8 + 2 * length + 8) << report;
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text.push_back(static_cast<char>(ParseHexValue(report.substr(8 + 2 * i, 2))));
    EXPECT_NE(text.find("Serial: VL5-31337"), std::string::npos) << text;
    EXPECT_NE(text.find("Lens: EF24-70mm f/2.8L II USM"), std::string::npos) << text;
    EXPECT_TRUE(session->lensPollEnabled());
}

TEST_F(LensReport, FixedTextsWithoutADeviceOrALens) {
    // The simulator runs, but no session is connected to it.
    StartSim();
    EXPECT_EQ(Gather(), "No device was connected at the time.\n");
    session.reset();
    sim.reset();
    // The legacy unit is connected with no lens attached.
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--unit", "legacy", "--lens", "none"}, false));
    EXPECT_EQ(Gather(), "No lens was connected at the time.\n");
}

TEST(LensReportText, LinesOfTheLegacyReport) {
    LensReportContext context;
    context.selectedLensName = "EF50mm f/1.4 USM";
    LegacyLensFacts facts{"50mm,50mm", "@:0 z:50", 0x1B, "fmin:10 fmax:8202"};
    // Focus Counts is fmax minus fmin: 8202 - 10 = 8192. The lens ID 0x1B is printed as "  1B".
    EXPECT_EQ(LegacyLensReportText(context, facts),
              "User Selected Lens  : EF50mm f/1.4 USM\n"
              "Focus Counts        : 8192\n"
              "Raw Focus Range     : fmin:10 fmax:8202\n"
              "Zoom Range          : 50mm,50mm\n"
              "Zoom/Aperture       : @:0 z:50\n"
              "Lens ID             :   1B\n"
              "No Distance Stops Were Collected\n");

    // A missing lens ID gives the error sentence in place of the hex value.
    facts.lensId.reset();
    // Non-metric stops are labelled in feet. Each stop's encoder value is printed as four hex
    // digits.
    context.metric = false;
    context.stops = {{"1.5", 0}, {"\u221e", 0x3FFF}};
    const std::string text = LegacyLensReportText(context, facts);
    EXPECT_NE(text.find("Lens ID             : There was an error while gathering the lens id\n"), std::string::npos);
    EXPECT_NE(text.find("Distance Stop Units : ft\nDistance Stops:\nLabel:1.5   Normalized Encoder:0000\n"
                        "Label:\u221e   Normalized Encoder:3FFF\n"),
              std::string::npos)
        << text;
}

TEST(LensReportText, ChallengeScrambleIsASixteenBitStep) {
    // Three rounds of x * 25173 + 13849 (mod 2^16).
    std::uint32_t x = 0x1234;
    // The mask keeps each step within 16 bits, so the value wraps modulo 2^16.
    for (int i = 0; i < 3; ++i) x = (x * 25173 + 13849) & 0xFFFF;
    EXPECT_EQ(protocol::ScrambleLensChallenge(0x1234), x);
    // Distinct inputs give distinct results, so a zero challenge is not a fixed point.
    EXPECT_NE(protocol::ScrambleLensChallenge(0), protocol::ScrambleLensChallenge(1));
}

TEST(LensReportKeySettings, WordsFromSettingsAndDefaultsForUnreadableOnes) {
    MemorySettingsStore store;
    store.RegisterDefaults(ApplicationDefaults());
    // The key is read from the installed store, so these defaults apply to it.
    InstallSettingsStore(&store);
    const LensReportKey builtIn;
    EXPECT_EQ(LensReportKeyFromSettings().words, builtIn.words) << "the defaults are the built-in values";
    EXPECT_EQ(LensReportKeyFromSettings().seedMultiplier, builtIn.seedMultiplier);
    EXPECT_EQ(LensReportKeyFromSettings().fallbackSerial, builtIn.fallbackSerial);
    // "00000001" parses to 1. "zz" is not hex, and nine digits overflow a 32-bit word, so both
    // keep their built-in values. The missing fourth word does too.
    store.Set(keys::kLensReportKeyWords, std::vector<std::string>{"00000001", "zz", "ABCDEF012"});
    // A negative multiplier is rejected, and the built-in multiplier stays.
    store.Set(keys::kLensReportSeedMultiplier, -5LL);
    const LensReportKey key = LensReportKeyFromSettings();
    EXPECT_EQ(key.words[0], 1u);
    EXPECT_EQ(key.words[1], builtIn.words[1]);
    EXPECT_EQ(key.words[2], builtIn.words[2]) << "nine digits do not fit a word";
    EXPECT_EQ(key.words[3], builtIn.words[3]);
    EXPECT_EQ(key.seedMultiplier, builtIn.seedMultiplier);
    // The store is uninstalled before it goes out of scope.
    InstallSettingsStore(nullptr);
}

}  // namespace
}  // namespace vlx::test
