// One XMODEM transfer of an image to a receiver that has asked for the first
// packet: 128-byte blocks numbered from 1, an arithmetic checksum, the last
// block padded with 0xFF. The end of transfer (EOT) is the caller's.
//
// The first packet leaves from the thread that runs the transfer; each later
// one leaves from the thread that hands in the receiver's answer
// (AnswerArrived), straight after it has read an ACK: no thread hand-over and
// no timed look lie between an ACK and the next packet.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vlx {

class XmodemSender {
public:
    using Clock = std::chrono::steady_clock;

    // What a transfer needs of the link it runs over.
    class Link {
    public:
        virtual ~Link() = default;
        // Writes the bytes whole (as far as the link takes them).
        virtual void Write(const std::uint8_t* bytes, std::size_t length) = 0;
        // Sleeps until done() holds (looked at again after every
        // AnswerArrived), the deadline passes or the link closes or is lost;
        // false for the last.
        virtual bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) = 0;
    };

    struct Options {
        // How long a packet's answer may take.
        std::chrono::milliseconds packetTimeout{10000};
        // A cancel (CAN) or a report (ending in CR) from the receiver ends the
        // transfer; otherwise only ACK and NAK are answers.
        bool reportsEnd = true;
        // At a packet's first sending: the image bytes it covers so far.
        std::function<void(std::size_t covered)> progress;
        // Before a packet is sent again after a NAK.
        std::function<void(int block, int attempt)> retrying;
    };

    enum class Outcome {
        Sent,           // every packet was acknowledged
        TooManyErrors,  // a packet was refused 27 times
        NoAnswer,       // the receiver said something else (a report, a cancel), nothing in time, or the link went
    };

    XmodemSender(Link& link, const std::vector<std::uint8_t>& image, Options options);
    XmodemSender(const XmodemSender&) = delete;
    XmodemSender& operator=(const XmodemSender&) = delete;

    // Sends the first packet and waits until the transfer ends. Whoever
    // delivers the receiver's bytes calls AnswerArrived meanwhile.
    Outcome Run();

    // The control bytes of one arrival from the receiver (bit n: byte n seen).
    // A report or a cancel outranks an answer that came with it. Any thread;
    // writes the next packet when the answer asks for it. True while the
    // transfer still waits for an answer afterwards: Run need not be woken.
    bool AnswerArrived(std::uint32_t controls);

    static constexpr int kMaxRetries = 26;

private:
    enum class State { NotStarted, Waiting, Sent, TooManyErrors, NoAnswer };
    void BuildPacket(std::size_t index);
    void SendCurrentLocked(bool first);
    // The answer among controls, or 0.
    std::uint8_t Pick(std::uint32_t controls) const;

    Link& m_link;
    const std::vector<std::uint8_t>& m_image;
    const Options m_options;
    const std::size_t m_packets;

    std::mutex m_lock;        // the fields below; held while a packet is written
    std::size_t m_index = 0;  // the packet awaiting its answer
    int m_retries = 0;
    Clock::time_point m_sentAt{};
    std::uint8_t m_packet[132] = {};
    std::atomic<State> m_state{State::NotStarted};
};

}  // namespace vlx
