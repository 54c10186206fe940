// XMODEM uploads: against the simulator, against a scripted receiver for
// every way a transfer can end, and against lrzsz's rx.
#include "support/EngineFixture.h"
#include "support/SimHarness.h"
#include "support/XmodemRelay.h"
#include "util/Crc32.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using vlxsim::test::SimProcess;
namespace fs = std::filesystem;

// A fixed default seed makes each image the same on every run, so expected bytes can be rebuilt.
Bytes RandomImage(std::size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    Bytes image(size);
    for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
    return image;
}

// Pads with 0xFF up to a multiple of 128 bytes, the size of an XMODEM block; for example 200 bytes
// become 256.
Bytes Padded(Bytes image) {
    while (image.size() % 128 != 0) image.push_back(0xFF);
    return image;
}

// A missing file gives an empty vector, since nothing can be read from a stream that failed to
// open.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class Upload : public test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The process id keeps folders of concurrent runs apart; TearDown removes the folder with
        // everything in it.
        folder = fs::path(::testing::TempDir()) / ("vlx_upload_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        EngineFixture::TearDown();
        fs::remove_all(folder);
    }
    void Connect(const std::string& path) {
        ASSERT_GE(comms->OpenSerialPort(path, 115200, 0, 0), 0);
        // An empty handler is installed so that the receive threads run and consume lines.
        comms->EnableReceiver([](const std::string&) {});
    }
    UploadContext Context(bool newPlatform) {
        UploadContext context;
        context.newPlatform = newPlatform;
        // Records every percentage the upload reports, in order.
        context.progress = [this](double percent) { progress.push_back(percent); };
        return context;
    }
    std::string Path(const std::string& name) const { return (folder / name).string(); }

    fs::path folder;
    std::vector<double> progress;
};

// ---- Against the simulator ----

TEST_F(Upload, NewPlatformImageIsSentWithItsLengthAndCrc) {
    // The simulator writes the received image to one file and a transcript of the traffic to
    // another.
    SimProcess sim({"--pty", "--image-out", Path("image.bin"), "--transcript", Path("wire.txt")});
    Connect(sim.PtyPath());
    const Bytes image = RandomImage(200);
    EXPECT_EQ(comms->DoXmodemImageUpload(image, Context(true), 0), upload::kOK);
    // Pending main-thread work runs before the progress list is read.
    ui.ProcessPending();
    EXPECT_EQ(ReadFile(Path("image.bin")), Padded(image));
    // 200 bytes go in two 128-byte blocks: 0 before the first, 128 / 200 = 64 after it, and 100 at
    // the end.
    EXPECT_EQ(progress, (std::vector<double>{0, 64, 100}));
    const std::string wire = ReadText(Path("wire.txt"));
    // The start command carries the kind, the unpadded length and the CRC32 of the unpadded image.
    EXPECT_NE(wire.find("fupdate 0 200 " + std::to_string(Crc32(image.data(), image.size()))), std::string::npos);
    // The transcript shows CR as the two characters \r.
    EXPECT_NE(wire.find("\\rex\\r"), std::string::npos);  // firmware goes through the bootloader
    // Back in line mode afterwards.
    EXPECT_FALSE(comms->InXModemReceiveMode());
    // The controller answers "hv" in lines, so the upload left XMODEM mode.
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("hv", 1000), "5.1");
}

TEST_F(Upload, CertificateKindsSkipTheBootloader) {
    SimProcess sim({"--pty", "--transcript", Path("wire.txt")});
    Connect(sim.PtyPath());
    const Bytes file = RandomImage(1000);
    // Kind 3 sends the same start command but never the "ex" command.
    EXPECT_EQ(comms->DoXmodemImageUpload(file, Context(true), 3), upload::kOK);
    const std::string wire = ReadText(Path("wire.txt"));
    EXPECT_NE(wire.find("fupdate 3 1000 "), std::string::npos);
    EXPECT_EQ(wire.find("\\rex\\r"), std::string::npos);
}

