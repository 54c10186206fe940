// Image uploads by XMODEM (128-byte blocks, arithmetic checksum, started by
// the receiver's NAK) to the controller's bootloader or to a Tovaro behind it.
#include "comms/SerialComms.h"
#include "comms/Upload.h"
#include "comms/XmodemSender.h"
#include "util/Crc32.h"
#include "util/TextHelpers.h"
#include "util/UIServices.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace vlx {

namespace {

constexpr std::uint8_t kSOH = 0x01;
constexpr std::uint8_t kEOT = 0x04;
constexpr std::uint8_t kACK = 0x06;
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kNAK = 0x15;
constexpr std::uint8_t kCAN = 0x18;

// How long the receiver may take to ask for the first packet.
constexpr auto kFirstNakLimit = std::chrono::seconds(60);

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result for an "Error:" word of the receiver, or nothing when unlisted.
std::optional<int> ErrorWordCode(const std::string& word) {
    static const std::vector<std::pair<std::string, int>> kWords = {
        {"Timeout", -30}, {"Image overlap", -37}, {"Bad image", -38}, {"Erase", -39},  {"Program", -40},
        {"Verify", -41},  {"Missing data", -42},  {"Bad auth", -43},  {"Memory", -44}, {"Transfer", -45},
    };
    for (const auto& [text, code] : kWords)
        if (text == word) return code;
    return std::nullopt;
}

}  // namespace

void SerialComms::UpdateProgressBar(const UploadContext& context, double percent) {
    if (!context.progress) return;
    auto sink = context.progress;
    if (HasUIServices())
        Services().PostToMain([sink, percent] { sink(percent); });
    else
        sink(percent);
}

void SerialComms::DoLibraryUploadError(int code) {
    if (code == upload::kOK) return;
    ShowAlert("Upload Error", UploadErrorText(code), "OK");
}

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

int SerialComms::DoLibraryUpdate(const std::string& path, const UploadContext& context) {
    const auto data = ReadWholeFile(path);
    if (!data) return upload::kNoImage;
    return DoLibraryUpdateFromData(*data, context);
}

int SerialComms::DoLibraryUpdateFromData(const std::vector<std::uint8_t>& image, const UploadContext& context) {
    if (image.empty()) return upload::kNoImage;
    if (context.newPlatform || image.size() == upload::kLegacyFirmwareLength)
        return DoXmodemImageUpload(image, context, 0);
    return upload::kWrongLength;
}

int SerialComms::DoTovaroUpdate(const std::string& path, const UploadContext& context) {
    const auto data = ReadWholeFile(path);
    if (!data) return upload::kNoImage;
    return DoTovaroUpdateFromData(*data, context);
}

// Every upload is the same steps once the receiver is there: the history
// and control bytes are cleared, the start command arms the receive mode, the
// receiver asks for the first packet, the packets go, the end of transfer.
// The receive mode is ended by the caller, however the steps end.
void SerialComms::PrepareTransfer() {
    ClearXModemHistory();
    // Cleared before the start command: a receiver may ask for the first
    // packet in the same breath as its "OK".
    ClearXModemControls();
}

int SerialComms::Transfer(const std::vector<std::uint8_t>& image, const UploadContext& context,
                          const std::string& startCommand, bool tovaro) {
    SetTriggerXModemReceiveMode(true);
    const std::string reply = newSendCommandWithSingleLineResponse(startCommand);
    if (reply.rfind("OK", 0) != 0) return upload::kStartRefused;
    Log(tovaro ? "Starting library upload." : "Starting image upload.", 2);
    UpdateProgressBar(context, 0);
    if (const int started = WaitForFirstNak(); started != upload::kOK) return started;
    if (const int sent = SendPackets(image, context, tovaro); sent != upload::kOK) return sent;
    FinishTransfer();
    Log(tovaro ? "Library upload complete." : "Image upload complete.", 2);
    return upload::kOK;
}

int SerialComms::WaitForFirstNak() {
    const std::uint8_t got =
        WaitForXModemControl([](std::uint8_t b) { return b == kNAK; }, Clock::now() + kFirstNakLimit);
    if (got == kNAK) return upload::kOK;
    Log("The receiver never asked for the first packet.", 2);
    return upload::kStartRefused;
}

int SerialComms::DoXmodemImageUpload(const std::vector<std::uint8_t>& image, const UploadContext& context,
                                     std::uint8_t kind) {
    if (image.empty()) return upload::kNoImage;
    // A new platform's library receives the files other than firmware itself.
    if (!(kind != 0 && context.newPlatform) && !EnterBootloader()) return upload::kNoBootloader;
    const int result = UploadToBootloader(image, context, kind);
    // The one clean-up of every ending.
    EndXModem();
    return result;
}

int SerialComms::UploadToBootloader(const std::vector<std::uint8_t>& image, const UploadContext& context,
                                    std::uint8_t kind) {
    PrepareTransfer();
    if (context.newPlatform) {
        const std::uint32_t crc = Crc32(image.data(), image.size());
        return Transfer(
            image, context,
            "fupdate " + std::to_string(kind) + " " + std::to_string(image.size()) + " " + std::to_string(crc), false);
    }
    // A legacy unit's start command carries its serial number.
    const std::string serial = newSendCommandWithSingleLineResponse("sn 1");
    return Transfer(image, context, "xm" + serial, false);
}

