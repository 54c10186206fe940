// Image uploads by XMODEM (128-byte blocks, arithmetic checksum, started by
// the receiver's NAK) to the controller's bootloader or to a Tovaro behind
// it. An upload is named steps with one clean-up: getting the unit's
// receiver there, PrepareTransfer, Transfer (the start command, the first
// NAK, the packets, the end of transfer); the operation that ran them ends
// the receive mode once, however they ended. Runs on the caller's worker
// thread.
#pragma once

#include "comms/CommandChannel.h"
#include "comms/DeviceInformation.h"
#include "comms/Upload.h"
#include "comms/XmodemSender.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vlx {

class XmodemUpload {
public:
    using Clock = std::chrono::steady_clock;

    // What an upload needs of the engine's receive side besides commands.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        // The receive mode: armed before a start command (the receiver's "OK"
        // switches the line receiver to recording single bytes), and ended.
        virtual void Arm() = 0;
        virtual void End() = 0;
        // What the receiver sent while recording, as text, and its clearing.
        virtual std::string History() = 0;
        virtual void ClearHistory() = 0;
        // Forgets the control bytes seen so far.
        virtual void ClearControls() = 0;
        // Waits for a wanted control byte among all seen since the last
        // ClearControls; 0 when none came in time or the link went.
        virtual std::uint8_t WaitForControl(const std::function<bool(std::uint8_t)>& wanted,
                                            Clock::time_point deadline) = 0;
        // Runs one transfer; the packets after the first leave from whichever
        // receive thread records the receiver's ACK.
        virtual XmodemSender::Outcome Run(const std::vector<std::uint8_t>& image, XmodemSender::Options options) = 0;
        virtual void WriteByte(std::uint8_t byte) = 0;
        virtual bool LinkOpen() const = 0;
        virtual bool InputWaiting() const = 0;  // received bytes not yet taken
    };

    XmodemUpload(CommandChannel& channel, DeviceInformation& information, Receiver& receiver)
        : m_channel(channel), m_information(information), m_receiver(receiver) {}

    // Firmware from a file or from bytes (legacy units: 16512 bytes only).
    int FirmwareFromFile(const std::string& path, const UploadContext& context);
    int Firmware(const std::vector<std::uint8_t>& image, const UploadContext& context);
    // Image kinds: 0 firmware, 1..8 the new platform's certificate and key files.
    int Image(const std::vector<std::uint8_t>& image, const UploadContext& context, std::uint8_t kind);
    int TovaroFromFile(const std::string& path, const UploadContext& context);
    int Tovaro(const std::vector<std::uint8_t>& image, const UploadContext& context);

    // Posts the progress to the context's sink on the main thread.
    static void ReportProgress(const UploadContext& context, double percent);
    // The "Upload Error" alert for a result code (nothing for success).
    static void ShowError(int code);

private:
    int UploadToBootloader(const std::vector<std::uint8_t>& image, const UploadContext& context, std::uint8_t kind);
    void RouteToTovaroBootloader(int port);
    int UploadToRoutedTovaro(const std::vector<std::uint8_t>& image, const UploadContext& context);
    void PrepareTransfer();
    int Transfer(const std::vector<std::uint8_t>& image, const UploadContext& context, const std::string& startCommand,
                 bool tovaro);
    int WaitForFirstNak();
    int SendPackets(const std::vector<std::uint8_t>& image, const UploadContext& context, bool tovaro);
    // Reads what the receiver reported instead of answering a packet; the
    // result code of the ended transfer.
    int ReadReceiverReport(const UploadContext& context, bool tovaro);
    void FinishTransfer();
    void Log(const std::string& message) { m_channel.Log(message, 2); }

    CommandChannel& m_channel;
    DeviceInformation& m_information;
    Receiver& m_receiver;
};

}  // namespace vlx
