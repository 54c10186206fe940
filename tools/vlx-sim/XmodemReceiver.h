// The receiving end of an XMODEM upload in its basic form: 128-byte blocks,
// one-byte arithmetic checksum, started by the receiver's NAK.
//
// Every packet is checked (SOH, block number, its complement, checksum); a
// damaged one is NAKed, a repeat of the last accepted one is ACKed again, one
// out of sequence ends the transfer with CAN CAN. Faults can be injected:
// NAK chosen packets once, cancel at a packet, or answer the last packet with
// an "Error:" word or an "ERR" number. Text reports end with CR LF, so the
// sender can tell them from control bytes.
#pragma once

#include "Scheduler.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vlxsim {

struct XmodemFaults {
    std::set<int> nakPackets;  // packet ordinals (1 = first) to NAK once
    int cancelAt = -1;         // packet ordinal answered with CAN CAN
    std::string errorWord;     // "Error:<word>" in answer to the last packet
    int errNumber = -1;        // "ERR<n>" in answer to the last packet
    int ackDelayMs = 0;        // how long each accepted packet waits for its ACK
};

class XmodemReceiver {
public:
    static constexpr char kSoh = 0x01;
    static constexpr char kEot = 0x04;
    static constexpr char kAck = 0x06;
    static constexpr char kNak = 0x15;
    static constexpr char kCan = 0x18;
    static constexpr size_t kPacketSize = 132;

    enum class State { Receiving, Complete, Failed };

    // Checks the whole image once the last expected packet is in; returns the
    // word of an "Error:" report when the image is refused.
    using Verifier = std::function<std::optional<std::string>(const std::string& image)>;
    using Sender = std::function<void(std::string_view)>;
    // Takes the accepted image before the final ACK goes out, so that whoever
    // sees the ACK finds the image already stored.
    using Keeper = std::function<void(const std::string& image)>;

    // expectedPackets 0: the length is unknown and EOT ends the image.
    XmodemReceiver(Scheduler& scheduler, Sender sender, size_t expectedPackets, Verifier verifier, XmodemFaults faults,
                   Keeper keeper);
    ~XmodemReceiver();
    XmodemReceiver(const XmodemReceiver&) = delete;
    XmodemReceiver& operator=(const XmodemReceiver&) = delete;

    // Starts the NAKs that invite the first packet.
    void Start();
    // Takes bytes; returns how many were used. Bytes after the end of the
    // transfer are left for the console.
    size_t Receive(std::string_view bytes);

    State GetState() const { return m_state; }
    const std::string& Image() const { return m_image; }
    int AcceptedPackets() const { return m_accepted; }
    // One line about how the transfer ended, for the transcript.
    const std::string& Outcome() const { return m_outcome; }

private:
    void HandlePacket();
    void Finish(State state, std::string_view reply, std::string outcome);
    void ArmSilenceTimer(Scheduler::Clock::duration delay);
    void OnSilence();

    Scheduler& m_scheduler;
    Sender m_send;
    size_t m_expectedPackets;
    Verifier m_verify;
    XmodemFaults m_faults;
    Keeper m_keep;

    State m_state = State::Receiving;
    std::string m_packet;
    std::string m_image;
    int m_accepted = 0;
    unsigned m_nextBlock = 1;
    int m_silentPeriods = 0;
    Scheduler::Id m_timer = 0;
    Scheduler::Id m_ackTimer = 0;  // a delayed ACK (ackDelayMs)
    std::string m_outcome;
};

}  // namespace vlxsim