TEST_F(Upload, LegacyFirmwareMustHaveItsExactLength) {
    SimProcess sim({"--pty", "--unit", "legacy", "--image-out", Path("image.bin"), "--transcript", Path("wire.txt")});
    Connect(sim.PtyPath());
    // One byte short and one byte over are both refused before anything is sent.
    for (std::size_t wrong : {std::size_t{16511}, std::size_t{16513}})
        EXPECT_EQ(comms->DoLibraryUpdateFromData(RandomImage(wrong), Context(false)), upload::kWrongLength);
    EXPECT_EQ(ReadText(Path("wire.txt")).find("<<"), std::string::npos);  // nothing was sent
    const Bytes image = RandomImage(16512);
    EXPECT_EQ(comms->DoLibraryUpdateFromData(image, Context(false)), upload::kOK);
    EXPECT_EQ(ReadFile(Path("image.bin")), image);
    EXPECT_NE(ReadText(Path("wire.txt")).find("xmZR4-00871"), std::string::npos);
}

// No simulator is started and no port is opened, so these results are reached before anything is
// sent.
TEST_F(Upload, MissingFileOrDataIsReportedBeforeAnythingIsSent) {
    EXPECT_EQ(comms->DoLibraryUpdate(Path("no-such-file.bin"), Context(true)), upload::kNoImage);
    EXPECT_EQ(comms->DoLibraryUpdateFromData({}, Context(true)), upload::kNoImage);
    EXPECT_EQ(comms->DoTovaroUpdate(Path("no-such-file.bin"), Context(true)), upload::kNoImage);
    // Data that exists but is not kTovaroFirmwareLength bytes is refused for its length.
    EXPECT_EQ(comms->DoTovaroUpdateFromData(RandomImage(1000), Context(true)), upload::kWrongLength);
}

TEST_F(Upload, TovaroImageGoesThroughTheRouting) {
    // The simulator places a Tovaro on the given port and saves what it receives to its own file.
    SimProcess sim({"--pty", "--tovaro-port", "1", "--image-out", Path("tovaro.bin")});
    Connect(sim.PtyPath());
    const Bytes image = RandomImage(upload::kTovaroFirmwareLength);
    EXPECT_EQ(comms->DoTovaroUpdateFromData(image, Context(true)), upload::kOK);
    EXPECT_EQ(ReadFile(Path("tovaro.bin")), image);
    ui.ProcessPending();
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("hv", 1000), "5.1");  // routing ended
}

// One receiver fault: the simulator options that cause it and the result the upload must return.
struct SimFaultCase {
    const char* name;
    std::vector<std::string> options;
    int expected;
};
// Names a failing case by its name field.
void PrintTo(const SimFaultCase& c, std::ostream* out) { *out << c.name; }

class UploadFaults : public Upload, public ::testing::WithParamInterface<SimFaultCase> {};

// The simulator runs with --pty plus this case's options.
TEST_P(UploadFaults, EndAsTheReceiverSays) {
    std::vector<std::string> options = {"--pty"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    SimProcess sim(options);
    Connect(sim.PtyPath());
    const auto start = Clock::now();
    EXPECT_EQ(comms->DoXmodemImageUpload(RandomImage(1000), Context(true), 0), GetParam().expected);
    // Each fault must be reported within 5 s.
    EXPECT_LT(MsSince(start), 5000);  // a report ending in CR LF is read at once
    EXPECT_FALSE(comms->InXModemReceiveMode());
    // Both the XMODEM mode and its trigger must be cleared whatever the outcome.
    EXPECT_FALSE(comms->TriggerXModemReceiveMode());
    // The session can talk in lines again.
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("\r\rlv 1", 2000).rfind("Vorlix", 0), 0u);
}

