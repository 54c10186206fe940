// Device identity, bootloader entry, legacy console settings, report
// gathering and the Tovaro, against scripted devices on pseudo-terminals.
#include "support/EngineFixture.h"

#include "util/Crc32.h"

#include <cctype>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A controller with a bootloader and an optional library, as far as the
// identity and bootloader commands go.
struct ScriptedUnit {
    // This flag chooses the banner texts that ex and bl print, the new ones or the legacy ones.
    bool newPlatform = true;
    // This flag chooses which sign-on vs returns, and while it is set lv 1 fails with ERR2.
    bool inBootloader = false;
    bool hasLibrary = true;
    std::string librarySignOn = "s:V1v2.05.1";
    std::string bootSignOn = "s:VEv55";
    std::string libraryName = "VLX Lens Library v2.05.1";
    std::string console = "0";
    // When this is set, a br command without a comma, which sets the unit's own speed, gets ERR6.
    // Per-port forms such as br96,1 still get OK.
    bool refuseSpeedChange = false;
    // This counts the ex commands received and is read under the fixture's lock.
    int exits = 0;

    std::string Answer(const std::string& line) {
        if (line == "vs") return (inBootloader ? bootSignOn : librarySignOn) + "\r\n";
        // Any rm command, wc and routeesc,0 are accepted with OK.
        if (line == "rm 0,1" || line.rfind("rm ", 0) == 0 || line == "wc" || line == "routeesc,0") return "OK\r\n";
        if (line == "ex") {
            ++exits;
            inBootloader = true;
            return newPlatform ? "Vorlix Engineering Bootloader\r\n" : "In bootloader\r\n";
        }
        if (line == "bl") {
            // Without a library, bl fails and the unit stays in its bootloader.
            if (!hasLibrary) return "No library found\r\n";
            inBootloader = false;
            // The banner ends with a ">" prompt and no line ending.
            return newPlatform ? "Vorlix Lens\r\n>" : "Canon ZR-904 Library v30a\r\n>";
        }
        // The reply drops the first five characters of the boot sign-on, so "s:VEv55" gives "55".
        if (line == "bv") return bootSignOn.substr(5) + "\r\n";
        if (line == "hv") return "HW-3\r\n";
        if (line == "sn 1") return "SN-0042\r\n";
        if (line == "lv 1") return inBootloader ? "ERR2\r\n" : libraryName + "\r\n";
        if (line == "qp") return console + "\r\n";
        if (line.rfind("br", 0) == 0)
            return refuseSpeedChange && line.find(',') == std::string::npos ? "ERR6\r\n" : "OK\r\n";
        return "?\r\n";
    }
};

class DeviceInfo : public test::EngineFixture {
protected:
    // The unit answers on the peer's thread.
    int Exits() {
        std::lock_guard<std::mutex> lock(unitLock);
        return unit.exits;
    }
    void Start() {
        peer.SetResponder([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(unitLock);
            return unit.Answer(line);
        });
        // Each call to the owner callback is recorded with its restarting flag, in order.
        comms->SetOwnerCallback([this](bool restarting) { ownerCalls.push_back(restarting); });
        // The port is opened at 115200 and must return a valid descriptor before any query.
        const int fd = comms->OpenSerialPort(peer.TerminalPath(), 115200, 0, 0);
        ASSERT_GE(fd, 0);
        comms->EnableReceiver([](const std::string&) {});
    }
    std::mutex unitLock;
    ScriptedUnit unit;
    std::vector<bool> ownerCalls;
};

TEST_F(DeviceInfo, NewPlatformLibrary) {
    Start();
    const DeviceBasicInfo info = comms->ReadBasicInfo();
    EXPECT_EQ(info.libraryRevision, 105);
    EXPECT_TRUE(info.newPlatform);
    EXPECT_FALSE(info.inBootloader);
    EXPECT_EQ(info.versionMajor, 2);
    EXPECT_EQ(info.versionMinor, 5);
    EXPECT_EQ(info.versionPatch, 1);
    EXPECT_EQ(info.versionText, "55");  // from "bv"
    EXPECT_EQ(info.libraryName, "VLX Lens Library v2.05.1");
    EXPECT_EQ(info.hardwareVersion, "HW-3");
    EXPECT_EQ(info.serialNumber, "SN-0042");
    // The owner is told twice, first with restarting true and then with false.
    EXPECT_EQ(ownerCalls, (std::vector<bool>{true, false}));
}

