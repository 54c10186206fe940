// The receive threads: delivery to the handler, the special receive modes,
// bad input from the peer and a peer that goes away.
#include "support/EngineFixture.h"

#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using test::EngineFixture;
using Lines = std::vector<std::string>;

// Fixture with no members of its own: every test below uses the engine, the peer, the UI loop and
// the delivered list from EngineFixture.
class Pipeline : public EngineFixture {};

TEST_F(Pipeline, LinesReachTheHandlerOnTheMainThreadInOrder) {
    // Opened before the handler is swapped, so the replacement handler takes every line of the
    // burst.
    Open();
    // One entry per call to the handler, recording whether it ran on the main thread; the test
    // expects no false entry.
    std::vector<bool> onMain;
    comms->EnableReceiver([&](const std::string& line) {
        delivered.push_back(line);
        onMain.push_back(ui.IsMainThread());
    });
    std::string burst;
    Lines expected;
    for (int i = 0; i < 3000; ++i) {
        expected.push_back("%:" + std::to_string(i) + ",1a2b");
        burst += expected.back() + (i % 2 ? "\r\n" : "\n");
    }
    // All 3000 lines go out in one send, so the reader sees many lines per read and must keep
    // their order across reads.
    peer.Send(burst);
    // Runs the main thread until every expected line has been handed over, or 10 s pass; the
    // handler only runs while the main thread is being driven.
    ASSERT_TRUE(ui.RunUntil([&] { return delivered.size() >= expected.size(); }, 10s));
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(std::count(onMain.begin(), onMain.end(), false), 0);
}

TEST_F(Pipeline, DisabledDeliveryDropsLinesAndLogsThem) {
    // The file is removed first because the log is opened for appending, and an older run's text
    // could otherwise satisfy the search below.
    const std::string path = ::testing::TempDir() + "/vlx_pipeline_dropped.txt";
    ::unlink(path.c_str());
    comms->SetLoggingParms(DebugLogFile::OpenForAppend(path), true);
    Open();
    // While spontaneous responses are disabled, a received line is dropped and written to the log
    // instead of reaching the handler.
    comms->disableSpontaneousResponses();
    peer.Send("Lens Connected\r\n");
    // Gives the receive threads time to read and drop the first line before delivery is enabled
    // again.
    ui.RunFor(300ms);
    EXPECT_TRUE(delivered.empty());
    comms->enableSpontaneousResponses();
    peer.Send("Lens Disconnected\r\n");
    ASSERT_TRUE(ui.RunUntil([&] { return !delivered.empty(); }, 2s));
    // Only the second line arrives: a line dropped while delivery was disabled is not replayed
    // later.
    EXPECT_EQ(delivered, Lines{"Lens Disconnected"});
    std::ifstream in(path);
    std::stringstream log;
    log << in.rdbuf();
    // The expected text ends in CR because each log record ends in CR, so the match also checks
    // that the dropped line makes up the end of its record.
    EXPECT_NE(log.str().find("****Received string dumped (response handler disabled):Lens Connected\r"),
              std::string::npos);
}

TEST_F(Pipeline, TerminalModeForwardsEmptyLinesButDoesNotCollectThem) {
    Open();
    // With sendLineEnd set, delivered lines keep their CR, and a line holding only the CR still
    // reaches the handler.
    comms->Port().sendLineEnd = true;
    peer.SetResponder([](const std::string&) { return std::string("OK\r\n"); });
    comms->SendCommand("x");
    ASSERT_TRUE(ui.RunUntil([&] { return delivered.size() >= 2; }, 2s));
    EXPECT_EQ(delivered, (Lines{"OK\r", "\r"}));
    // The collected responses skip the empty line that the handler saw, so getAllResponses holds
    // only the "OK" reply.
    EXPECT_EQ(comms->getAllResponses(), Lines{"OK\r"});
}