// The generator turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, UploadFaults,
                         ::testing::Values(SimFaultCase{"NakedPacketIsRepeated", {"--nak-packets", "2,5"}, upload::kOK},
                                           SimFaultCase{"Cancel", {"--cancel-at", "3"}, upload::kCancelled},
                                           SimFaultCase{"BadAuth", {"--upload-error", "Bad auth"}, -43},
                                           SimFaultCase{"ErrNumber", {"--upload-err", "21"}, -21}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Against a scripted receiver ----

// Answers the start command, then each 132-byte packet as the script says.
class ScriptedReceiver {
public:
    using Script = std::function<std::string(int packet, int attempt)>;
    // Installs Take as the peer's raw handler; whatever Take returns is sent back to the engine.
    ScriptedReceiver(test::PtyPeer& peer, Script script, bool ackEndOfTransfer = true)
        : m_peer(peer), m_script(std::move(script)), m_ackEnd(ackEndOfTransfer) {
        peer.SetRawHandler([this](std::string_view bytes) { return Take(bytes); });
    }
    // The peer's reader may be inside Take: it stops before the script goes.
    ~ScriptedReceiver() { m_peer.StopResponding(); }
    std::vector<std::string> Packets() {
        // Take runs on the peer's reader thread, so the packet list is copied under the lock.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_packets;
    }

private:
    // Before the transfer, bytes are collected into CR-ended lines and answered; during it, bytes
    // are collected into 132-byte packets, and a single 0x04 at the start of the buffer ends the
    // transfer.
    std::string Take(std::string_view bytes) {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string reply;
        for (char c : bytes) {
            m_buffer.push_back(c);
            if (!m_inTransfer) {
                if (c != '\r') continue;
                // The line without its CR; an empty line gets no reply.
                const std::string line = m_buffer.substr(0, m_buffer.size() - 1);
                m_buffer.clear();
                if (line == "vs")
                    reply += "s:VEv55\r\n";
                else if (line.rfind("fupdate", 0) == 0) {
                    // The reply to the start command ends with 0x15, which asks the sender for the
                    // first packet.
                    reply += "OK\r\n\x15";
                    m_inTransfer = true;
                } else if (!line.empty())
                    reply += "OK\r\n";
                continue;
            }
            // A packet starts with 0x01, so a buffer whose first byte is 0x04 can only be the end
            // of the transfer.
            if (m_buffer.size() == 1 && m_buffer[0] == '\x04') {
                m_buffer.clear();
                m_inTransfer = false;
                if (m_ackEnd) reply += "\x06";
                continue;
            }
            if (m_buffer.size() == 132) {
                const int number = static_cast<int>(m_packets.size());
                // A packet equal to the last one stored is a resend. Consecutive packets always
                // differ in their block number, so they are never taken for each other.
                const bool repeat = !m_packets.empty() && m_packets.back() == m_buffer;
                m_attempt = repeat ? m_attempt + 1 : 1;
                if (!repeat) m_packets.push_back(m_buffer);
                // The script gets 1-based packet numbers: the first packet arrives with an empty
                // list and is passed as (1, 1), and a resend of it as (1, 2).
                reply += m_script(repeat ? number : number + 1, m_attempt);
                m_buffer.clear();
            }
        }
        return reply;
    }

    test::PtyPeer& m_peer;
    Script m_script;
    bool m_ackEnd;
    std::mutex m_lock;
    std::string m_buffer;
    bool m_inTransfer = false;
    int m_attempt = 0;
    // Packets in order of first arrival, each kept once however often it was resent.
    std::vector<std::string> m_packets;
};

class ScriptedUpload : public Upload {
protected:
    void SetUp() override {
        Upload::SetUp();
        // Connects to the peer's terminal, so a test's ScriptedReceiver plays the controller.
        Connect(peer.TerminalPath());
    }
};

TEST_F(ScriptedUpload, PacketRefusedTwentySixTimesThenAcceptedGoesOn) {
    ScriptedReceiver receiver(
        peer, [](int packet, int attempt) { return std::string(1, packet == 1 && attempt <= 26 ? '\x15' : '\x06'); });
    EXPECT_EQ(comms->DoXmodemImageUpload(RandomImage(300), Context(true), 0), upload::kOK);
    // 300 bytes make three 128-byte packets.
    EXPECT_EQ(receiver.Packets().size(), 3u);
}

TEST_F(ScriptedUpload, TwentySeventhRefusalEndsTheUpload) {
    // Atomic because the script runs on the peer's thread while the test reads the count.
    std::atomic<int> sends{0};  // counted on the peer's thread
    ScriptedReceiver receiver(peer, [&](int, int) {
        ++sends;
        return std::string("\x15");
    });
    EXPECT_EQ(comms->DoXmodemImageUpload(RandomImage(300), Context(true), 0), upload::kTooManyErrors);
    // The first packet is sent 27 times in all before the upload gives up.
    EXPECT_EQ(sends.load(), 27);
    EXPECT_FALSE(comms->InXModemReceiveMode());
}

TEST_F(ScriptedUpload, PacketsCarryBlockNumbersChecksumsAndPadding) {
    ScriptedReceiver receiver(peer, [](int, int) { return std::string("\x06"); });
    // 256 × 128 + 1 = 32769 bytes take 257 packets, enough to wrap the one-byte block number.
    const Bytes image = RandomImage(256 * 128 + 1);
    EXPECT_EQ(comms->DoXmodemImageUpload(image, Context(true), 0), upload::kOK);
    const auto packets = receiver.Packets();
    ASSERT_EQ(packets.size(), 257u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(packets[i].data());
        const auto block = static_cast<std::uint8_t>(i + 1);
        // Each packet is 0x01, the block number, its complement to 255, 128 data bytes and a
        // one-byte sum of those bytes taken modulo 256.
        ASSERT_EQ(p[0], 0x01);
        ASSERT_EQ(p[1], block) << i;
        ASSERT_EQ(p[2], static_cast<std::uint8_t>(255 - block));
        std::uint8_t sum = 0;
        for (int j = 0; j < 128; ++j) sum = static_cast<std::uint8_t>(sum + p[3 + j]);
        ASSERT_EQ(p[131], sum);
    }
    // The 256th packet's block number wraps from 256 to 0.
    EXPECT_EQ(static_cast<std::uint8_t>(packets[255][1]), 0);  // the 256th packet
    const auto* last = reinterpret_cast<const std::uint8_t*>(packets[256].data());
    EXPECT_EQ(last[3], image.back());
    // The last packet carries the image's final byte followed by 127 bytes of 0xFF padding.
    for (int j = 1; j < 128; ++j) EXPECT_EQ(last[3 + j], 0xFF);
}

// One report the receiver sends after packet 2, and the result the upload must return for it.
struct ReportCase {
    const char* name;
    std::string report;
    int expected;
};
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class ReceiverReports : public ScriptedUpload, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReceiverReports, EndTheUploadWithTheirCode) {
    const std::string report = GetParam().report;
    // Packet 1 is accepted, and packet 2 is answered with this case's report instead of an
    // acknowledgement.
    ScriptedReceiver receiver(peer, [report](int packet, int) { return packet == 2 ? report : std::string("\x06"); });
    const auto start = Clock::now();
    EXPECT_EQ(comms->DoXmodemImageUpload(RandomImage(1000), Context(true), 0), GetParam().expected);
    // Read as soon as it came: well before the 10 s a packet may take.
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_FALSE(comms->InXModemReceiveMode());
    // Removing the raw handler sends the peer back to answering in lines.
    peer.SetRawHandler(nullptr);
    peer.SetResponder([](const std::string& line) { return line == "hv" ? std::string("5.1\r\n") : std::string(); });
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("hv", 1000), "5.1");
}

