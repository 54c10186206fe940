/*
 * Receives an XMODEM upload from the bytes handed to Receive, collecting 132-byte packets (SOH,
 * block, complement, 128 data bytes, checksum) and answering each through the sender callback with
 * ACK, NAK or a text report. A scheduler timer handles silence: Start arms the first invite, each
 * Receive re-arms it, and OnSilence sends a NAK each period until the limit is passed. Finish is
 * the only place the state leaves Receiving; it stops the timer, records the outcome and sends the
 * closing reply, after which Receive uses no more bytes. Injected faults are applied by packet
 * ordinal.
 */
#include "XmodemReceiver.h"

#include <chrono>

namespace vlxsim {

namespace {

using namespace std::chrono_literals;

// Inviting NAKs: the first shortly after the start reply, then one a second.
constexpr auto kFirstInvite = 100ms;
// With 60 periods of one second, about a minute without a byte fails the upload; any byte resets
// the count.
constexpr auto kSilencePeriod = 1000ms;
// Silent periods (inviting or mid-transfer) before the receiver gives up.
constexpr int kMaxSilentPeriods = 60;

}  // namespace

// Stores its collaborators only; nothing is sent until Start.
XmodemReceiver::XmodemReceiver(Scheduler& scheduler, Sender sender, size_t expectedPackets, Verifier verifier,
                               XmodemFaults faults, Keeper keeper)
    : m_scheduler(scheduler),
      m_send(std::move(sender)),
      m_expectedPackets(expectedPackets),
      m_verify(std::move(verifier)),
      m_faults(std::move(faults)),
      m_keep(std::move(keeper)) {}

XmodemReceiver::~XmodemReceiver() {
    // Both timers capture this, so they are cancelled before the object goes away.
    m_scheduler.Cancel(m_timer);
    m_scheduler.Cancel(m_ackTimer);
}

// The first NAK goes out 100 ms after Start, then one each second while nothing arrives.
void XmodemReceiver::Start() { ArmSilenceTimer(kFirstInvite); }

void XmodemReceiver::ArmSilenceTimer(Scheduler::Clock::duration delay) {
    m_scheduler.Cancel(m_timer);
    // The old timer is cancelled first, so at most one silence timer is pending.
    m_timer = m_scheduler.After(delay, [this] { OnSilence(); });
}

void XmodemReceiver::OnSilence() {
    // The timer has fired, so its id is cleared before anything else can cancel it.
    m_timer = 0;
    if (m_state != State::Receiving) return;
    if (++m_silentPeriods > kMaxSilentPeriods) {
        Finish(State::Failed, "Error:Timeout\r\n", "upload timed out");
        return;
    }
    // A packet that stalled half-way is dropped and asked for again.
    m_packet.clear();
    m_send(std::string_view(&kNak, 1));
    ArmSilenceTimer(kSilencePeriod);
}

size_t XmodemReceiver::Receive(std::string_view bytes) {
    size_t used = 0;
    // Stops as soon as the transfer ends, so bytes after EOT or a fatal packet stay unused and the
    // count tells the caller where they begin.
    while (used < bytes.size() && m_state == State::Receiving) {
        const char c = bytes[used++];
        m_silentPeriods = 0;
        // Once an SOH has started a packet, every byte goes into it, including bytes equal to EOT
        // or CAN, until it holds 132.
        if (!m_packet.empty()) {
            m_packet += c;
            if (m_packet.size() == kPacketSize) HandlePacket();
            continue;
        }
        if (c == kSoh) {
            m_packet += c;
        } else if (c == kEot) {
            // With a known length, EOT before the last packet fails: 960 of 961 packets gives
            // "Missing data". With a known length the error faults were applied at the last
            // packet, so those cases here only cover the unknown length.
            if (m_expectedPackets != 0 && static_cast<size_t>(m_accepted) < m_expectedPackets) {
                Finish(State::Failed, "Error:Missing data\r\n",
                       "upload ended early after " + std::to_string(m_accepted) + " packets");
            } else if (m_expectedPackets == 0 && !m_faults.errorWord.empty()) {
                Finish(State::Failed, "Error:" + m_faults.errorWord + "\r\n", "upload refused on request");
            } else if (m_expectedPackets == 0 && m_faults.errNumber >= 0) {
                Finish(State::Failed, "ERR" + std::to_string(m_faults.errNumber) + "\r\n", "upload refused on request");
            } else {
                // The image is handed over before the final ACK is sent.
                if (m_keep) m_keep(m_image);
                Finish(State::Complete, std::string_view(&kAck, 1),
                       "upload complete: " + std::to_string(m_accepted) + " packets");
            }
        } else if (c == kCan) {
            Finish(State::Failed, "Upload cancelled\r\n", "upload cancelled by the sender");
        }
        // Anything else between packets is line noise and is skipped.
    }
    // Re-armed after each batch, so the silence period counts from the last bytes seen.
    if (m_state == State::Receiving) {
        ArmSilenceTimer(kSilencePeriod);
    }
    return used;
}

void XmodemReceiver::HandlePacket() {
    // The moved-from string is cleared so that the next byte is tested again as a packet start.
    const std::string packet = std::move(m_packet);
    m_packet.clear();
    const auto block = static_cast<unsigned char>(packet[1]);
    const auto complement = static_cast<unsigned char>(packet[2]);
    unsigned sum = 0;
    // The checksum is the sum of the 128 data bytes at indices 3 to 130, compared in its low eight
    // bits with the last byte.
    for (size_t i = 3; i < 131; ++i) sum += static_cast<unsigned char>(packet[i]);
    // A block and its complement XOR to 0xFF, e.g. block 0x01 with 0xFE.
    const bool intact = (block ^ complement) == 0xFF && (sum & 0xFF) == static_cast<unsigned char>(packet[131]);
    if (!intact) {
        m_send(std::string_view(&kNak, 1));
        return;
    }
    // Block numbers wrap at 256: after 255 accepted packets m_nextBlock is 256 and the expected
    // block byte is 0x00.
    if (block != (m_nextBlock & 0xFF)) {
        // Requiring an accepted packet keeps block 0 at the very start from being taken as a
        // repeat.
        if (m_accepted > 0 && block == ((m_nextBlock - 1) & 0xFF)) {
            // The sender missed our ACK and repeats the packet.
            m_send(std::string_view(&kAck, 1));
            return;
        }
        // Two CAN bytes tell the sender the transfer is over.
        Finish(State::Failed, "\x18\x18", "packet out of sequence: block " + std::to_string(block));
        return;
    }
    const int ordinal = m_accepted + 1;
    // Ordinals count accepted packets from 1, independent of the wrapping block number.
    if (ordinal == m_faults.cancelAt) {
        Finish(State::Failed, "\x18\x18", "upload cancelled at packet " + std::to_string(ordinal));
        return;
    }
    // Erasing the ordinal means each listed packet is NAKed once and its resend is accepted.
    if (m_faults.nakPackets.erase(ordinal) != 0) {
        m_send(std::string_view(&kNak, 1));
        return;
    }
    if (m_expectedPackets != 0 && static_cast<size_t>(ordinal) > m_expectedPackets) {
        Finish(State::Failed, "Error:Transfer\r\n", "more packets than announced");
        return;
    }
    // Only the 128 data bytes are kept, from index 3.
    m_image.append(packet, 3, 128);
    m_accepted = ordinal;
    ++m_nextBlock;
    // At the last expected packet the verifier runs, then the injected error word, then the error
    // number; any of them answers that packet with a text report instead of an ACK.
    if (m_expectedPackets != 0 && static_cast<size_t>(ordinal) == m_expectedPackets) {
        if (m_verify) {
            if (auto word = m_verify(m_image)) {
                Finish(State::Failed, "Error:" + *word + "\r\n", "image refused: " + *word);
                return;
            }
        }
        if (!m_faults.errorWord.empty()) {
            Finish(State::Failed, "Error:" + m_faults.errorWord + "\r\n", "upload refused on request");
            return;
        }
        if (m_faults.errNumber >= 0) {
            Finish(State::Failed, "ERR" + std::to_string(m_faults.errNumber) + "\r\n", "upload refused on request");
            return;
        }
    }
    // The ACK is scheduled instead of sent; m_ackTimer lets the destructor cancel it.
    if (m_faults.ackDelayMs > 0) {
        // A slow receiver: the sender waits that long for each answer.
        m_ackTimer = m_scheduler.After(std::chrono::milliseconds(m_faults.ackDelayMs), [this] {
            m_ackTimer = 0;
            m_send(std::string_view(&kAck, 1));
        });
        return;
    }
    m_send(std::string_view(&kAck, 1));
}

void XmodemReceiver::Finish(State state, std::string_view reply, std::string outcome) {
    // The silence timer is stopped so no NAK follows the closing reply.
    m_scheduler.Cancel(m_timer);
    m_timer = 0;
    m_state = state;
    m_outcome = std::move(outcome);
    m_send(reply);
}

}  // namespace vlxsim
