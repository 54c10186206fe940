/*
 * Sends an image as numbered 132-byte packets and tracks the receiver's answers under one mutex
 * that Run and AnswerArrived share. Run writes the first packet, then sleeps on the Link until the
 * state leaves Waiting or the current packet's deadline passes. AnswerArrived, called from the
 * receiving thread, moves on at an ACK, resends at a NAK and writes the next packet itself.
 * m_state is atomic, so the Link's wait predicate can read it without the mutex.
 */
#include "comms/XmodemSender.h"

#include "comms/Upload.h"

#include <algorithm>

namespace vlx {

namespace {

constexpr std::uint8_t kSOH = 0x01;
constexpr std::uint8_t kACK = 0x06;
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kNAK = 0x15;
constexpr std::uint8_t kCAN = 0x18;

bool Has(std::uint32_t controls, std::uint8_t byte) { return (controls & (1u << byte)) != 0; }

}  // namespace

// The packet count rounds up: a 300-byte image makes (300 + 127) / 128 = 3 packets, and an empty
// one makes 0.
XmodemSender::XmodemSender(Link& link, const std::vector<std::uint8_t>& image, Options options)
    : m_link(link),
      m_image(image),
      m_options(std::move(options)),
      m_packets((image.size() + upload::kBlockSize - 1) / upload::kBlockSize) {}

void XmodemSender::BuildPacket(std::size_t index) {
    const std::size_t offset = index * upload::kBlockSize;
    // For the last packet of a 300-byte image (index 2, offset 256), take is 44; the other 84
    // bytes are 0xFF and count in the checksum.
    const std::size_t take = std::min(upload::kBlockSize, m_image.size() - offset);
    // Block numbers start at 1 and wrap through the 8-bit cast, so index 255 becomes block 0; byte
    // 2 holds the complement.
    const auto block = static_cast<std::uint8_t>(index + 1);
    m_packet[0] = kSOH;
    m_packet[1] = block;
    m_packet[2] = static_cast<std::uint8_t>(255 - block);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < upload::kBlockSize; ++i) {
        const std::uint8_t byte = i < take ? m_image[offset + i] : 0xFF;
        m_packet[3 + i] = byte;
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    // The checksum is the byte sum modulo 256, which the 8-bit additions carry out.
    m_packet[131] = sum;
}

void XmodemSender::SendCurrentLocked(bool first) {
    // A resend writes the packet still held in m_packet unchanged; only a first sending builds it.
    if (first)
        BuildPacket(m_index);
    else if (m_options.retrying)
        m_options.retrying(static_cast<std::uint8_t>(m_index + 1), m_retries);
    // Restarting the clock here is what moves Run's deadline for each packet, whether sent for the
    // first time or again.
    m_sentAt = Clock::now();
    m_link.Write(m_packet, sizeof m_packet);
    // Progress after the packet has gone: it costs the line nothing then.
    if (first && m_options.progress) m_options.progress(std::min(m_image.size(), (m_index + 1) * upload::kBlockSize));
}

std::uint8_t XmodemSender::Pick(std::uint32_t controls) const {
    if (m_options.reportsEnd) {
        if (Has(controls, kCR)) return kCR;
        if (Has(controls, kCAN)) return kCAN;
    }
    if (Has(controls, kACK)) return kACK;
    if (Has(controls, kNAK)) return kNAK;
    return 0;
}

XmodemSender::Outcome XmodemSender::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    // An empty image has no packets and counts as sent without anything being written.
    if (m_packets == 0) return Outcome::Sent;
    m_state = State::Waiting;
    SendCurrentLocked(true);
    for (;;) {
        if (m_state != State::Waiting) break;
        const auto deadline = m_sentAt + m_options.packetTimeout;
        if (Clock::now() >= deadline) {
            m_state = State::NoAnswer;
            break;
        }
        // The mutex is released for the wait so that AnswerArrived can take it on the receiving
        // thread.
        lock.unlock();
        // The deadline is that of the packet out now; a later packet moves
        // it, and the loop looks again.
        const bool linkUp = m_link.WaitUntil([this] { return m_state != State::Waiting; }, deadline);
        lock.lock();
        // WaitUntil returns false only when the link is gone; a final state already set by
        // AnswerArrived takes precedence.
        if (!linkUp && m_state == State::Waiting) m_state = State::NoAnswer;
    }
    switch (m_state.load()) {
    case State::Sent: return Outcome::Sent;
    case State::TooManyErrors: return Outcome::TooManyErrors;
    default: return Outcome::NoAnswer;
    }
}

bool XmodemSender::AnswerArrived(std::uint32_t controls) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state != State::Waiting) return false;
    switch (Pick(controls)) {
    case kACK:
        // m_index moves on before the check, so the ACK of the last packet ends the transfer
        // without another write.
        if (++m_index == m_packets) {
            m_state = State::Sent;
            return false;
        }
        m_retries = 0;
        SendCurrentLocked(true);
        return true;
    case kNAK:
        // The first NAK finds m_retries at 0. After 26 resends, the 27th NAK meets kMaxRetries and
        // ends the transfer.
        if (m_retries == kMaxRetries) {
            m_state = State::TooManyErrors;
            return false;
        }
        ++m_retries;
        SendCurrentLocked(false);
        return true;
    case kCR:
    // A report or a cancel ends the transfer as NoAnswer; the caller then reads what the receiver
    // said from the history.
    case kCAN: m_state = State::NoAnswer; return false;
    default: return true;  // nothing that answers a packet
    }
}

}  // namespace vlx