TEST_F(DeviceInfo, NewPlatformBootloaderStartsItsLibraryAndIsNoLongerInIt) {
    // The unit starts in its bootloader, and bl leaves it because it has a library.
    unit.inBootloader = true;
    Start();
    const DeviceBasicInfo info = comms->ReadBasicInfo();
    EXPECT_FALSE(info.inBootloader);
    EXPECT_TRUE(info.newPlatform);
    EXPECT_EQ(info.versionText, "55");
    EXPECT_EQ(info.libraryRevision, 105);
    EXPECT_EQ(info.libraryName, "VLX Lens Library v2.05.1");
    // The bootloader sign-on decides at the first query.
    const Lines lines = peer.ReceivedLines();
    ASSERT_GE(lines.size(), 4u);
    // The opening lines are rm 0,1, two vs queries and lv 1, with no ex among them.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4), (Lines{"rm 0,1", "vs", "vs", "lv 1"}));
}

TEST_F(DeviceInfo, BootloaderWithoutLibraryStaysInIt) {
    unit.inBootloader = true;
    // With no library, bl fails, lv 1 keeps returning ERR2 and the library name stays empty.
    unit.hasLibrary = false;
    Start();
    const DeviceBasicInfo info = comms->ReadBasicInfo();
    EXPECT_TRUE(info.inBootloader);
    EXPECT_EQ(info.libraryName, "");
    // The serial number is still read while the unit stays in the bootloader.
    EXPECT_EQ(info.serialNumber, "SN-0042");
    EXPECT_EQ(ownerCalls, (std::vector<bool>{true, false}));
}

TEST_F(DeviceInfo, OldLegacyUnitIsReadThroughItsBootloader) {
    unit.newPlatform = false;
    unit.librarySignOn = "s:C2v15";
    unit.bootSignOn = "s:VEv30";
    unit.libraryName = "Canon ZR-904 Library v15";
    Start();
    const DeviceBasicInfo info = comms->ReadBasicInfo();
    // An old-platform unit is sent ex exactly once, so its version text can come from bv.
    EXPECT_EQ(Exits(), 1);
    EXPECT_EQ(info.versionText, "30");
    EXPECT_FALSE(info.newPlatform);
    // After reading, the unit is back in its library, which shows that bl was sent.
    EXPECT_FALSE(info.inBootloader);
    EXPECT_EQ(info.libraryRevision, 15);
    EXPECT_EQ(info.libraryName, "Canon ZR-904 Library v15");
}

TEST_F(DeviceInfo, EnterBootloaderWaitsForEitherBanner) {
    Start();
    const auto start = Clock::now();
    EXPECT_TRUE(comms->EnterBootloader());
    // Returning in under 2 s shows the new-platform banner ends the wait early.
    EXPECT_LT(MsSince(start), 2000);  // the new-platform banner ends the wait
    EXPECT_EQ(Exits(), 1);
    // The second call finds the unit already in its bootloader and sends no ex.
    EXPECT_TRUE(comms->EnterBootloader());  // already there: no second "\rex"
    EXPECT_EQ(Exits(), 1);
}

// This builds a configuration for five ports. Port 0 runs at own and ports 1 to 4 at other, each
// with its own verbose and new-language flags.
LegacyConfiguration Speeds(int own, int other) {
    LegacyConfiguration configuration;
    configuration.portBaud = {own, other, other, other, other};
    configuration.portVerbose = {0, 1, 0, 0, 0};
    configuration.portNewLanguage = {1, 0, 1, 0, 0};
    return configuration;
}

