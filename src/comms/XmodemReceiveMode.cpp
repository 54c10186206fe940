// The engine's side of an XMODEM upload (XmodemUpload): the receive mode
// that records the receiver's bytes, the waits on what it recorded, and the
// raw writes of a transfer.
#include "comms/SerialComms.h"
#include "comms/XmodemSender.h"

namespace vlx {

namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kCAN = 0x18;

}  // namespace

void SerialComms::EndXModem() {
    SetTriggerXModemReceiveMode(false);
    SetInXModemReceiveMode(false);
}

void SerialComms::SetInXModemReceiveMode(bool on) {
    m_xmodem.SetActive(on);
    NotifyReceiver();
}

bool SerialComms::RecordXModemBytesDirectly(const std::uint8_t* bytes, std::size_t length) {
    // During a transfer the answers to packets are recorded by the reader
    // itself, one thread hop earlier, once the ring holds nothing older.
    if (m_inCharacterPassthroughMode) return false;
    bool tell = true;
    if (!m_xmodem.RecordDirectly(
            bytes, length, [this] { return m_serialPort.BytesToRead() == 0; }, &tell))
        return false;
    // A transfer that took an ACK and sent the next packet still waits: its
    // thread is not woken for nothing.
    if (tell) SignalState();
    return true;
}

std::uint64_t SerialComms::WaitForXModemBytes(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_stateLock);
    m_stateChanged.wait_for(lock, timeout, [&] { return m_xmodem.BytesRecorded() > count || !m_serialPort.isOpen; });
    return m_xmodem.BytesRecorded();
}

std::uint8_t SerialComms::WaitForXModemControl(const std::function<bool(std::uint8_t)>& wanted,
                                               Clock::time_point deadline) {
    // Every control byte since the last clearing counts, not only the last
    // one: a report ends in CR LF, and its CR must not be lost to the LF. A
    // report (CR) or a cancel outranks an answer that came with it.
    const auto pick = [&]() -> std::uint8_t {
        const std::uint32_t seen = m_xmodem.ControlsSeen();
        if (seen == 0) return 0;
        for (std::uint8_t byte : {kCR, kCAN})
            if ((seen & (1u << byte)) && wanted(byte)) return byte;
        for (std::uint8_t byte = 1; byte < 32; ++byte)
            if ((seen & (1u << byte)) && wanted(byte)) return byte;
        return 0;
    };
    std::uint8_t got = 0;
    std::unique_lock<std::mutex> lock(m_stateLock);
    m_stateChanged.wait_until(lock, deadline, [&] {
        got = pick();
        return got != 0 || !m_serialPort.isOpen || m_serialPortHasDisappeared;
    });
    return got;
}

void SerialComms::ClearXModemControls() { m_xmodem.ClearControls(); }

// The engine's side of a transfer: packets go out through the record's link,
// and a wait ends on the state signal that follows every recorded arrival.
class SerialComms::UploadLink : public XmodemSender::Link {
public:
    explicit UploadLink(SerialComms& engine) : m_engine(engine) {}
    void Write(const std::uint8_t* bytes, std::size_t length) override {
        m_engine.LowLevelWrite(m_engine.m_serialPort.fileDescriptor, bytes, static_cast<std::uint16_t>(length));
    }
    bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override {
        bool gone = false;
        std::unique_lock<std::mutex> lock(m_engine.m_stateLock);
        m_engine.m_stateChanged.wait_until(lock, deadline, [&] {
            if (done()) return true;
            gone = !m_engine.m_serialPort.isOpen || m_engine.m_serialPortHasDisappeared;
            return gone;
        });
        return !gone;
    }

private:
    SerialComms& m_engine;
};

void SerialComms::WriteRawByte(std::uint8_t byte) { LowLevelWrite(m_serialPort.fileDescriptor, &byte, 1); }

// The receive side as an upload sees it.
class SerialComms::UploadReceiver : public XmodemUpload::Receiver {
public:
    explicit UploadReceiver(SerialComms& engine) : m_engine(engine) {}
    void Arm() override { m_engine.SetTriggerXModemReceiveMode(true); }
    void End() override { m_engine.EndXModem(); }
    std::string History() override { return m_engine.XModemHistory(); }
    void ClearHistory() override { m_engine.ClearXModemHistory(); }
    void ClearControls() override { m_engine.ClearXModemControls(); }
    std::uint8_t WaitForControl(const std::function<bool(std::uint8_t)>& wanted, Clock::time_point deadline) override {
        return m_engine.WaitForXModemControl(wanted, deadline);
    }
    XmodemSender::Outcome Run(const std::vector<std::uint8_t>& image, XmodemSender::Options options) override {
        UploadLink link(m_engine);
        XmodemSender sender(link, image, std::move(options));
        // From here the packets after the first leave from whichever receive
        // thread records the receiver's ACK.
        m_engine.m_xmodem.Attach(&sender);
        const XmodemSender::Outcome outcome = sender.Run();
        m_engine.m_xmodem.Attach(nullptr);
        return outcome;
    }
    void WriteByte(std::uint8_t byte) override { m_engine.WriteRawByte(byte); }
    bool LinkOpen() const override { return m_engine.m_serialPort.isOpen; }
    bool InputWaiting() const override { return m_engine.m_serialPort.BytesToRead() > 0; }

private:
    SerialComms& m_engine;
};

std::unique_ptr<XmodemUpload::Receiver> SerialComms::MakeUploadReceiver() {
    return std::make_unique<UploadReceiver>(*this);
}

}  // namespace vlx
