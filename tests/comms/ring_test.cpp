// Ring arithmetic of the connection record.
#include "comms/SerialPort.h"

#include <gtest/gtest.h>

namespace vlx {
namespace {

// One row of the table: the two indices to set, then the expected unread count, the free run
// before the ring's end and the total free space.
struct RingCase {
    std::uint64_t readIndex;
    std::uint64_t writeIndex;
    std::uint64_t bytesToRead;
    std::uint64_t contiguous;
    std::uint64_t space;
};

// Prints a failing case by its indices, as gtest does for a parameter.
void PrintTo(const RingCase& c, std::ostream* out) { *out << "read " << c.readIndex << ", write " << c.writeIndex; }

class RingArithmetic : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingArithmetic, CountsAndSpace) {
    const RingCase& c = GetParam();
    SerialPort port;
    // The indices are set directly, so each case covers a state without filling the ring byte by
    // byte.
    port.setReadIndex(c.readIndex);
    port.setWriteIndex(c.writeIndex);
    EXPECT_EQ(port.BytesToRead(), c.bytesToRead);
    EXPECT_EQ(port.ContiguousSpaceAvailable(), c.contiguous);
    EXPECT_EQ(port.SpaceAvailable(), c.space);
}

// The ring holds 4096 bytes and keeps one free, so at most 4095 bytes are unread. Wrapped data at
// read 4000 and write 10 is 10 + 4096 − 4000 = 106 bytes, with 4000 − 10 − 1 = 3989 bytes free. At
// read 5 the writer may fill up to the ring's end, 4096 − 5 = 4091 bytes, since it does not then
// meet the reader.
INSTANTIATE_TEST_SUITE_P(Cases, RingArithmetic,
                         ::testing::Values(RingCase{0, 0, 0, 4095, 4095},        // new record
                                           RingCase{0, 4095, 4095, 0, 0},        // full from the start
                                           RingCase{100, 4000, 3900, 96, 195},   // data in the middle
                                           RingCase{100, 99, 4095, 0, 0},        // full, wrapped
                                           RingCase{4000, 10, 106, 3989, 3989},  // wrapped data
                                           RingCase{5, 5, 0, 4091, 4095}));      // empty, not at 0

TEST(Ring, FillingTheEndWrapsTheWriteIndex) {
    SerialPort port;
    port.setReadIndex(100);
    port.setWriteIndex(4000);
    // 4000 + 96 reaches the end, 4096, and wraps to 0 because the reader is not at 0; it may then
    // write up to one byte before the reader, 100 − 0 − 1 = 99 bytes, and the unread count is 4096
    // − 100 = 3996.
    port.advanceWritePointer(96);
    EXPECT_EQ(port.writeIndex(), 0u);
    EXPECT_EQ(port.ContiguousSpaceAvailable(), 99u);
    EXPECT_EQ(port.BytesToRead(), 3996u);
}

TEST(Ring, WriteIndexAtTheEndIsFixedOnceTheReaderLeavesZero) {
    SerialPort port;
    port.setReadIndex(0);
    // With the reader at 0, wrapping a write index of 4096 to 0 would make the full ring look
    // empty, so it stays at 4096.
    port.setWriteIndex(4096);  // left by a writer that filled the ring's end
    EXPECT_EQ(port.ContiguousSpaceAvailable(), 0u);
    // The reader sees the end value as 0, the position where it will wrap.
    EXPECT_EQ(port.writeIndexForReader(), 0u);
    port.normalizeWriteIndex();
    EXPECT_EQ(port.writeIndex(), 4096u);  // the reader is still at 0
    port.setReadIndex(10);
    // Once the reader has left 0, the end value can safely wrap to 0.
    port.normalizeWriteIndex();
    EXPECT_EQ(port.writeIndex(), 0u);
}

TEST(Ring, FlushVoidsAReadReservationSoTheIndicesStaySound) {
    SerialPort port;
    port.setReadIndex(100);
    port.setWriteIndex(4000);
    // The reader reserves the room up to the ring's end and reads into it
    // while another thread flushes.
    const SerialPort::WriteSlot slot = port.BeginWrite();
    EXPECT_EQ(slot.offset, 4000u);
    EXPECT_EQ(slot.size, 96u);
    port.flush();
    // The flush moved both indices to 0, so committing the older reservation is refused and leaves
    // them as they are.
    EXPECT_FALSE(port.CommitWrite(slot, 96));
    EXPECT_EQ(port.readIndex(), 0u);
    EXPECT_EQ(port.writeIndex(), 0u);
    EXPECT_EQ(port.ContiguousSpaceAvailable(), 4095u);
    // A reservation made after the flush counts.
    const SerialPort::WriteSlot next = port.BeginWrite();
    EXPECT_TRUE(port.CommitWrite(next, 10));
    EXPECT_EQ(port.BytesToRead(), 10u);
}

TEST(Ring, DiscardByTheReaderKeepsTheWritersReservation) {
    SerialPort port;
    port.setReadIndex(100);
    port.setWriteIndex(4000);
    const SerialPort::WriteSlot slot = port.BeginWrite();
    {
        // The discard runs under the ring's lock, as the reader would hold it.
        auto lock = port.LockRing();
        port.unfinishedLine() = std::string(70000, 'x');
        // Clears the unfinished line and all unread bytes, leaving the writer's reservation in
        // place.
        port.DiscardUnreadLocked();
        EXPECT_EQ(port.unfinishedLine(), "");
    }
    EXPECT_EQ(port.BytesToRead(), 0u);
    // The earlier reservation is still accepted: a discard, unlike a flush, does not void it.
    EXPECT_TRUE(port.CommitWrite(slot, 96));
    // 4000 + 96 wraps to 0 because the reader is not at 0, leaving exactly those 96 bytes unread.
    EXPECT_EQ(port.writeIndex(), 0u);  // wrapped: the reader is at 4000
    EXPECT_EQ(port.BytesToRead(), 96u);
}

TEST(Ring, StoreFillsAcrossTheEndAndKeepsOneSlotFree) {
    SerialPort port;
    port.setReadIndex(2000);
    port.setWriteIndex(2000);
    const std::string bytes(5000, 'b');
    // Of 5000 bytes only 4095 fit; the store fills past the end and stops one byte before the
    // reader, at index 1999.
    EXPECT_EQ(port.Store(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 4095u);
    EXPECT_EQ(port.BytesToRead(), 4095u);
    EXPECT_EQ(port.writeIndex(), 1999u);
}

TEST(Ring, FlushAndResetEmptyRingAndPendingText) {
    SerialPort port;
    port.setReadIndex(7);
    port.setWriteIndex(900);
    port.setPendingString("Login: ");
    port.unfinishedLine() = "Log";
    // A made-up descriptor, used only to check that flush keeps it and reset clears it.
    port.fileDescriptor = 12;
    // Flush empties the ring, the pending string and the unfinished line but keeps the descriptor.
    port.flush();
    EXPECT_EQ(port.BytesToRead(), 0u);
    EXPECT_EQ(port.pendingString(), "");
    EXPECT_EQ(port.unfinishedLine(), "");
    EXPECT_EQ(port.fileDescriptor.load(), 12);
    // Reset also sets the descriptor back to kNoLink.
    port.reset();
    EXPECT_EQ(port.fileDescriptor.load(), kNoLink);
    EXPECT_EQ(SerialPort::GetBufferSize(), 4096u);
}

}  // namespace
}  // namespace vlx