// Reports end in CR alone, in CR LF, or in CR LF with a prompt after it; unknown words, "ERR"
// without a number and other text give kUnexpectedReply.
INSTANTIATE_TEST_SUITE_P(Cases, ReceiverReports,
                         ::testing::Values(ReportCase{"BadAuth", "Error:Bad auth\r", -43},
                                           ReportCase{"Timeout", "Error:Timeout\r\n", -30},
                                           ReportCase{"CrLfThenPrompt", "Error:Verify\r\n>", -41},
                                           ReportCase{"UnlistedWord", "Error:Frobnicated\r", upload::kUnexpectedReply},
                                           ReportCase{"ErrNumber", "ERR21\r", -21},
                                           ReportCase{"ErrWithoutNumber", "ERR\r", upload::kUnexpectedReply},
                                           ReportCase{"CancelledTwice", "\x18\x18", upload::kCancelled},
                                           ReportCase{"Gibberish", "what?\r", upload::kUnexpectedReply}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ScriptedUpload, MissingFinalAckStillCompletes) {
    ScriptedReceiver receiver(
        peer, [](int, int) { return std::string("\x06"); }, false);
    const auto start = Clock::now();
    EXPECT_EQ(comms->DoXmodemImageUpload(RandomImage(128), Context(true), 0), upload::kOK);
    // With no final acknowledgement the upload still succeeds, but only after waiting at least 950
    // ms.
    EXPECT_GE(MsSince(start), 950);
}

TEST_F(ScriptedUpload, ReceiverThatNeverAsksEndsTheUpload) {
    peer.SetResponder([](const std::string& line) {
        // "OK" answers the start command, but no 0x15 follows to ask for the first packet.
        return line == "vs" ? std::string("s:VEv55\r\n") : std::string("OK\r\n");  // "OK", then silence
    });
    // Shorter than the real wait: the link closes instead.
    connected = true;  // the session's pace: a lost link is noticed in a few seconds
    // Hanging up after 500 ms ends the wait sooner than the start timeout would.
    std::thread closer([this] {
        std::this_thread::sleep_for(500ms);
        peer.Hangup();
    });
    const auto start = Clock::now();
    // Kind 1 here; the start is reported as refused once the link is lost, within 10 s.
    EXPECT_EQ(comms->DoXmodemImageUpload(RandomImage(128), Context(true), 1), upload::kStartRefused);
    EXPECT_LT(MsSince(start), 10000);
    closer.join();
}

TEST_F(ScriptedUpload, TovaroSerialWithoutDashEndsTheRouting) {
    // A controller in its bootloader with a Tovaro on port 0 whose serial
    // number reply has no "-".
    auto routed = std::make_shared<std::atomic<bool>>(false);
    peer.SetResponder([routed](const std::string& line) -> std::string {
        // An "rt" command starts routing and gets no reply; "routeesc,0" ends it with "OK".
        if (line.rfind("rt", 0) == 0) {
            *routed = true;
            return {};
        }
        if (line == "routeesc,0") {
            *routed = false;
            return "OK\r\n";
        }
        if (*routed) {
            if (line == "vs") return "s:TBv2.0\r\n";
            if (line == "lv") return "Tovaro Lens Motor v1.3\r\n";
            if (line == "sn 1") return "TV100417\r\n";
            return {};
        }
        return line == "vs" ? "s:VEv55\r\n" : "OK\r\n";
    });
    // The serial number reply has no "-", so the upload stops with kTovaroSerial.
    EXPECT_EQ(comms->DoTovaroUpdateFromData(RandomImage(upload::kTovaroFirmwareLength), Context(true)),
              upload::kTovaroSerial);
    const auto lines = peer.ReceivedLines();
    ASSERT_FALSE(lines.empty());
    // Even after that failure, the last command sent hands the line back by ending the routing.
    EXPECT_EQ(lines.back(), "routeesc,0");
    // The start command is never sent.
    EXPECT_EQ(peer.Received().find("xe"), std::string::npos);
}

TEST_F(ScriptedUpload, TovaroThatRefusesTheStartEndsTheRouting) {
    // As above, with a serial number the start command can carry: the Tovaro
    // refuses "xe", and the one clean-up still hands the line back.
    auto routed = std::make_shared<std::atomic<bool>>(false);
    peer.SetResponder([routed](const std::string& line) -> std::string {
        if (line.rfind("rt", 0) == 0) {
            *routed = true;
            return {};
        }
        if (line == "routeesc,0") {
            *routed = false;
            return "OK\r\n";
        }
        if (*routed) {
            if (line == "vs") return "s:TBv2.0\r\n";
            if (line == "lv") return "Tovaro Lens Motor v1.3\r\n";
            // A serial with dashes, from which the test expects the start command to carry 1004,
            // the part between them.
            if (line == "sn 1") return "TV-1004-17\r\n";
            if (line.rfind("xe", 0) == 0) return "ERR\r\n";
            return {};
        }
        return line == "vs" ? "s:VEv55\r\n" : "OK\r\n";
    });
    EXPECT_EQ(comms->DoTovaroUpdateFromData(RandomImage(upload::kTovaroFirmwareLength), Context(true)),
              upload::kStartRefused);
    const auto lines = peer.ReceivedLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "routeesc,0");
    // The start command that was refused carried 1004.
    EXPECT_NE(peer.Received().find("xe1004\r"), std::string::npos);
    EXPECT_FALSE(comms->InXModemReceiveMode());
    EXPECT_FALSE(comms->TriggerXModemReceiveMode());
}