TEST_F(Pipeline, OKSwitchesToXModemModeWhenArmed) {
    Open();
    // Once armed, an "OK" reply switches the receiver from lines to recording single XMODEM bytes.
    comms->SetTriggerXModemReceiveMode(true);
    // The reply puts the byte 0x15 straight after the OK line, so that byte must be recorded as
    // XMODEM input rather than treated as the start of a line.
    peer.SetResponder([](const std::string&) { return std::string("OK\r\n\x15"); });
    comms->SendCommandWithTimeoutLookingForResponse("xm16512", 2000, "OK");
    ASSERT_TRUE(comms->InXModemReceiveMode());
    // Waits until the recorded byte count rises above 0; the byte that follows OK is then the
    // latest response.
    comms->WaitForXModemBytes(0, 2s);
    EXPECT_EQ(comms->XModemResponse(), 0x15);
    // The literal is split in two so that the escape \x18 is not read as the longer hex escape
    // \x18C.
    peer.Send(
        std::string("\x06\x18\x18"
                    "C\r",
                    5));
    comms->WaitForXModemBytes(1, 2s);
    while (comms->XModemBytesRecorded() < 6) comms->WaitForXModemBytes(comms->XModemBytesRecorded(), 2s);
    // History records six bytes: control bytes as decimal numbers between colons (0x15 is :21:,
    // 0x06 is :6:, 0x18 is :24:, CR is :13:) and the printable 'C' as itself.
    EXPECT_EQ(comms->XModemHistory(), ":21::6::24::24:C:13:");
    EXPECT_EQ(comms->XModemResponse(), '\r');
    // Back to lines once the upload ends the mode.
    comms->SetTriggerXModemReceiveMode(false);
    // Both the trigger and the mode must be cleared before replies are split into lines again.
    comms->SetInXModemReceiveMode(false);
    peer.SetResponder(test::EchoOKResponder);
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("vs", 1000), "s:V1.2.3.4");
}

TEST_F(Pipeline, CharacterPassThroughDeliversEveryByte) {
    Open();
    // The character handler runs on a receive thread, so the collected bytes are guarded for the
    // polling loop below.
    std::mutex lock;
    std::string bytes;
    comms->SetCharacterHandler([&](std::uint8_t byte) {
        std::lock_guard<std::mutex> guard(lock);
        bytes.push_back(static_cast<char>(byte));
    });
    // The explicit length of 11 keeps the string at exactly the listed bytes, including CR, LF,
    // 0x01 and 0xFF.
    const std::string sent("report\r\n\x01\xff>", 11);
    peer.Send(sent);
    // Polls for up to 200 × 10 ms = 2 s until every sent byte has come through.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (bytes.size() >= sent.size()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    comms->ClearCharacterHandler();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(bytes, sent);
    }
    // While a character handler is installed, bytes go only to it and no response line is
    // collected.
    EXPECT_TRUE(comms->getAllResponses().empty());
    peer.SetResponder(test::EchoOKResponder);
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("vs", 1000), "s:V1.2.3.4");
}

TEST_F(Pipeline, GarbageNeverStopsTheEngine) {
    Open();
    // A fixed seed makes the garbage the same on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::string garbage(20000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    peer.Send(garbage);
    // 70000 bytes with no line end go far past kMaxLineBytes and force the receiver to cut or
    // discard an unfinished line.
    peer.Send(std::string(70000, 'A'));  // no line end at all
    std::string high;
    // Every byte from 0x80 to 0xFF, followed by a line end, so that line is checked for high
    // bytes.
    for (int c = 0x80; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));
    peer.Send(high + "\r\nEND\r\n");
    ASSERT_TRUE(ui.RunUntil([&] { return !delivered.empty() && delivered.back() == "END"; }, 10s));
    for (const std::string& line : delivered) {
        EXPECT_LE(line.size(), SerialPort::kMaxLineBytes + 1);
        // Each delivered character must be printable ASCII (0x20 to 0x7E); a high byte is a
        // negative char here and fails, and the message prints its value.
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
    }
    peer.SetResponder(test::EchoOKResponder);
    // The link still answers commands after the garbage.
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("\rvs", 2000), "s:V1.2.3.4");
}

TEST_F(Pipeline, LongLineFloodWithFlushesFromOtherThreadsLeavesTheRingSound) {
    // Runaway lines make the line receiver discard what it holds while the
    // low-level reader is storing more; another thread flushes the record at
    // the same time, as a login or a new link does.
    Open();
    // Atomic because the flusher thread reads it while the test thread clears it.
    std::atomic<bool> flooding{true};
    // Flushes every 100 µs during the whole flood, so flushes land while the reader stores bytes
    // and while the line receiver discards runaway lines.
    std::thread flusher([&] {
        while (flooding) {
            comms->Port().flush();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const std::string runaway(70000, 'R');
    // Each burst is a 70000-byte runaway line, one short valid line and 3000 bytes with no line
    // end, which the next burst's leading R's extend.
    for (int i = 0; i < 12; ++i) peer.Send(runaway + "\r\n%:" + std::to_string(i) + ",1\r\n" + std::string(3000, 'x'));
    flooding = false;
    // Joined before END is sent, so no flush can drop the last line.
    flusher.join();
    peer.Send("\r\nEND\r\n");
    // A ring left deaf never delivers the last line.
    EXPECT_TRUE(ui.RunUntil([&] { return !delivered.empty() && delivered.back() == "END"; }, 20s));
    SerialPort& port = comms->Port();
    // After END the ring must be empty; the failure message prints both indices.
    EXPECT_EQ(port.BytesToRead(), 0u) << "read " << port.readIndex() << ", write " << port.writeIndex();
    // A write index equal to kBufferSize must not be left behind once the reader has moved on.
    EXPECT_LT(port.writeIndex(), SerialPort::kBufferSize);
    peer.SetResponder(test::EchoOKResponder);
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("\rvs", 2000), "s:V1.2.3.4");
    for (const std::string& line : delivered) EXPECT_LE(line.size(), SerialPort::kMaxLineBytes + 1);
}

TEST_F(Pipeline, ReceiverThreadsStopAndStartAgain) {
    // The responder is installed before opening, so the first command already gets its reply.
    peer.SetResponder(test::EchoOKResponder);
    Open();
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("vs", 1000), "s:V1.2.3.4");
    // Stops the receive threads; the next check confirms they have ended.
    comms->TerminateSerialThreads();
    EXPECT_FALSE(comms->ReceiveThreadsRunning());
    // Enabling the receiver starts the threads again, and the command below shows lines flow once
    // more.
    comms->EnableReceiver([this](const std::string& line) { delivered.push_back(line); });
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("vs", 1000), "s:V1.2.3.4");
}