TEST_F(DeviceInfo, WriteConfigurationsWithTheSameSpeedWritesEverything) {
    unit.newPlatform = false;
    unit.bootSignOn = "s:VEv30";
    Start();
    peer.ClearReceived();
    // Port 0 keeps the current 115200, so the unit gets no speed command for itself. Only the
    // other ports get one.
    EXPECT_EQ(comms->WriteConfigurations(Speeds(115200, 9600), false), kConfigOK);
    // The last line may still be on its way to the peer.
    for (int i = 0; i < 100 && (peer.ReceivedLines().empty() || peer.ReceivedLines().back() != "rm 0,1"); ++i)
        std::this_thread::sleep_for(10ms);
    const Lines lines = peer.ReceivedLines();
    // Speeds are sent divided by 100, so 9600 becomes br96,N for ports 1 to 4. Each rm line gives
    // the verbose flag, then one minus the new-language flag, then the port number. For example,
    // port 2 with flags 0 and 1 gives rm 0,0,2, and port 0 gives rm 0,0 with no number. The list
    // ends with wc and then rm 0,1.
    const Lines expectedTail = {"br96,1",   "br96,2",   "br96,3", "br96,4", "rm 1,1,1", "rm 0,0,2",
                                "rm 0,1,3", "rm 0,1,4", "rm 0,0", "wc",     "rm 0,1"};
    ASSERT_GE(lines.size(), expectedTail.size());
    EXPECT_EQ(Lines(lines.end() - static_cast<long>(expectedTail.size()), lines.end()), expectedTail);
}

TEST_F(DeviceInfo, WriteConfigurationsResultCodes) {
    unit.newPlatform = false;
    unit.bootSignOn = "s:VEv30";
    Start();
    {
        std::lock_guard<std::mutex> lock(unitLock);
        // The qp reply is taken from the console field, so each block changes what the next write
        // sees.
        unit.console = "4";
    }
    EXPECT_EQ(comms->WriteConfigurations(Speeds(9600, 9600), false), kConfigUsbBaudFixed);
    {
        std::lock_guard<std::mutex> lock(unitLock);
        unit.console = "2";
    }
    EXPECT_EQ(comms->WriteConfigurations(Speeds(9600, 9600), false), kConfigBaudNeedsConfirmation);
    {
        std::lock_guard<std::mutex> lock(unitLock);
        unit.console = "0";
        unit.refuseSpeedChange = true;
    }
    peer.ClearReceived();
    // When the unit refuses its own speed change, the result is that the speed is not supported.
    EXPECT_EQ(comms->WriteConfigurations(Speeds(9600, 9600), false), kConfigBaudUnsupported);
    EXPECT_NE(peer.Received().find("\rbr96\r"), std::string::npos);
    // After the refused br96, the speed is set back with br1152 (115200 divided by 100), and the
    // link keeps 115200.
    EXPECT_NE(peer.Received().find("\rbr1152\r"), std::string::npos);  // back to the old speed
    EXPECT_EQ(comms->GetBaud(), 115200);
}

TEST_F(DeviceInfo, WriteConfigurationsNeedsTheBootloader) {
    // A boot sign-on that never matches means the bootloader is never reached, so the write gives
    // up.
    unit.bootSignOn = "s:XX";  // never signs on as a bootloader
    Start();
    EXPECT_EQ(comms->WriteConfigurations(Speeds(115200, 9600), false), kConfigNoBootloader);
}

TEST_F(DeviceInfo, ConfigurationErrorAlerts) {
    struct Case {
        int code;
        std::string title;
        Lines buttons;
    };
    for (const Case& c : std::vector<Case>{{kConfigNoBootloader, "Communications Error", {"OK"}},
                                           {kConfigUsbBaudFixed, "Information", {"OK"}},
                                           {kConfigBaudUnsupported, "Settings Error", {"OK"}},
                                           {kConfigBaudNeedsConfirmation,
                                            "Are you sure you want to do this?",
                                            {"Do Not Change Baud", "Force Set!"}}}) {
        // A two-button alert is answered with its second button and the others with their first.
        // Each call must return the scripted answer.
        ui.ScriptAlertAnswer(c.buttons.size() == 2 ? kAlertSecondButton : kAlertFirstButton);
        const int answer = SerialComms::DoConfigurationsError(c.code);
        EXPECT_EQ(answer, c.buttons.size() == 2 ? kAlertSecondButton : kAlertFirstButton);
        ASSERT_FALSE(ui.AlertsShown().empty());
        EXPECT_EQ(ui.AlertsShown().back().title, c.title);
        EXPECT_EQ(ui.AlertsShown().back().buttons, c.buttons);
    }
    const auto shown = ui.AlertsShown().size();
    // The OK code shows no alert and returns 0.
    EXPECT_EQ(SerialComms::DoConfigurationsError(kConfigOK), 0);
    EXPECT_EQ(ui.AlertsShown().size(), shown);
}