TEST(UploadErrors, AlertTextsAndTheGenericOne) {
    EXPECT_EQ(UploadErrorText(0), "");
    EXPECT_EQ(UploadErrorText(-43), "Invalid image.");
    EXPECT_EQ(UploadErrorText(-11), "The device has canceled the transfer.");
    EXPECT_EQ(UploadErrorText(-21), "There was an error during firmware upload. Update unsuccessful.");
    // A code with no text of its own gets the generic text of -21.
    EXPECT_EQ(UploadErrorText(-99), UploadErrorText(-21));
    HeadlessUI ui;
    // Alerts go to the installed UI; it is uninstalled before the local HeadlessUI goes out of
    // scope.
    InstallUIServices(&ui);
    SerialComms::DoLibraryUploadError(0);
    SerialComms::DoLibraryUploadError(-42);
    InstallUIServices(nullptr);
    // Code 0 shows no alert, so only the alert for -42 was recorded.
    ASSERT_EQ(ui.AlertsShown().size(), 1u);
    EXPECT_EQ(ui.AlertsShown()[0].title, "Upload Error");
    EXPECT_EQ(ui.AlertsShown()[0].text, "Insufficent data in file.");
    EXPECT_EQ(ui.AlertsShown()[0].buttons, std::vector<std::string>{"OK"});
}