TEST_F(Pipeline, PeerThatGoesAwayMarksTheLinkLost) {
    Open();
    // Marks the session as connected, the state in which a lost link is detected.
    connected = true;
    peer.Hangup();
    const auto start = Clock::now();
    while (!comms->GetSerialPortNotConnected() && MsSince(start) < 15000) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(comms->GetSerialPortNotConnected());
    // Loss is reported only after at least 31 port errors have been counted.
    EXPECT_GE(comms->SerialPortErrors(), 31);
    EXPECT_FALSE(comms->LinkUsable());
    const auto sendStart = Clock::now();
    comms->SendCommandWithTimeout("vs", 2000);
    // A send on a lost link returns within 50 ms instead of waiting out its 2000 ms timeout.
    EXPECT_LT(MsSince(sendStart), 50);
}

}  // namespace
}  // namespace vlx

namespace vlx {
namespace {

class EngineLog : public test::EngineFixture {
protected:
    // The process id in the name keeps the log files of concurrent test runs apart.
    std::string path = ::testing::TempDir() + "/vlx_engine_log_" + std::to_string(::getpid()) + ".txt";
    void TearDown() override {
        // The base fixture is torn down first, and only then is the log file removed.
        EngineFixture::TearDown();
        ::unlink(path.c_str());
    }
    std::string Content() {
        // Read in binary mode so the CR bytes that end each record are kept as they are.
        std::ifstream in(path, std::ios::binary);
        std::stringstream log;
        log << in.rdbuf();
        return log.str();
    }
};

TEST_F(EngineLog, TrafficIsRecordedWithoutLineEndsInCommands) {
    ::unlink(path.c_str());
    comms->SetLoggingParms(DebugLogFile::OpenForAppend(path), true);
    // "bl" gets no reply at all, and "long" gets a 1200-character line; every other line is
    // answered by EchoOKResponder.
    peer.SetResponder([](const std::string& line) {
        if (line == "bl") return std::string();
        return line == "long" ? std::string(1200, 'z') + "\r\n" : test::EchoOKResponder(line);
    });
    Open();
    // The leading CRs test that line ends are left out of the logged command, which appears as
    // "Sending Command: vs".
    comms->SendCommandWithTimeoutLookingForResponse("\r\rvs", 1000, "s:");
    comms->SendCommandWithNoResponse("\rbl");
    comms->SendCommandWithTimeoutLookingForResponse("long", 2000, "z");
    // Stopping the threads before reading lets their exit records, such as the response handler's,
    // reach the file.
    comms->TerminateSerialThreads();
    const std::string log = Content();
    // No LF anywhere: records are separated by CR alone.
    EXPECT_EQ(log.find('\n'), std::string::npos);
    std::vector<std::string> records;
    std::size_t from = 0;
    // Splits the log at each CR into records; any text after the last CR is not a record and is
    // ignored.
    for (std::size_t cr = log.find('\r'); cr != std::string::npos; from = cr + 1, cr = log.find('\r', from))
        records.push_back(log.substr(from, cr - from));
    auto has = [&](const std::string& record) {
        return std::find(records.begin(), records.end(), record) != records.end();
    };
    auto hasPrefix = [&](const std::string& prefix) {
        return std::any_of(records.begin(), records.end(),
                           [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("Sending Command: vs"));
    EXPECT_TRUE(has("Received: s:V1.2.3.4"));
    // Checked as a prefix because the record may go on after the count of bytes left.
    EXPECT_TRUE(hasPrefix("Rx got target string: s:, bytes left in receiver:0"));
    EXPECT_TRUE(has("Sending Command: bl"));
    EXPECT_TRUE(has("SerialPortLowLevelReadThread() started"));
    EXPECT_TRUE(has("ResponseHandlerThread() exiting"));
    // The 1200-character line is spread over records of at most 499 bytes.
    std::string zs;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Every record, not just the long line's, must fit within kDebugLogMaxRecordBytes.
        EXPECT_LE(records[i].size(), kDebugLogMaxRecordBytes);
        if (records[i].rfind("Received: z", 0) != 0) continue;
        // Drops the 10-character "Received: " prefix, then adds each following record made only of
        // 'z' until a record holds something else.
        zs = records[i].substr(10);
        for (std::size_t j = i + 1; j < records.size() && records[j].find_first_not_of('z') == std::string::npos; ++j)
            zs += records[j];
    }
    EXPECT_EQ(zs, std::string(1200, 'z'));
}

TEST_F(EngineLog, UnreadInputIsShownOnceHoweverOftenAReceiveStarts) {
    // Random bytes hold a line end every hundred bytes or so: each line ends
    // a receive and the next one starts with most of the ring still unread.
    ::unlink(path.c_str());
    // The file is removed first so the size check counts only this test's output.
    comms->SetLoggingParms(DebugLogFile::OpenForAppend(path), true);
    Open();
    std::mt19937 random(777);
    // With seed 777 the 200000 random bytes are the same on every run.
    std::string noise(200000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // Sent ahead of END so that every piece of noise has been read before the last line arrives.
    peer.Send(noise);
    peer.Send("\r\nEND\r\n");
    ASSERT_TRUE(ui.RunUntil([&] { return !delivered.empty() && delivered.back() == "END"; }, 20s));
    // Stopped before the log is read, so that every record has reached the file.
    comms->TerminateSerialThreads();
    // Each byte appears at most once as unread input (four characters when
    // escaped) and once within a received line, beside a few fixed records
    // per line.
    EXPECT_LT(Content().size(), 12 * noise.size());
}

TEST_F(EngineLog, EchoedSecretIsHiddenUntilTheNextPrompt) {
    ::unlink(path.c_str());
    comms->SetLoggingParms(DebugLogFile::OpenForAppend(path), true);
    Open(true);
    // The secret holds a control byte, so it also must not show up in its escaped form in the log.
    comms->HideInLogUntilPrompt("pa55\x01word");
    // The echo arrives in two pieces, the first one seen as unread input.
    peer.Send("pa5");
    // The pause lets the engine log "pa5" as unread input before the rest of the echo arrives.
    std::this_thread::sleep_for(300ms);
    // The secret appears twice, once on its own and once inside a line, before the "Login:" prompt
    // that ends the hiding.
    peer.Send("5\x01word\r\nAccess denied pa55\x01word\r\nLogin:");
    ASSERT_TRUE(ui.RunUntil([&] { return delivered.size() >= 2; }, 5s));
    // Gives the engine time to pass the prompt before the next text is sent.
    std::this_thread::sleep_for(300ms);
    peer.Send("\r\npa55word again\r\n");  // after the prompt: logged as it is
    // Four lines: the echo, the "Access denied" line, the prompt line ended by the next CR LF, and
    // the line sent after the prompt.
    ASSERT_TRUE(ui.RunUntil([&] { return delivered.size() >= 4; }, 5s));
    comms->TerminateSerialThreads();
    const std::string log = Content();
    EXPECT_EQ(log.find("pa5\r"), std::string::npos);
    EXPECT_EQ(log.find("pa55word\r"), std::string::npos);
    // The log writes control bytes as \x escapes, so each escaped fragment of the secret,
    // including its trailing CR as \x0d, is checked as well.
    EXPECT_EQ(log.find("pa55\\x01"), std::string::npos);
    EXPECT_EQ(log.find("5\\x01word"), std::string::npos);
    EXPECT_EQ(log.find("word\\x0d"), std::string::npos);
    // The mask is eight stars for a nine-byte secret, so it does not follow the secret's length.
    EXPECT_NE(log.find("Received: ********\r"), std::string::npos);
    EXPECT_NE(log.find("Received: Access denied ********\r"), std::string::npos);
    // After the prompt, text that merely looks like the secret without its control byte is logged
    // unchanged.
    EXPECT_NE(log.find("Received: pa55word again\r"), std::string::npos);
}

TEST_F(EngineLog, NothingIsWrittenWhenLoggingIsOff) {
    ::unlink(path.c_str());
    peer.SetResponder(test::EchoOKResponder);
    Open();
    comms->SendCommand("vs");
    // With no logging parameters set, the file is never created.
    EXPECT_FALSE(std::ifstream(path).good());
}

}  // namespace
}  // namespace vlx
