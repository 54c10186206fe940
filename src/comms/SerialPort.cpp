/*
 * Keeps the 4096-byte receive ring of one link record: its read and write indices, a flush
 * generation and the record's text fields. Producers reserve contiguous room with BeginWrite and
 * commit it with CommitWrite, or copy in with Store. Every index change runs under m_ringLock
 * through AdvanceLocked and NormalizeLocked, and flush bumps the generation so older reservations
 * are refused.
 */
#include "comms/SerialPort.h"

#include <algorithm>
#include <cstring>

namespace vlx {

SerialPort::SerialPort() {
    // Reserved up front, so a line's first 256 bytes append without reallocating.
    m_unfinishedLine.reserve(256);
    reset();
}

void SerialPort::reset() {
    fileDescriptor.store(kNoLink);
    flush();
}

void SerialPort::flush() {
    std::lock_guard<std::mutex> lock(m_ringLock);
    // The new generation makes CommitWrite refuse every slot handed out before this flush.
    ++m_generation;
    setReadIndex(0);
    setWriteIndex(0);
    m_unfinishedLine.clear();
    setPendingString({});
}

void SerialPort::DiscardUnreadLocked() {
    // Normalizing first keeps the write index off 4096, so the reader jumps to a real position;
    // the generation is left alone, so reservations stay valid.
    NormalizeLocked();
    setReadIndex(writeIndexForReader());
    m_unfinishedLine.clear();
    setPendingString({});
}

std::uint64_t SerialPort::BytesToRead() const {
    const std::uint64_t w = writeIndex();
    const std::uint64_t r = readIndex();
    // Wrapped case: w = 10, r = 4000 gives 10 - 4000 + 4096 = 106 unread bytes.
    return w < r ? w - r + kBufferSize : w - r;
}

std::uint64_t SerialPort::ContiguousSpaceAvailable() const {
    const std::uint64_t w = writeIndex();
    const std::uint64_t r = readIndex();
    if (w < r) return r - w - 1;
    if (w >= kBufferSize) return 0;
    // With the reader at 0 the last slot stays free so w never meets r: w = 4000, r = 0 gives 95,
    // while r = 10 gives 96, up to the end.
    if (r == 0) return kBufferSize - 1 - w;
    return kBufferSize - w;
}

std::uint64_t SerialPort::SpaceAvailable() const {
    const std::uint64_t w = writeIndex();
    const std::uint64_t r = readIndex();
    if (w < r) return r - w - 1;
    return r + kBufferSize - 1 - w;
}

void SerialPort::advanceWritePointer(std::uint64_t n) {
    std::lock_guard<std::mutex> lock(m_ringLock);
    AdvanceLocked(n);
}

void SerialPort::AdvanceLocked(std::uint64_t n) {
    std::uint64_t w = writeIndex() + n;
    // Reaching the end wraps to 0 only once the reader has left 0; otherwise the index stays at
    // 4096 until NormalizeLocked.
    if (w >= kBufferSize && readIndex() != 0) w = 0;
    setWriteIndex(w);
    m_totalStored.fetch_add(n, std::memory_order_acq_rel);
}

SerialPort::WriteSlot SerialPort::BeginWrite() {
    std::lock_guard<std::mutex> lock(m_ringLock);
    NormalizeLocked();
    WriteSlot slot;
    slot.offset = writeIndex();
    slot.size = ContiguousSpaceAvailable();
    slot.generation = m_generation;
    return slot;
}

bool SerialPort::CommitWrite(const WriteSlot& slot, std::uint64_t count) {
    std::lock_guard<std::mutex> lock(m_ringLock);
    if (slot.generation != m_generation || count > slot.size) return false;
    AdvanceLocked(count);
    return true;
}

std::size_t SerialPort::Store(const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_ringLock);
    std::size_t stored = 0;
    while (stored < length) {
        // Normalizing on each pass lets a copy that filled the ring's end go on from 0 once the
        // reader has moved.
        NormalizeLocked();
        const std::uint64_t room = ContiguousSpaceAvailable();
        if (room == 0) break;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, length - stored));
        std::memcpy(m_buffer + writeIndex(), bytes + stored, take);
        AdvanceLocked(take);
        stored += take;
    }
    return stored;
}

std::uint64_t SerialPort::writeIndexForReader() const {
    const std::uint64_t w = writeIndex();
    return w >= kBufferSize ? 0 : w;
}

void SerialPort::normalizeWriteIndex() {
    std::lock_guard<std::mutex> lock(m_ringLock);
    NormalizeLocked();
}

void SerialPort::NormalizeLocked() {
    if (writeIndex() >= kBufferSize && readIndex() != 0) setWriteIndex(0);
}

std::string SerialPort::PortName() const {
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_portName;
}

void SerialPort::setPortName(std::string name) {
    std::lock_guard<std::mutex> lock(m_textLock);
    m_portName = std::move(name);
}

std::string SerialPort::pendingString() const {
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_pendingString;
}

void SerialPort::setPendingString(std::string text) {
    std::lock_guard<std::mutex> lock(m_textLock);
    m_pendingString = std::move(text);
}

}  // namespace vlx
