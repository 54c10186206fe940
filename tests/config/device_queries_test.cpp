// The configuration query burst: the exact commands on the wire, how each
// reply is read, and whole readings and byte writes against the simulator.
#include "config/DeviceQueries.h"

#include "support/EngineFixture.h"
#include "support/SimHarness.h"

#include <map>

namespace vlx {
namespace {

using vlxsim::test::SimProcess;

// Fixture that scripts the peer's replies or connects to a real serial path, and feeds both to the
// engine's comms object.
class ConfigurationQueries : public test::EngineFixture {
protected:
    // Each incoming line is looked up exactly. A match is returned with "\r\n" appended; any other
    // line gets an empty string, which the queries treat as no reply. The responder is installed
    // first, then Open() is called.
    void Answer(std::map<std::string, std::string> replies) {
        peer.SetResponder([replies = std::move(replies)](const std::string& line) -> std::string {
            const auto found = replies.find(line);
            return found == replies.end() ? std::string() : found->second + "\r\n";
        });
        Open();
    }
    // Opens the port at 115200 baud; a negative return fails the test at once. The receiver
    // callback discards unsolicited lines.
    void Connect(const std::string& path) {
        ASSERT_GE(comms->OpenSerialPort(path, 115200, 0, 0), 0);
        comms->EnableReceiver([](const std::string&) {});
    }
};

TEST_F(ConfigurationQueries, NewPlatformBurstAsksEverythingInOrderAndReadsTheReplies) {
    // 112 hex characters make a 56-byte record. Byte 0 is set to 0x07, and byte 46 sits at
    // characters 92–93.
    std::string settings(112, '0');
    settings.replace(0, 2, "07");
    settings.replace(92, 2, "02");  // byte 46: boot application 2
    Answer({{"*ll", "OK"},
            {"*qp", "3"},
            {"*qapp", "258"},
            {"*qsec", "Secure connection"},
            {"*cuser -1", "21x0"},
            {"*setbaud", "57600"},
            {"*sdr x,254", "0686"},
            {"*capb", "cap:0000000304E000902030000D"},
            {"*list", "Index: 0\r\nName: Boot\r\nVersion: 1.2\r\n---End of List---"},
            {"*de1", settings}});
    const DeviceConfiguration config = ReadDeviceConfiguration(*comms, false);

    // Two bare carriage returns go out first, then every query in order, each ending in "\r".
    EXPECT_EQ(peer.Received(), "\r\r*ll\r*qp\r*qapp\r*qsec\r*cuser -1\r*setbaud\r*sdr x,254\r*capb\r*list\r*de1\r");
    EXPECT_EQ(config.currentPort, 3);
    EXPECT_EQ(config.currentlyRunningApp, 2);  // low byte of 258
    EXPECT_TRUE(config.talkingOverSecurePort);
    // Each character of "21x0" gives one slot: digits give their value and 'x' gives 0. Slots past
    // the reply stay 0.
    EXPECT_EQ(config.loginSlots, (std::array<int, kLoginSlots>{2, 1, 0, 0}));
    EXPECT_EQ(config.currentBaud, 57600);
    // "0686" is read as hex byte pairs 0x06 and 0x86; unsent console bytes stay zero.
    EXPECT_EQ(config.consoles[0], 0x06);
    EXPECT_EQ(config.consoles[1], 0x86);
    EXPECT_EQ(config.consoles[2], 0);
    // The 24 hex digits split into three 8-digit words, 00000003 | 04E00090 | 2030000D, which are
    // stored last group first.
    EXPECT_EQ(config.capabilities.words, (std::array<std::uint32_t, 3>{0x2030000D, 0x04E00090, 3}));
    ASSERT_EQ(config.applicationList.size(), 1u);
    EXPECT_EQ(config.applicationList[0], (ApplicationEntry{0, "Boot", "1.2"}));
    // 112 hex characters give 56 bytes; the last image starts as a copy of the original.
    EXPECT_EQ(config.settingsBytesRead, 56u);
    EXPECT_TRUE(ImageWasRead(config.images.original));
    EXPECT_EQ(config.images.last, config.images.original);
    // Taken from settings byte 46, which was set to 02 above.
    EXPECT_EQ(config.applicationBootIndex, 2);
}

// The legacy form drops the '*' prefix and asks only ll, qp and de. Its capability words are fixed
// at {12, 0, 0}, not read from the unit.
TEST_F(ConfigurationQueries, LegacyBurstAsksThreeThingsAndMakesUpItsCapabilities) {
    Answer({{"ll", "OK"}, {"qp", "4"}, {"de", "01020304"}});
    const DeviceConfiguration config = ReadDeviceConfiguration(*comms, true);
    EXPECT_EQ(peer.Received(), "\r\rll\rqp\rde\r");
    EXPECT_EQ(config.currentPort, 4);
    EXPECT_EQ(config.capabilities.words, (std::array<std::uint32_t, 3>{12, 0, 0}));
    // "01020304" gives four bytes, so legacy[3] is 0x04.
    EXPECT_EQ(config.settingsBytesRead, 4u);
    EXPECT_EQ(config.images.legacy[3], 4);
    // Nothing else was asked, so everything else keeps its reset value.
    EXPECT_EQ(config.currentBaud, 0);
    EXPECT_EQ(config.currentlyRunningApp, kUnknownApplication);
    EXPECT_FALSE(config.talkingOverSecurePort);
}

// Only the opening *ll is answered, so every later query gets an empty reply.
TEST_F(ConfigurationQueries, UnansweredQueriesLeaveTheirResetValues) {
    Answer({{"*ll", "OK"}});
    const DeviceConfiguration config = ReadDeviceConfiguration(*comms, false);
    EXPECT_EQ(config.currentPort, kUnknownConsole);
    EXPECT_EQ(config.currentlyRunningApp, kUnknownApplication);
    EXPECT_EQ(config.capabilities, Capabilities{});
    EXPECT_EQ(config.settingsBytesRead, 0u);
    EXPECT_FALSE(ImageWasRead(config.images.original));
    EXPECT_TRUE(config.applicationList.empty());
}

// Each part counts as read only when its query got a reply of its form; a
// missing or short reply leaves exactly that part out.
struct MissingReply {
    // Used as the test-name suffix.
    const char* name;
    const char* query;
    const char* reply;  // in place of the right one; nullptr: none at all
    // The kPart bit expected to be absent from partsRead; 0 means none.
    unsigned part;
};

// The 56-byte record alone, as units that keep no more send it.
constexpr const char* kRecordOnlyReply =
    "0700000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000";

class PartsRead : public ConfigurationQueries, public ::testing::WithParamInterface<MissingReply> {};

TEST_P(PartsRead, OnlyTheUnansweredPartIsMissing) {
    // A baseline where every part is answered in full. Consoles are 2*kConsoleImageSize '6'
    // characters, so every byte is 0x66. Settings are "07" followed by zeros, filling the whole
    // image.
    std::map<std::string, std::string> replies = {
        {"*ll", "OK"},
        {"*qp", "0"},
        {"*qapp", "1"},
        {"*qsec", "Plain connection"},
        {"*cuser -1", "200"},
        {"*setbaud", "115200"},
        {"*sdr x,254", std::string(2 * kConsoleImageSize, '6')},
        {"*capb", "cap:0000000004E0009020300009"},
        {"*list", "Index: 0\r\nName: Boot\r\nVersion: 1.2\r\n---End of List---"},
        {"*de1", "07" + std::string(2 * kSettingsImageSize - 2, '0')},
    };
    // A null reply erases the query, so the responder sends an empty string; otherwise the given
    // text replaces the good reply.
    const MissingReply& c = GetParam();
    if (c.reply)
        replies[c.query] = c.reply;
    else
        replies.erase(c.query);
    Answer(replies);
    const DeviceConfiguration config = ReadDeviceConfiguration(*comms, false);
    // All nine part bits; a full reading sets each one.
    const unsigned all = kPartPort | kPartApplication | kPartSecurity | kPartLogins | kPartBaud | kPartConsoles |
                         kPartCapabilities | kPartApplicationList | kPartSettings;
    EXPECT_EQ(config.partsRead, all & ~c.part);
    // A part a file keeps, missing, makes the reading unfit for one.
    EXPECT_EQ(config.Has(SavedParts(false)), (c.part & SavedParts(false)) == 0);
}

// Short cases: "0686" holds fewer than kConsoleImageSize bytes, "cap:12" carries no three-word
// group, and "ERR5" is not a number. The record-only reply holds 56 bytes yet still counts as full
// settings.
INSTANTIATE_TEST_SUITE_P(Replies, PartsRead,
                         ::testing::Values(MissingReply{"Port", "*qp", nullptr, kPartPort},
                                           MissingReply{"Application", "*qapp", nullptr, kPartApplication},
                                           MissingReply{"Security", "*qsec", nullptr, kPartSecurity},
                                           MissingReply{"Logins", "*cuser -1", nullptr, kPartLogins},
                                           MissingReply{"Baud", "*setbaud", nullptr, kPartBaud},
                                           MissingReply{"BaudNotANumber", "*setbaud", "ERR5", kPartBaud},
                                           MissingReply{"Consoles", "*sdr x,254", nullptr, kPartConsoles},
                                           MissingReply{"ConsolesShort", "*sdr x,254", "0686", kPartConsoles},
                                           MissingReply{"Capabilities", "*capb", nullptr, kPartCapabilities},
                                           MissingReply{"CapabilitiesWithoutWords", "*capb", "cap:12",
                                                        kPartCapabilities},
                                           MissingReply{"ApplicationList", "*list", nullptr, kPartApplicationList},
                                           MissingReply{"Settings", "*de1", nullptr, kPartSettings},
                                           MissingReply{"SettingsShort", "*de1", "0700", kPartSettings},
                                           // A unit that keeps only the record: nothing is missing.
                                           MissingReply{"SettingsRecordOnly", "*de1", kRecordOnlyReply, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PartsText, NamesWhatIsMissingInOrder) {
    DeviceConfiguration config;
    // Only settings and capabilities are marked read.
    config.partsRead = kPartSettings | kPartCapabilities;
    // The missing saved parts are named, comma-separated. For SavedParts(false), consoles and baud
    // are absent. SavedParts(true) yields nothing, so every part it needs is among the two
    // present.
    EXPECT_EQ(MissingPartsText(config, SavedParts(false)), "the console settings, the serial console's speed");
    EXPECT_EQ(MissingPartsText(config, SavedParts(true)), "");
}

// The legacy form is "se<decimal index>,<lowercase hex value>". The new form adds a '*' prefix and
// a trailing ",1", so 0x0A is written as "a" and 200 stays "200". The reply comes back without its
// "\r\n".
TEST_F(ConfigurationQueries, ByteCommandsUseEachPlatformsForm) {
    Answer({{"se18,1f", "DONE"}, {"*se200,a,1", "ERR1"}});
    EXPECT_EQ(SendSettingsByte(*comms, true, 18, 0x1F), "DONE");
    EXPECT_EQ(SendSettingsByte(*comms, false, 200, 0x0A), "ERR1");
}

TEST(LoginSlots, DigitsGiveTheStatesAndOthersCountZero) {
    EXPECT_EQ(ParseLoginSlots("12x9"), (std::array<int, kLoginSlots>{1, 2, 0, 9}));
    // Eleven characters for ten expected slots: the eleventh '3' is dropped. An empty reply gives
    // all zeros.
    EXPECT_EQ(ParseLoginSlots("22222222223"), (std::array<int, kLoginSlots>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(ParseLoginSlots(""), (std::array<int, kLoginSlots>{}));
}

// Against the simulator: read, write a byte through, read again, commit.
class ConfigurationOnSimulator : public ConfigurationQueries {};

TEST_F(ConfigurationOnSimulator, NewPlatformEditIsConfirmedAndCommitted) {
    // Starts the simulator on a pseudo-terminal and connects the engine to its path.
    SimProcess sim({"--pty"});
    Connect(sim.PtyPath());
    DeviceConfiguration config = ReadDeviceConfiguration(*comms, false);
    ASSERT_EQ(config.settingsBytesRead, kSettingsImageSize);
    EXPECT_TRUE(config.capabilities.HasNetworkInterface());
    EXPECT_EQ(config.capabilities.LoginSlotCount(), 3);
    // The network image's local_address field is read as a 32-bit value and formatted in dotted
    // form.
    EXPECT_EQ(FormatIPv4(static_cast<std::uint32_t>(FieldValue(config.images.network, nvm::local_address))),
              "192.168.1.20");
    EXPECT_EQ(config.loginSlots[0], kSlotFactoryUser);
    EXPECT_EQ(config.applicationList.size(), 2u);
    EXPECT_EQ(config.applicationBootIndex, nvm::kBootLatestApplication);
    EXPECT_TRUE(ConsoleBitIsSet(config.consoles[console::kFirstOther], console::uninitialized));

    SettingsImages& images = config.images;
    // Edits go into the working copy only; last still mirrors what the unit holds.
    SetFieldValue(images.working, nvm::distance_stop_step_size, 25);
    SetFlag(images.working, nvm::SSH_enable, true);
    // Writes one byte in the new-platform form and returns the unit's reply.
    const auto send = [&](std::size_t index, std::uint8_t value) {
        return SendSettingsByte(*comms, false, index, value);
    };
    // The working image is compared with last, and each differing byte is sent. The two edits
    // touch two bytes, and last is brought up to match working.
    EXPECT_EQ(ResolveAndSendUpdates(images.working.data(), images.last.data(), kSettingsImageSize, send), 2u);
    EXPECT_EQ(images.last, images.working);

    // A fresh reading shows that the unit kept both edits.
    const DeviceConfiguration again = ReadDeviceConfiguration(*comms, false);
    EXPECT_EQ(FieldValue(again.images.original, nvm::distance_stop_step_size), 25);
    EXPECT_TRUE(FlagIsSet(again.images.original, nvm::SSH_enable));
    // A zero exit status from the simulator.
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(ConfigurationOnSimulator, LegacyUnitReadsItsImageWithoutNetworkOrLogins) {
    SimProcess sim({"--pty", "--unit", "legacy"});
    Connect(sim.PtyPath());
    const DeviceConfiguration config = ReadDeviceConfiguration(*comms, true);
    EXPECT_EQ(config.settingsBytesRead, kSettingsImageSize);
    EXPECT_TRUE(ImageWasRead(config.images.legacy));
    EXPECT_FALSE(config.capabilities.HasNetworkInterface());
    EXPECT_EQ(config.capabilities.SerialConsoleCount(), 4);
    EXPECT_EQ(SendSettingsByte(*comms, true, 18, 0x0C), "DONE");
    // Index 256 is refused with ERR1 where index 18 was accepted.
    EXPECT_EQ(SendSettingsByte(*comms, true, 256, 0x0C), "ERR1");
    EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace vlx
