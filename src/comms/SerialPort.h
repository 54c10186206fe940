// The connection record of the one open link to a device (serial node, TCP
// socket with optional TLS session, or Bluetooth RFCOMM channel: the link
// object itself is the engine's, see Link.h) and its 4096-byte receive ring.
//
// The ring has one producer (the low-level reader, or the Bluetooth data
// callback) and one consumer (the line receiver). Its indices and the
// unfinished line change only under the ring lock; a producer copies bytes
// into the ring without the lock, into room it reserved with BeginWrite,
// and makes them readable with CommitWrite. A flush from any thread empties
// the ring and voids every reservation made before it, so bytes stored into
// a voided reservation are dropped instead of corrupting the indices. One
// slot always stays free, so at most 4095 bytes are unread. The index
// readers without the lock (BytesToRead and the like) are snapshots.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vlx {

// Descriptor values with a meaning of their own.
inline constexpr int kNoLink = -1;
inline constexpr int kBluetoothLink = -2;

class SerialPort {
public:
    static constexpr std::uint64_t kBufferSize = 4096;
    // Longest line the reader assembles before it counts as runaway.
    static constexpr std::size_t kMaxLineBytes = 65535;

    SerialPort();  // init: empty names, no link, no TLS session, empty ring
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void reset();  // no link, then flush
    // Discards unread bytes, the unfinished line and pendingString; any
    // thread. Reservations made before it are void.
    void flush();

    std::uint64_t BytesToRead() const;
    std::uint64_t ContiguousSpaceAvailable() const;
    std::uint64_t SpaceAvailable() const;
    void advanceWritePointer(std::uint64_t n);  // takes the ring lock

    // Producer side. A reservation of contiguous free room (size 0 when the
    // ring is full); the producer stores at most size bytes at buffer() +
    // offset, then commits how many it stored. CommitWrite returns false and
    // drops the bytes when the ring was flushed since BeginWrite.
    struct WriteSlot {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint64_t generation = 0;
    };
    WriteSlot BeginWrite();
    bool CommitWrite(const WriteSlot& slot, std::uint64_t count);
    // Copies as many of the bytes as fit (across the ring's end); returns how
    // many were stored.
    std::size_t Store(const std::uint8_t* bytes, std::size_t length);
    // Bytes made readable since the record was made (never goes back).
    std::uint64_t TotalStored() const { return m_totalStored.load(std::memory_order_acquire); }

    // Consumer side: the ring lock, held while taking bytes or working on
    // the unfinished line.
    std::unique_lock<std::mutex> LockRing() { return std::unique_lock<std::mutex>(m_ringLock); }
    // With the ring lock held: every unread byte and the unfinished line are
    // discarded (a runaway line, a lost link); pending reservations stay good.
    void DiscardUnreadLocked();
    // normalizeWriteIndex with the ring lock already held.
    void normalizeWriteIndexLocked() { NormalizeLocked(); }
    std::uint8_t* buffer() { return m_buffer; }
    const std::uint8_t* buffer() const { return m_buffer; }
    static constexpr std::uint64_t GetBufferSize() { return kBufferSize; }

    std::uint64_t readIndex() const { return m_readIndex.load(std::memory_order_acquire); }
    void setReadIndex(std::uint64_t index) { m_readIndex.store(index, std::memory_order_release); }
    std::uint64_t writeIndex() const { return m_writeIndex.load(std::memory_order_acquire); }
    void setWriteIndex(std::uint64_t index) { m_writeIndex.store(index, std::memory_order_release); }
    // The write index as the reader compares positions: a write index left at
    // 4096 (the reader was at 0 when the writer filled the ring's end) is 0
    // for every position the reader can reach.
    std::uint64_t writeIndexForReader() const;
    // The producer's fix-up of a write index left at 4096 once the reader has
    // left position 0 (takes the ring lock).
    void normalizeWriteIndex();

    std::string PortName() const;
    void setPortName(std::string name);
    std::string pendingString() const;
    void setPendingString(std::string text);

    // The unfinished line the reader has taken out of the ring (kept bytes
    // only). Only with the ring lock held.
    std::string& unfinishedLine() { return m_unfinishedLine; }

    std::atomic<std::int32_t> BaudRate{0};
    std::atomic<int> fileDescriptor{kNoLink};
    std::atomic<std::int64_t> ReadTimeout{0};
    std::atomic<bool> isNetworkConnection{false};
    std::atomic<bool> readLineFiltersControlChars{false};
    std::atomic<bool> isOpen{false};
    std::atomic<bool> readEnabled{false};
    std::atomic<bool> pendingLowLevelRead{false};
    std::atomic<bool> socketTimeout{false};
    std::atomic<bool> socketClosed{false};
    std::atomic<bool> sendLineEnd{false};

private:
    void AdvanceLocked(std::uint64_t n);
    void NormalizeLocked();

    std::mutex m_ringLock;
    std::uint64_t m_generation = 0;  // flushes so far; guarded by m_ringLock
    std::atomic<std::uint64_t> m_totalStored{0};
    std::atomic<std::uint64_t> m_readIndex{0};
    std::atomic<std::uint64_t> m_writeIndex{0};
    std::uint8_t m_buffer[kBufferSize] = {};
    mutable std::mutex m_textLock;
    std::string m_portName;
    std::string m_pendingString;
    std::string m_unfinishedLine;  // guarded by m_ringLock
};

}  // namespace vlx