TEST(UploadProgress, PercentAndRemainingTime) {
    using Clock = UploadProgressTracker::Clock;
    UploadProgressTracker tracker;
    UploadProgressView view;
    const auto start = Clock::now();
    // At 0 % the bar is shown but the labels stay hidden.
    tracker.Update(view, 0, start);
    EXPECT_TRUE(view.progressbarVisible);
    EXPECT_FALSE(view.lblProgressVisible);
    tracker.Update(view, 4, start + 1s);  // below 5 %: no estimate yet
    EXPECT_EQ(view.lblProgress, "");
    // Remaining time is elapsed × (100 − percent) / percent: 40 × 50 / 50 = 40 s.
    tracker.Update(view, 50, start + 40s);
    EXPECT_EQ(view.progressbar, 50);
    EXPECT_EQ(view.lblProgress, "Progress: 50.0%");
    EXPECT_EQ(view.lblProgress2, "Remaining Time:40s");
    EXPECT_TRUE(view.lblProgressVisible);
    EXPECT_TRUE(view.lblProgress2Visible);
    // 43 × 49 / 51 is about 41.3 s, a rise of less than 2 s, so 40 s stays.
    tracker.Update(view, 51, start + 43s);  // 41.3 s left: a rise of less than 2 s is not shown
    EXPECT_EQ(view.lblProgress2, "Remaining Time:40s");
    // 47 × 48 / 52 is about 43.4 s, a rise of more than 2 s, so it is shown as 43 s.
    tracker.Update(view, 52, start + 47s);  // 43.4 s: more than 2 s up
    EXPECT_EQ(view.lblProgress2, "Remaining Time:43s");
    // 48 × 40 / 60 = 32 s.
    tracker.Update(view, 60, start + 48s);  // every fall is shown
    EXPECT_EQ(view.lblProgress2, "Remaining Time:32s");
}

TEST(UploadProgress, ShortUploadsKeepTheLabelsHidden) {
    using Clock = UploadProgressTracker::Clock;
    UploadProgressTracker tracker;
    UploadProgressView view;
    const auto start = Clock::now();
    tracker.Update(view, 0, start);
    // After only 2 s the text is set, but the labels stay hidden.
    tracker.Update(view, 50, start + 2s);
    EXPECT_FALSE(view.lblProgressVisible);
    EXPECT_EQ(view.lblProgress, "Progress: 50.0%");
}

// ---- Against lrzsz's receiver ----

TEST_F(Upload, ThirdPartyReceiverGetsTheImageByteExact) {
    // Skipped when rx or socat is missing from the system.
    if (!test::HaveProgram("rx") || !test::HaveProgram("socat")) GTEST_SKIP() << "lrzsz and socat are not installed";
    std::atomic<bool> started{false};
    // "OK" answers the start command, with no 0x15 after it; rx asks for the packets itself once
    // it is attached.
    peer.SetResponder([&](const std::string& line) {
        if (line == "vs") return std::string("s:VEv55\r\n");
        if (line.rfind("fupdate", 0) == 0) {
            started = true;
            return std::string("OK\r\n");
        }
        return std::string("OK\r\n");
    });
    Connect(peer.TerminalPath());
    const Bytes image = RandomImage(10000);
    int result = -100;
    // The upload runs on its own thread while the test hands the link over to rx; the initial
    // result is overwritten when it ends.
    std::thread uploader([&] { result = comms->DoXmodemImageUpload(image, Context(true), 0); });
    while (!started) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    // The peer gives up the terminal's master side, and the relay connects it to rx running in the
    // test folder.
    const int master = peer.ReleaseMaster();
    const pid_t relay = test::StartRelay(master, "rx -b -y -q received.bin", folder.string());
    ::close(master);
    ASSERT_GT(relay, 0);
    uploader.join();
    EXPECT_EQ(result, upload::kOK);
    // rx must exit with status 0 within 10 s.
    EXPECT_EQ(test::WaitForProcess(relay, 10000), 0);
    // rx keeps the 0xFF padding of the last block, so the file equals the padded image.
    EXPECT_EQ(ReadFile(Path("received.bin")), Padded(image));
}

}  // namespace
}  // namespace vlx
