/*
 * Carries bytes between one host link and the simulated unit. Start() attaches the device at once
 * on a serial link; on a network link it first sends the sign-on and, when a user is configured,
 * runs a Login. OnReadable() reads input, applies the drop-after-N-bytes option and hands the
 * bytes through Deliver() to the login or the device. The device answers through Send(), which
 * queues the output and flushes it immediately. Service(), run by the event loop, flushes again
 * and carries out any pending close, which Flush() never does itself.
 */
#include "ConsoleSession.h"

namespace vlxsim {

namespace {

// Output the host has not read yet is kept up to this size, then dropped,
// as a device's transmit buffer would overflow.
constexpr size_t kMaxQueued = 64 * 1024;

}  // namespace

ConsoleSession::ConsoleSession(std::unique_ptr<Link> link, const SimOptions& options, Device& device,
                               Transcript& transcript)
    : m_link(std::move(link)), m_options(options), m_device(device), m_transcript(transcript) {}

ConsoleSession::~ConsoleSession() {
    // A session still in its login, or one that Close() has already ended, has no device to
    // detach.
    if (m_attached) m_device.Disconnect();
}

void ConsoleSession::Start() {
    m_transcript.Note("link open: " + m_link->Description());
    if (!m_link->IsNetwork()) {
        AttachDevice();
        return;
    }
    if (m_options.garbage) SendGarbage();
    Send("Telnet Console\r\n");
    // With no login user the prompt follows the sign-on directly and the device attaches without
    // authentication.
    if (m_options.loginUser.empty()) {
        Send(">");
        AttachDevice();
        return;
    }
    // The login writes through Send(), so its prompts share the output queue and the transcript
    // with the device's replies.
    m_login = std::make_unique<Login>(
        m_options.loginUser, m_options.password, m_options.maxLoginFailures,
        [this](std::string_view bytes) { Send(bytes); }, m_options.loginEcho);
    m_login->Begin();
}

void ConsoleSession::AttachDevice() {
    // With no console number given, a network link uses console 2 and a serial link console 0;
    // Device::Connect clamps the number to 0..4.
    const int console = m_options.console.value_or(m_link->IsNetwork() ? 2 : 0);
    m_device.Connect(*this, console, m_link->Secure());
    m_attached = true;
}

void ConsoleSession::SendGarbage() {
    m_garbageSent = true;
    // Line noise as a unit prints it while it powers up: high bytes, a few
    // harmless printable ones, and one long run without any line end.
    static const char kNoise[] = ".~|^`_=-+*?";
    const auto noise = [this](size_t count) {
        std::string bytes;
        for (size_t i = 0; i < count; ++i) {
            const unsigned value = m_random();
            // About one byte in four (low two bits zero) becomes one of the printable noise
            // characters; the others get the high bit set.
            bytes += (value & 3) == 0 ? kNoise[(value >> 2) % (sizeof kNoise - 1)]
                                      : static_cast<char>(0x80 | ((value >> 2) & 0x7f));
        }
        return bytes;
    };
    // There are three runs of 40, 24 and 1500 bytes; the last one has no line end and is much
    // longer than ConsoleLineReader::kMaxLine.
    std::string bytes = noise(40) + "\r\n" + noise(24) + "\r" + noise(1500) + "\r\n";
    m_transcript.Note("garbage");
    Send(bytes);
}

void ConsoleSession::OnReadable() {
    char buffer[4096];
    while (m_link) {
        const long count = m_link->Read(buffer, sizeof buffer);
        // A negative count means the link failed or the host closed it; 0 means nothing more to
        // read for now.
        if (count < 0) {
            Close("closed by the host");
            return;
        }
        if (count == 0) return;
        std::string_view bytes(buffer, static_cast<size_t>(count));
        bool drop = false;
        // Worked example: with dropAfter 10 and 8 bytes already received, a read of 5 bytes is cut
        // to 2. Those are delivered, then queued output is discarded and the link closes "after 10
        // bytes".
        if (m_options.dropAfter >= 0 && m_received + count >= m_options.dropAfter) {
            bytes = bytes.substr(0, static_cast<size_t>(m_options.dropAfter - m_received));
            drop = true;
        }
        m_received += static_cast<long long>(bytes.size());
        m_transcript.Received(bytes);
        Deliver(bytes);
        if (drop && m_link) {
            m_outgoing.clear();
            Close("dropped after " + std::to_string(m_received) + " bytes");
            return;
        }
    }
}

void ConsoleSession::Deliver(std::string_view bytes) {
    // Input is ignored once a close is pending or a write has failed.
    if (m_closeWhenFlushed || m_broken) return;
    if (!m_link->SpeedMatches()) {
        // At the wrong speed the unit sees only framing errors and answers
        // with a little noise of its own.
        m_transcript.Note("wrong line speed: input ignored");
        std::string noise;
        // The noise is 1 to 3 bytes with the high bit set, chosen by the input length modulo 3.
        for (size_t i = 0; i < 1 + bytes.size() % 3; ++i) noise += static_cast<char>(0x80 | (m_random() & 0x7f));
        Send(noise);
        return;
    }
    // Garbage goes out at most once. A serial link never sends it in Start(), so it goes out here
    // on the first input.
    if (m_options.garbage && !m_garbageSent) SendGarbage();
    if (m_login) {
        // The login consumes only what it needs. After an accepted login, the remaining bytes of
        // the same read go on to the device.
        const size_t used = m_login->Take(bytes);
        bytes.remove_prefix(used);
        switch (m_login->GetState()) {
        case Login::State::Accepted:
            m_transcript.Note("login accepted");
            m_login.reset();
            Send(">");
            AttachDevice();
            break;
        case Login::State::Refused:
            m_transcript.Note("login refused");
            // After a refusal the link closes once its last output has been written; Service()
            // performs the close.
            m_closeWhenFlushed = true;
            return;
        // The login is still in progress, so every byte belonged to it.
        default: return;
        }
    }
    if (m_attached && !bytes.empty()) m_device.Receive(bytes);
}

void ConsoleSession::Send(std::string_view bytes) {
    if (!m_link || bytes.empty()) return;
    m_transcript.Sent(bytes);
    // A write that would push the queue past 64 KiB is dropped whole. It still appears in the
    // transcript, because Sent() ran first.
    if (m_outgoing.size() + bytes.size() > kMaxQueued) {
        m_transcript.Note("output dropped: the host is not reading");
        return;
    }
    m_outgoing.append(bytes);
    Flush();
}

void ConsoleSession::Service() {
    Flush();
    if (!m_link) return;
    if (m_broken) {
        Close("write failed");
    } else if (m_closeWhenFlushed && m_outgoing.empty()) {
        Close("closed by the unit");
    }
}

// Never closes the link itself: it can run deep inside the unit's command
// handling, which must not lose its console half-way. Service() closes.
void ConsoleSession::Flush() {
    // Writing stops when the queue is empty, when the link accepts nothing (0), or on failure. A
    // failure marks the session broken and discards the queue; Service() then closes the link.
    while (m_link && !m_broken && !m_outgoing.empty()) {
        const long count = m_link->Write(m_outgoing.data(), m_outgoing.size());
        if (count < 0) {
            m_broken = true;
            m_outgoing.clear();
            return;
        }
        if (count == 0) return;
        m_outgoing.erase(0, static_cast<size_t>(count));
    }
}

bool ConsoleSession::EndConnection() {
    // Only a network link can be ended by the unit. Returning false tells the device that a serial
    // connection stays open.
    if (!m_link || !m_link->IsNetwork()) return false;
    m_closeWhenFlushed = true;
    return true;
}

void ConsoleSession::DropConnection() {
    if (m_link) m_closeWhenFlushed = true;
}

void ConsoleSession::SetLineSpeed(int baud) {
    if (m_link) m_link->SetSpeed(baud);
}

void ConsoleSession::Close(const std::string& reason) {
    // Close() may be called more than once: after the link is gone it does nothing.
    if (!m_link) return;
    if (m_attached) {
        m_attached = false;
        m_device.Disconnect();
    }
    m_transcript.Note("link closed: " + reason);
    m_link.reset();
}

}  // namespace vlxsim