TEST_F(DeviceInfo, ReportIsGatheredToItsStatedLength) {
    Start();
    // The first eight characters state the length in hexadecimal. They are followed by two
    // characters per byte and eight characters of check value.
    const std::string body = "00000010" + std::string(32, 'a') + "1234abcd";  // 16 bytes, then 8 more
    peer.SetResponder([&](const std::string& line) {
        if (line != "dr") return std::string();
        // The last part of the report comes 50 ms after the first, so gathering must keep reading
        // until it reaches the stated length.
        peer.SendAfter(50ms, body.substr(20));
        // Noise comes before the marker, and only text after "report:" counts as the report.
        return "noise\r\nreport:" + body.substr(0, 20);
    });
    std::vector<double> fractions;
    std::optional<std::vector<std::uint8_t>> data;
    comms->GatherReportWithCommand("\rdr", 3, [&](const auto& bytes, int kind, double fraction) {
        EXPECT_EQ(kind, 3);
        fractions.push_back(fraction);
        if (bytes) data = bytes;
    });
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), body);
    EXPECT_EQ(fractions.back(), 1.0);
    // The progress fractions never go down and end at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // Back to lines afterwards.
    peer.SetResponder([this](const std::string& line) { return unit.Answer(line); });
    // After the report, single-line commands work again.
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("hv", 1000), "HW-3");
}

TEST_F(DeviceInfo, SilentReportEndsAfterTheInactivityTime) {
    Start();
    // The device never sends enough characters to state the length.
    peer.SetResponder([](const std::string&) { return std::string("report:0000"); });
    std::vector<double> fractions;
    bool gotData = false;
    const auto start = Clock::now();
    comms->GatherReportWithCommand(
        "dr", 1,
        [&](const auto& bytes, int, double fraction) {
            fractions.push_back(fraction);
            gotData = gotData || bytes.has_value();
        },
        300);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_FALSE(gotData);
    // A failed gathering reports exactly one fraction of -1 and no data.
    EXPECT_EQ(fractions, std::vector<double>{-1.0});
}

// A device that states an impossible length, or never states one, while it
// sends without end: the gathering ends with an error instead of holding
// ever more of its bytes.
TEST_F(DeviceInfo, EndlessOrOversizedReportEndsWithAnError) {
    Start();
    struct Case {
        const char* name;
        std::string head;  // sent once, then endless filler
    };
    for (const Case& c : {Case{"StatedLengthBeyondTheCap", "report:FFFFFFFF"}, Case{"NoReportMarker", "noise"}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> feeding{true};
        peer.SetResponder([](const std::string&) { return std::string(); });
        std::thread feeder([&] {
            peer.Send(c.head);
            // The filler comes in 64 KiB chunks of '7' with no gap, so inactivity alone never ends
            // the gathering.
            const std::string chunk(64 * 1024, '7');
            while (feeding) peer.Send(chunk);
        });
        std::vector<double> fractions;
        bool gotData = false;
        auto gathering = std::async(std::launch::async, [&] {
            comms->GatherReportWithCommand(
                "dr", 2,
                [&](const auto& bytes, int, double fraction) {
                    fractions.push_back(fraction);
                    gotData = gotData || bytes.has_value();
                },
                300);
        });
        // The gathering must end within 20 s while the feeder is still sending.
        const bool ended = gathering.wait_for(20s) == std::future_status::ready;
        feeding = false;
        feeder.join();
        gathering.wait();  // without the cap it ends only once the data stops
        EXPECT_TRUE(ended) << "still gathering while the device keeps sending";
        EXPECT_FALSE(gotData);
        ASSERT_FALSE(fractions.empty());
        EXPECT_EQ(fractions.back(), -1.0);
        std::this_thread::sleep_for(400ms);  // the rest of the flood goes by
    }
}

TEST_F(DeviceInfo, ImpossibleReportLengthIsRefusedWithoutWaiting) {
    Start();
    // A stated length of all F characters is refused as soon as it is read.
    peer.SetResponder([](const std::string&) { return std::string("report:FFFFFFFF0123456789abcdef"); });
    std::vector<double> fractions;
    const auto start = Clock::now();
    comms->GatherReportWithCommand(
        "dr", 1, [&](const auto&, int, double fraction) { fractions.push_back(fraction); }, 5000);
    // The refusal comes well before the 5000 ms inactivity time.
    EXPECT_LT(MsSince(start), 2000) << "refused once the length is read, not after the inactivity time";
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), -1.0);
}

