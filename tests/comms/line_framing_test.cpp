// Cutting the receive ring into lines.
#include "comms/SerialComms.h"

#include <gtest/gtest.h>

namespace vlx {
namespace {

// Feeds bytes into the receive ring of a SerialComms that has no link open, then reads them back
// through newReadLine.
class LineFraming : public ::testing::Test {
protected:
    // Stores bytes as the low-level reader would, in pieces that fit.
    void Feed(std::string_view bytes) {
        SerialPort& port = comms.Port();
        while (!bytes.empty()) {
            // Writes only as much as fits contiguously, so a longer input goes in several pieces
            // and wraps around the ring's end.
            port.normalizeWriteIndex();
            const std::uint64_t room = port.ContiguousSpaceAvailable();
            ASSERT_GT(room, 0u) << "ring full; read lines first";
            const std::size_t n = std::min<std::size_t>(room, bytes.size());
            std::copy(bytes.begin(), bytes.begin() + static_cast<long>(n), port.buffer() + port.writeIndex());
            port.advanceWritePointer(n);
            bytes.remove_prefix(n);
        }
    }
    // newReadLine returns an empty string for text still waiting for its line end and for lines
    // with nothing left after filtering; those are not collected, and the loop ends once every
    // byte has been taken from the ring.
    std::vector<std::string> ReadAll() {
        std::vector<std::string> lines;
        while (comms.Port().BytesToRead() > 0) {
            std::string line = comms.newReadLine();
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    std::atomic<bool> connected{false};
    SerialComms comms{connected};
};

struct FramingCase {
    const char* name;
    std::string bytes;
    // Copied into sendLineEnd on the port; in this mode carriage returns stay in the lines.
    bool terminalMode;
    std::vector<std::string> lines;
    // Text left in the port's pending string after reading, waiting for its line end.
    std::string pending;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class LineFramingCases : public LineFraming, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(LineFramingCases, YieldsLines) {
    const FramingCase& c = GetParam();
    comms.Port().sendLineEnd = c.terminalMode;
    Feed(c.bytes);
    EXPECT_EQ(ReadAll(), c.lines);
    EXPECT_EQ(comms.Port().pendingString(), c.pending);
}

// In terminal mode a CR is kept as part of the line, so "OK\r\n" gives "OK\r" and then a line
// holding only "\r". A '>' ends a line on its own like a prompt; "Login: " has no end and stays
// pending. Embedded NULs need the explicit-length form of std::string, and the control-byte
// literal is split so that B is not read as part of the \x07 escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineFramingCases,
    ::testing::Values(FramingCase{"CRLF", "OK\r\n", false, {"OK"}, ""},
                      FramingCase{"LFCR", "OK\n\r", false, {"OK"}, ""},
                      FramingCase{"RunOfLineEnds", "OK\r\n\r\nDONE\r", false, {"OK", "DONE"}, ""},
                      FramingCase{"TerminalLFCR", "OK\n\r", true, {"OK\r"}, ""},
                      FramingCase{"TerminalCRLF", "OK\r\n", true, {"OK\r", "\r"}, ""},
                      FramingCase{"TerminalCRCR", "OK\r\r", true, {"OK\r", "\r"}, ""},
                      FramingCase{"Prompt", "abc>", false, {"abc>"}, ""},
                      FramingCase{"LonePrompt", ">", false, {">"}, ""},
                      FramingCase{"PromptAfterReply", "OK\r\n>", false, {"OK", ">"}, ""},
                      FramingCase{"PendingLogin", "Login: ", false, {}, "Login: "},
                      FramingCase{"ControlBytesDropped",
                                  std::string("A\x01\x07"
                                              "B\tC\r",
                                              7),
                                  false,
                                  {"ABC"},
                                  ""},
                      FramingCase{"HighAndNulBytesDropped", std::string("A\x80\xff\0B\r", 6), false, {"AB"}, ""},
                      FramingCase{"OnlyDroppedBytes", "\x90\x91\r\n", false, {}, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LineFraming, PendingTextWaitsForItsLineEnd) {
    Feed("Login: ");
    // No line end yet, so nothing is returned and the text moves to pending.
    EXPECT_EQ(comms.newReadLine(), "");
    EXPECT_EQ(comms.Port().pendingString(), "Login: ");
    Feed("x\r\n");
    // The pending text and the new bytes are joined into one line.
    EXPECT_EQ(comms.newReadLine(), "Login: x");
    EXPECT_EQ(comms.Port().pendingString(), "");
}

TEST_F(LineFraming, ControlCharactersKeptWhenFilteringIsOff) {
    comms.Port().readLineFiltersControlChars = false;
    Feed("A\tB\x1b\r");
    EXPECT_EQ(ReadAll(), std::vector<std::string>{"A\tB\x1b"});
}

TEST_F(LineFraming, RunawayLineIsDiscardedAndReadingRecovers) {
    // More than 64 KiB without a line end passes through the 4 KiB ring in
    // pieces; the reader must keep draining it and then drop it whole.
    std::string chunk(4000, 'x');
    // Each 4000-byte piece fits the 4 KiB ring and is drained at once, so the ring never fills. 16
    // pieces make 64,000 bytes, still under 65,536; the 17th brings it to 68,000, past the limit.
    for (int i = 0; i < 17; ++i) {  // 68,000 bytes: dropped while the 17th piece is read
        Feed(chunk);
        EXPECT_EQ(comms.newReadLine(), "");
    }
    // The first CR ends the runaway line, which yields nothing; "OK" then comes through.
    Feed("\rOK\r");
    EXPECT_EQ(ReadAll(), std::vector<std::string>{"OK"});
}

TEST_F(LineFraming, LinesAcrossTheRingEnd) {
    std::vector<std::string> expected;
    std::vector<std::string> got;
    // Each line with its CRLF is 12 to 14 bytes, about 6,900 bytes in all, more than the ring
    // holds, so writes and reads wrap its end and some lines are split across it.
    for (int i = 0; i < 500; ++i) {
        const std::string line = "%:" + std::to_string(i) + ",3fff,1";
        expected.push_back(line);
        Feed(line + "\r\n");
        for (auto& l : ReadAll()) got.push_back(l);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(LineFraming, LostLinkDiscardsUnreadBytes) {
    Feed("OK\r\n");
    // Losing the link throws away the unread "OK" line.
    comms.SetPortLost();
    EXPECT_EQ(comms.newReadLine(), "");
    EXPECT_EQ(comms.Port().BytesToRead(), 0u);
}

TEST_F(LineFraming, PeekShowsUnreadBytesWithoutTakingThem) {
    Feed(std::string("OK\r\n\x00\xff", 6));
    // Unprintable bytes are shown as \x escapes in lower-case hex; nothing is consumed, so all 6
    // bytes are still unread.
    EXPECT_EQ(comms.peekAtReceiver(), "OK\\x0d\\x0a\\x00\\xff");
    EXPECT_EQ(comms.PeekByte(), 'O');
    EXPECT_EQ(comms.Port().BytesToRead(), 6u);
}

TEST_F(LineFraming, BluetoothDataFillsTheRingAndDropsOnlyWhatDoesNotFit) {
    std::string block(3000, 'a');
    // A null channel is accepted; the data goes straight into the ring.
    comms.rfcommChannelData(nullptr, reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    EXPECT_EQ(comms.Port().BytesToRead(), 3000u);
    for (int i = 0; i < 2000; ++i) comms.ReadByte();  // reader moves on, ring wraps next
    comms.rfcommChannelData(nullptr, reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    // After 2000 bytes were read, 1000 remain; 3000 more make 4000, written across the ring's end.
    EXPECT_EQ(comms.Port().BytesToRead(), 4000u);
    comms.rfcommChannelData(nullptr, reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    // Only 95 of the last 3000 bytes fit, so the ring holds at most 4095 unread bytes.
    EXPECT_EQ(comms.Port().BytesToRead(), 4095u);  // the rest was dropped
}

}  // namespace
}  // namespace vlx
