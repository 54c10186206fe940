/*
 * Records what a receiver sends: a byte count, the set of control bytes seen, and a text history.
 * Each batch's control bits go to the attached sender. Bytes arrive either drained from the ring
 * or straight from a read. Both paths record and deliver under m_lock, so batches never
 * interleave, and Attach cannot swap the sender while a delivery is under way.
 */
#include "comms/XmodemRecorder.h"

#include "comms/XmodemSender.h"

namespace vlx {

std::uint32_t XmodemRecorder::RecordLocked(std::uint8_t byte) {
    ++m_bytes;
    // Bytes above 0x1F, including those from 0x7F up, go into the history as plain characters and
    // carry no control bit.
    if (byte > 0x1F) {
        m_history.push_back(static_cast<char>(byte));
        return 0;
    }
    m_lastControl = byte;
    m_controlsSeen |= 1u << byte;
    // A control byte is written as its decimal value between colons, e.g. CR as ":13:", which is
    // the form the upload searches the history for.
    m_history += ":" + std::to_string(byte) + ":";
    return 1u << byte;
}

bool XmodemRecorder::DeliverLocked(std::uint32_t controls) {
    if (!m_sender) return true;
    // Printable bytes alone answer no packet; the transfer goes on as it was.
    if (controls == 0) return false;
    return !m_sender->AnswerArrived(controls);
}

bool XmodemRecorder::RecordFromRing(const std::function<bool()>& more, const std::function<std::uint8_t()>& next) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::uint32_t controls = 0;
    while (more()) controls |= RecordLocked(next());
    return DeliverLocked(controls);
}

bool XmodemRecorder::RecordDirectly(const std::uint8_t* bytes, std::size_t length,
                                    const std::function<bool()>& nothingOlder, bool* tell) {
    if (!m_active) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    // m_active is looked at again under the lock because the mode may end between the first look
    // and the lock. Asking nothingOlder() under the lock keeps a direct batch from overtaking
    // bytes the ring path is draining.
    if (!m_active || !nothingOlder()) return false;
    std::uint32_t controls = 0;
    for (std::size_t i = 0; i < length; ++i) controls |= RecordLocked(bytes[i]);
    *tell = DeliverLocked(controls);
    return true;
}

std::string XmodemRecorder::History() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_history;
}

void XmodemRecorder::ClearHistory() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_history.clear();
}

void XmodemRecorder::Attach(XmodemSender* sender) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sender = sender;
}

}  // namespace vlx