// A device that states its length and then trickles the report, never
// quiet for the inactivity time: the gathering ends at its overall limit
// (from the stated length and the line's speed) when it comes at a fifth of
// the line's pace, once it falls far behind that pace when it drips (a long
// report, whose overall limit is minutes away), or at once when cancelled.
TEST_F(DeviceInfo, TricklingReportEndsAtItsLimitsOrWhenCancelled) {
    Start();
    struct Case {
        const char* name;
        const char* head;
        std::size_t chunk;  // characters sent every 100 ms
        std::chrono::milliseconds floor;
        bool cancel;  // cancelled after the first progress
    };
    // Each case sends chunk characters every 100 ms after its head, and floor is passed to the
    // gatherer as limits.floor. The overall case sends faster than the others, the far-behind case
    // states a long length and drips one character per step, and the cancelled case is stopped by
    // its predicate.
    for (const Case& c : {Case{"OverallLimit", "report:00004000", 230, 300ms, false},
                          Case{"FarBehindTheLine", "report:001FFF00", 1, 1s, false},
                          Case{"Cancelled", "report:00001000", 1, 60s, true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> feeding{true};
        const std::string head = c.head;
        peer.SetResponder([head](const std::string&) { return head; });
        std::thread feeder([&] {
            const std::string chunk(c.chunk, 'a');
            while (feeding) {
                std::this_thread::sleep_for(100ms);
                peer.Send(chunk);
            }
        });
        std::atomic<bool> progressed{false};
        std::atomic<bool> cancelled{false};
        std::vector<double> fractions;
        bool gotData = false;
        ReportGatherer::Limits limits;
        // The 2 s inactivity time is longer than the 100 ms gaps, so only the other limits can end
        // these cases.
        limits.inactivity = 2s;
        limits.floor = c.floor;
        // The gatherer polls this predicate to learn that it has been cancelled.
        limits.cancelled = [&] { return cancelled.load(); };
        auto gathering = std::async(std::launch::async, [&] {
            comms->GatherReportWithCommand(
                "dr", 1,
                [&](const auto& bytes, int, double fraction) {
                    fractions.push_back(fraction);
                    gotData = gotData || bytes.has_value();
                    if (fraction > 0) progressed = true;
                },
                limits);
        });
        if (c.cancel) {
            // The test waits up to 5 s for a positive fraction before it cancels.
            for (int i = 0; i < 100 && !progressed; ++i) std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(progressed.load());
            cancelled = true;
        }
        // A cancel must end the gathering within 2 s, and the other limits within 15 s.
        const bool ended = gathering.wait_for(c.cancel ? 2s : 15s) == std::future_status::ready;
        feeding = false;
        feeder.join();
        gathering.wait();  // without a limit it ends only once the drip stops
        EXPECT_TRUE(ended) << "still gathering a report that drips";
        EXPECT_FALSE(gotData);
        ASSERT_FALSE(fractions.empty());
        EXPECT_EQ(fractions.back(), -1.0);
        std::this_thread::sleep_for(200ms);
    }
}

TEST(ReportCheckValue, MatchesOnlyAWholeReportWithItsCrc) {
    const auto hex8 = [](std::uint32_t value) {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", value);
        return std::string(text);
    };
    // Passing the length to the string constructor keeps the NUL byte, so all 19 bytes count.
    const std::string bytes("Event: watchdog\r\n\x00\xff", 19);
    std::string pairs;
    // Each byte becomes its last two hex digits. The report is eight digits of length, these pairs
    // and eight digits of CRC-32.
    for (const char c : bytes) pairs += hex8(static_cast<unsigned char>(c)).substr(6);
    const std::string good = hex8(static_cast<std::uint32_t>(bytes.size())) + pairs + hex8(Crc32(bytes));
    std::string badCheck = good;
    badCheck.back() = badCheck.back() == '0' ? '1' : '0';
    std::string badByte = good;
    // Index 8 is the first digit of the pair for 'E', which is 45 in hexadecimal, so changing it
    // changes one byte.
    badByte[8] = badByte[8] == '4' ? '5' : '4';
    std::string notHex = good;
    notHex[10] = 'g';
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string report;
        bool whole;
    };
    for (const Case& c :
         {Case{"Good", good, true}, Case{"UpperCaseDigits", upper, true},
          Case{"EmptyMemory", "00000000" + hex8(0), true}, Case{"WrongCheckValue", badCheck, false},
          Case{"ChangedByte", badByte, false}, Case{"NotHexadecimal", notHex, false},
          Case{"CutShort", good.substr(0, good.size() - 2), false},
          Case{"LengthTooLong", "00000002" + pairs.substr(0, 2) + hex8(0), false}, Case{"Empty", "", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReportGatherer::CheckValueMatches(c.report), c.whole);
    }
}

TEST_F(DeviceInfo, TovaroOnEitherPort) {
    Start();
    // Shared with the peer's thread, which may still answer after the test.
    struct Tovaro {
        // A value of -1 means no port is routed. An "rtN" line routes to port N, and routeesc,0
        // clears the route again.
        std::atomic<int> routed{-1};
        std::atomic<bool> inBootloader{false};
    };
    // The shared pointer keeps the state alive for answers that arrive after the test body ends.
    auto tovaroUnit = std::make_shared<Tovaro>();
    peer.SetResponder([this, tovaroUnit](const std::string& line) -> std::string {
        if (line.rfind("rt", 0) == 0) {
            tovaroUnit->routed = std::stoi(line.substr(2));
            return {};
        }
        if (line == "routeesc,0") {
            tovaroUnit->routed = -1;
            return "OK\r\n";
        }
        // Only port 1 answers as a Tovaro, and every other port stays silent.
        if (tovaroUnit->routed == 1) {
            if (line == "vs") return tovaroUnit->inBootloader ? "s:TBv2.0\r\n" : "s:TC1.3\r\n";
            if (line == "ex") {
                tovaroUnit->inBootloader = true;
                return {};
            }
            // In its bootloader the Tovaro rejects lv with ERR5.
            if (line == "lv") return tovaroUnit->inBootloader ? "ERR5\r\n" : "Tovaro Lens Motor v1.3\r\n";
            return {};
        }
        std::lock_guard<std::mutex> lock(unitLock);
        return unit.Answer(line);
    });
    TovaroInfo tovaro;
    comms->DetectTovaro(tovaro);
    EXPECT_EQ(tovaro.port, 1);
    EXPECT_EQ(tovaro.name, "Tovaro Lens Motor v1.3");
    // The version is the part of the name after "v".
    EXPECT_EQ(tovaro.version, "1.3");

    tovaroUnit->inBootloader = true;
    TovaroInfo inBootloader;
    comms->DetectTovaro(inBootloader);
    EXPECT_EQ(inBootloader.port, 1);
    // With lv rejected, the port is still found but the version becomes "?".
    EXPECT_EQ(inBootloader.version, "?");
}

TEST_F(DeviceInfo, NoTovaroAnywhere) {
    Start();
    TovaroInfo tovaro;
    comms->DetectTovaro(tovaro);
    // When no port answers as a Tovaro, port is set to -9.
    EXPECT_EQ(tovaro.port, -9);
}

}  // namespace
}  // namespace vlx
