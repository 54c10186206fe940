#include "comms/SerialPort.h"

namespace vlx {

SerialPort::SerialPort() {
    m_unfinishedLine.reserve(256);
    reset();
}

void SerialPort::reset() {
    fileDescriptor.store(kNoLink);
    flush();
}

void SerialPort::flush() {
    setReadIndex(0);
    setWriteIndex(0);
    m_unfinishedLine.clear();
    setPendingString({});
}

std::uint64_t SerialPort::BytesToRead() const {
    const std::uint64_t w = writeIndex();
    const std::uint64_t r = readIndex();
    return w < r ? w - r + kBufferSize : w - r;
}

std::uint64_t SerialPort::ContiguousSpaceAvailable() const {
    const std::uint64_t w = writeIndex();
    const std::uint64_t r = readIndex();
    if (w < r) return r - w - 1;
    if (w >= kBufferSize) return 0;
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
    std::uint64_t w = writeIndex() + n;
    if (w >= kBufferSize && readIndex() != 0) w = 0;
    setWriteIndex(w);
}

std::uint64_t SerialPort::writeIndexForReader() const {
    const std::uint64_t w = writeIndex();
    return w >= kBufferSize ? 0 : w;
}

void SerialPort::normalizeWriteIndex() {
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