int SerialComms::DoTovaroUpdateFromData(const std::vector<std::uint8_t>& image, const UploadContext& context) {
    if (image.empty()) return upload::kNoImage;
    if (image.size() != upload::kTovaroFirmwareLength) return upload::kWrongLength;
    TovaroInfo tovaro;
    DetectTovaro(tovaro);
    if (tovaro.port < 0) return tovaro.port;
    RouteToTovaroBootloader(tovaro.port);
    const int result = UploadToRoutedTovaro(image, context);
    // The one clean-up of every ending: the receive mode ends and the
    // controller talks to the host again.
    EndXModem();
    SendCommand("\rrouteesc,0");
    return result;
}

void SerialComms::RouteToTovaroBootloader(int port) {
    SendCommand("\rrt" + std::to_string(port));
    SendCommandWithTimeout("\r\r\rex", 0);
    SendCommandWithTimeout("\r\rvs", 0);
    WaitForResponse("s:TBv2.0", 1000);
}

int SerialComms::UploadToRoutedTovaro(const std::vector<std::uint8_t>& image, const UploadContext& context) {
    PrepareTransfer();
    // The start command carries the middle part of the serial number.
    const std::string serial = newSendCommandWithSingleLineResponse("sn 1");
    const auto dash = serial.find('-');
    if (dash == std::string::npos) return upload::kTovaroSerial;
    std::string serialPart = serial.substr(dash + 1);
    if (const auto next = serialPart.find('-'); next != std::string::npos) serialPart.resize(next);
    if (const int sent = Transfer(image, context, "xe" + serialPart, true); sent != upload::kOK) return sent;
    // The Tovaro starts the uploaded library once the receive mode is over.
    EndXModem();
    SendCommandWithTimeout("\r\rbl", 0);
    return upload::kOK;
}

void SerialComms::FinishTransfer() {
    ClearXModemControls();
    WriteRawByte(kEOT);
    Log("Waiting for final ACK...", 2);
    WaitForXModemControl([](std::uint8_t b) { return b == kACK; }, Clock::now() + std::chrono::milliseconds(1010));
}

int SerialComms::SendPackets(const std::vector<std::uint8_t>& image, const UploadContext& context, bool tovaro) {
    XmodemSender::Options options;
    options.packetTimeout = std::chrono::milliseconds(tovaro ? 3000 : 10000);
    // Anything but ACK or NAK from a controller's receiver ends the transfer
    // with what it has to say; a Tovaro's is not listened to.
    options.reportsEnd = !tovaro;
    options.progress = [&context, tovaro, size = image.size()](std::size_t covered) {
        if (tovaro)
            UpdateProgressBar(context, static_cast<double>(covered) * 100 / upload::kTovaroFirmwareLength);
        else
            UpdateProgressBar(context, covered >= size ? 100.0 : static_cast<double>(covered) * 100 / size);
    };
    options.retrying = [this](int block, int attempt) {
        if (LoggingEnabled())
            Log("Retrying packet #" + std::to_string(block) + ", attempt " + std::to_string(attempt), 2);
    };
    UploadLink link(*this);
    XmodemSender sender(link, image, std::move(options));
    ClearXModemControls();
    // From here the packets after the first leave from whichever receive
    // thread records the receiver's ACK.
    m_xmodem.Attach(&sender);
    const XmodemSender::Outcome outcome = sender.Run();
    m_xmodem.Attach(nullptr);
    switch (outcome) {
    case XmodemSender::Outcome::Sent: return upload::kOK;
    case XmodemSender::Outcome::TooManyErrors: return upload::kTooManyErrors;
    case XmodemSender::Outcome::NoAnswer: break;
    }
    return ReadReceiverReport(context, tovaro);
}

int SerialComms::ReadReceiverReport(const UploadContext& context, bool tovaro) {
    // Let the report finish arriving.
    std::this_thread::sleep_for(std::chrono::milliseconds(tovaro ? 10 : 250));
    while (m_serialPort.BytesToRead() > 0 && m_serialPort.isOpen)
        std::this_thread::sleep_for(std::chrono::milliseconds(tovaro ? 10 : 100));
    const std::string history = XModemHistory();
    Log("XModem history:" + history, 2);

    if (const auto err = history.find("ERR"); err != std::string::npos) {
        Log("Client has terminated Xmodem with an error.", 2);
        const auto colon = history.find(':', err + 3);
        const int number =
            IntegerValueOf(history.substr(err + 3, colon == std::string::npos ? std::string::npos : colon - err - 3));
        // "ERR" without a number names no error: an unexpected reply.
        if (number <= 0) return tovaro ? upload::kUnexpectedTovaroReply : upload::kUnexpectedReply;
        return -number;
    }
    if (!tovaro) {
        if (const auto error = history.find("Error:"); error != std::string::npos) {
            Log("Client has terminated Xmodem with an error.", 2);
            const std::size_t start = error + 6;
            const auto colon = history.find(':', start);
            const std::string word =
                history.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An unlisted word is still an error report: the upload ends.
            return ErrorWordCode(word).value_or(upload::kUnexpectedReply);
        }
        if (history.find("24::24") != std::string::npos) {
            Log("Client has terminated Xmodem with an error.", 2);
            return upload::kCancelled;
        }
    }
    Log("Unexpected response from Xmodem client, attempting to clear xmodem...", 2);
    const std::uint8_t filler = (!tovaro && context.newPlatform) ? kCAN : 0x00;
    bool cleared = false;
    for (int i = 0; i < 200 && m_serialPort.isOpen; ++i) {
        WriteRawByte(filler);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (XModemHistory().find(":13:") != std::string::npos) {
            cleared = true;
            break;
        }
    }
    Log(cleared ? "Xmodem clearing was successful." : "Xmodem clearing was unsuccessful.", 2);
    return tovaro ? upload::kUnexpectedTovaroReply : upload::kUnexpectedReply;
}

}  // namespace vlx
