/*
 * Drives whole uploads over the command channel. Each one reads an image, checks its size and gets
 * the receiver ready, either by entering the bootloader or by routing to a Tovaro. Transfer then
 * sends the start command, waits for the first NAK, hands the packets to the Receiver's Run and
 * ends with EOT. When a transfer ends without every ACK, the recorded history is searched to
 * choose a result code. Image and Tovaro call the Receiver's End once their steps return, whatever
 * the result.
 */
#include "comms/XmodemUpload.h"

#include "util/Crc32.h"
#include "util/TextHelpers.h"
#include "util/UIServices.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace vlx {

namespace {

constexpr std::uint8_t kEOT = 0x04;
constexpr std::uint8_t kACK = 0x06;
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

void XmodemUpload::ReportProgress(const UploadContext& context, double percent) {
    if (!context.progress) return;
    // The sink is copied into the posted task, so the task does not refer to context when the main
    // thread runs it.
    auto sink = context.progress;
    if (HasUIServices())
        Services().PostToMain([sink, percent] { sink(percent); });
    else
        sink(percent);
}

void XmodemUpload::ShowError(int code) {
    if (code == upload::kOK) return;
    ShowAlert("Upload Error", UploadErrorText(code), "OK");
}

int XmodemUpload::FirmwareFromFile(const std::string& path, const UploadContext& context) {
    const auto data = ReadWholeFile(path);
    if (!data) return upload::kNoImage;
    return Firmware(*data, context);
}

int XmodemUpload::Firmware(const std::vector<std::uint8_t>& image, const UploadContext& context) {
    if (image.empty()) return upload::kNoImage;
    // A new platform takes any non-empty length; a legacy unit takes only kLegacyFirmwareLength
    // bytes and gets kWrongLength otherwise.
    if (context.newPlatform || image.size() == upload::kLegacyFirmwareLength) return Image(image, context, 0);
    return upload::kWrongLength;
}

int XmodemUpload::TovaroFromFile(const std::string& path, const UploadContext& context) {
    const auto data = ReadWholeFile(path);
    if (!data) return upload::kNoImage;
    return Tovaro(*data, context);
}

void XmodemUpload::PrepareTransfer() {
    m_receiver.ClearHistory();
    // Cleared before the start command: a receiver may ask for the first
    // packet in the same breath as its "OK".
    m_receiver.ClearControls();
}

int XmodemUpload::Transfer(const std::vector<std::uint8_t>& image, const UploadContext& context,
                           const std::string& startCommand, bool tovaro) {
    // Armed before the command is sent, so that the receiver's "OK" reply already finds the
    // trigger set.
    m_receiver.Arm();
    const std::string reply = m_channel.SendForLine(startCommand, 1000);
    // rfind at position 0 is a starts-with test: the reply must begin with "OK".
    if (reply.rfind("OK", 0) != 0) return upload::kStartRefused;
    Log(tovaro ? "Starting library upload." : "Starting image upload.");
    ReportProgress(context, 0);
    if (const int started = WaitForFirstNak(); started != upload::kOK) return started;
    if (const int sent = SendPackets(image, context, tovaro); sent != upload::kOK) return sent;
    FinishTransfer();
    Log(tovaro ? "Library upload complete." : "Image upload complete.");
    return upload::kOK;
}

int XmodemUpload::WaitForFirstNak() {
    // Only a NAK is wanted. The 0 returned after kFirstNakLimit, or when the link is lost, becomes
    // kStartRefused.
    const std::uint8_t got =
        m_receiver.WaitForControl([](std::uint8_t b) { return b == kNAK; }, Clock::now() + kFirstNakLimit);
    if (got == kNAK) return upload::kOK;
    Log("The receiver never asked for the first packet.");
    return upload::kStartRefused;
}

int XmodemUpload::Image(const std::vector<std::uint8_t>& image, const UploadContext& context, std::uint8_t kind) {
    if (image.empty()) return upload::kNoImage;
    // A new platform's library receives the files other than firmware itself.
    if (!(kind != 0 && context.newPlatform) && !m_information.EnterBootloader()) return upload::kNoBootloader;
    const int result = UploadToBootloader(image, context, kind);
    // The one clean-up of every ending.
    m_receiver.End();
    return result;
}

int XmodemUpload::UploadToBootloader(const std::vector<std::uint8_t>& image, const UploadContext& context,
                                     std::uint8_t kind) {
    PrepareTransfer();
    if (context.newPlatform) {
        // The new platform's start command carries the kind, the length and the CRC-32 of the
        // image in decimal, e.g. "fupdate 0 300 <crc>".
        const std::uint32_t crc = Crc32(image.data(), image.size());
        return Transfer(
            image, context,
            "fupdate " + std::to_string(kind) + " " + std::to_string(image.size()) + " " + std::to_string(crc), false);
    }
    // A legacy unit's start command carries its serial number.
    const std::string serial = m_channel.SendForLine("sn 1", 1000);
    return Transfer(image, context, "xm" + serial, false);
}

int XmodemUpload::Tovaro(const std::vector<std::uint8_t>& image, const UploadContext& context) {
    if (image.empty()) return upload::kNoImage;
    if (image.size() != upload::kTovaroFirmwareLength) return upload::kWrongLength;
    TovaroInfo tovaro;
    m_information.DetectTovaro(tovaro);
    // A negative port from DetectTovaro is returned as the upload's result.
    if (tovaro.port < 0) return tovaro.port;
    RouteToTovaroBootloader(tovaro.port);
    const int result = UploadToRoutedTovaro(image, context);
    // The one clean-up of every ending: the receive mode ends and the
    // controller talks to the host again.
    m_receiver.End();
    m_channel.Send("\rrouteesc,0", 1000);
    return result;
}

void XmodemUpload::RouteToTovaroBootloader(int port) {
    m_channel.Send("\rrt" + std::to_string(port), 1000);
    m_channel.Send("\r\r\rex", 0);
    m_channel.Send("\r\rvs", 0);
    m_channel.WaitFor("s:TBv2.0", 1000);
}

int XmodemUpload::UploadToRoutedTovaro(const std::vector<std::uint8_t>& image, const UploadContext& context) {
    PrepareTransfer();
    // The start command carries the middle part of the serial number.
    const std::string serial = m_channel.SendForLine("sn 1", 1000);
    // The part between the first and the second dash is taken: a reply "AB-123-CD" gives "123",
    // and "AB-123" also gives "123". A reply without a dash ends with kTovaroSerial.
    const auto dash = serial.find('-');
    if (dash == std::string::npos) return upload::kTovaroSerial;
    std::string serialPart = serial.substr(dash + 1);
    if (const auto next = serialPart.find('-'); next != std::string::npos) serialPart.resize(next);
    if (const int sent = Transfer(image, context, "xe" + serialPart, true); sent != upload::kOK) return sent;
    // The Tovaro starts the uploaded library once the receive mode is over.
    m_receiver.End();
    m_channel.Send("\r\rbl", 0);
    return upload::kOK;
}

void XmodemUpload::FinishTransfer() {
    // Clearing first keeps an ACK already seen for the last packet from satisfying the wait for
    // the EOT's ACK.
    m_receiver.ClearControls();
    m_receiver.WriteByte(kEOT);
    Log("Waiting for final ACK...");
    // The wait's result is not looked at: the transfer returns kOK whether or not the ACK comes
    // within 1010 ms.
    m_receiver.WaitForControl([](std::uint8_t b) { return b == kACK; }, Clock::now() + std::chrono::milliseconds(1010));
}

int XmodemUpload::SendPackets(const std::vector<std::uint8_t>& image, const UploadContext& context, bool tovaro) {
    XmodemSender::Options options;
    // A Tovaro gets 3 s to answer each packet, a controller 10 s.
    options.packetTimeout = std::chrono::milliseconds(tovaro ? 3000 : 10000);
    // Anything but ACK or NAK from a controller's receiver ends the transfer
    // with what it has to say; a Tovaro's is not listened to.
    options.reportsEnd = !tovaro;
    options.progress = [&context, tovaro, size = image.size()](std::size_t covered) {
        // Tovaro accepts only images of exactly kTovaroFirmwareLength bytes, so both branches
        // divide by the image size; covered reaching size reports exactly 100.0.
        if (tovaro)
            ReportProgress(context, static_cast<double>(covered) * 100 / upload::kTovaroFirmwareLength);
        else
            ReportProgress(context, covered >= size ? 100.0 : static_cast<double>(covered) * 100 / size);
    };
    options.retrying = [this](int block, int attempt) {
        Log("Retrying packet #" + std::to_string(block) + ", attempt " + std::to_string(attempt));
    };
    m_receiver.ClearControls();
    const XmodemSender::Outcome outcome = m_receiver.Run(image, std::move(options));
    switch (outcome) {
    case XmodemSender::Outcome::Sent: return upload::kOK;
    case XmodemSender::Outcome::TooManyErrors: return upload::kTooManyErrors;
    case XmodemSender::Outcome::NoAnswer: break;
    }
    return ReadReceiverReport(context, tovaro);
}

int XmodemUpload::ReadReceiverReport(const UploadContext& context, bool tovaro) {
    // Let the report finish arriving.
    std::this_thread::sleep_for(std::chrono::milliseconds(tovaro ? 10 : 250));
    // After the first pause, this polls every 100 ms (10 ms for a Tovaro) until no input waits or
    // the link closes.
    while (m_receiver.InputWaiting() && m_receiver.LinkOpen())
        std::this_thread::sleep_for(std::chrono::milliseconds(tovaro ? 10 : 100));
    const std::string history = m_receiver.History();
    Log("XModem history:" + history);

    if (const auto err = history.find("ERR"); err != std::string::npos) {
        Log("Client has terminated Xmodem with an error.");
        // The number runs from just after "ERR" to the next colon: a history "ERR5:13::10:" gives
        // "5", and the result is -5.
        const auto colon = history.find(':', err + 3);
        const int number =
            IntegerValueOf(history.substr(err + 3, colon == std::string::npos ? std::string::npos : colon - err - 3));
        // "ERR" without a number names no error: an unexpected reply.
        if (number <= 0) return tovaro ? upload::kUnexpectedTovaroReply : upload::kUnexpectedReply;
        return -number;
    }
    if (!tovaro) {
        if (const auto error = history.find("Error:"); error != std::string::npos) {
            Log("Client has terminated Xmodem with an error.");
            // Adding 6 skips "Error:", and the word ends at the next colon, so
            // "Error:Verify:13::10:" gives "Verify" and -41 from the table.
            const std::size_t start = error + 6;
            const auto colon = history.find(':', start);
            const std::string word =
                history.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An unlisted word is still an error report: the upload ends.
            return ErrorWordCode(word).value_or(upload::kUnexpectedReply);
        }
        // Two CAN bytes (24) recorded back to back appear as ":24::24:". A Tovaro's history is
        // searched only for "ERR".
        if (history.find("24::24") != std::string::npos) {
            Log("Client has terminated Xmodem with an error.");
            return upload::kCancelled;
        }
    }
    Log("Unexpected response from Xmodem client, attempting to clear xmodem...");
    // The filler is CAN for a new-platform controller and NUL in every other case.
    const std::uint8_t filler = (!tovaro && context.newPlatform) ? kCAN : 0x00;
    bool cleared = false;
    // Sends up to 200 fillers 10 ms apart, stopping early once a CR (":13:") is in the history or
    // the link closes.
    for (int i = 0; i < 200 && m_receiver.LinkOpen(); ++i) {
        m_receiver.WriteByte(filler);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_receiver.History().find(":13:") != std::string::npos) {
            cleared = true;
            break;
        }
    }
    Log(cleared ? "Xmodem clearing was successful." : "Xmodem clearing was unsuccessful.");
    // Whether the clearing worked or not, the result is the unexpected-reply code.
    return tovaro ? upload::kUnexpectedTovaroReply : upload::kUnexpectedReply;
}

}  // namespace vlx
