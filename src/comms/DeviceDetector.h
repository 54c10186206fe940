// Finding a controller: the candidate ports or the network address, the
// speeds, the network console's TLS and login, and the sign-on probe. A
// search blocks; it runs on a background thread and leaves the engine
// connected to what it found. Progress goes out as UIUpdatesObjects posted to
// the main thread.
#pragma once

#include "comms/Bluetooth.h"
#include "comms/CommandChannel.h"
#include "util/UIServices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vlx {

class TlsClient;

class DeviceDetector {
public:
    enum class TlsStart { Secure, Failed, Untrusted };
    using TrustCheck = std::function<bool(TlsClient& peer)>;

    // What a search needs of the engine's links, besides commands.
    class Links {
    public:
        virtual ~Links() = default;
        // The machine's serial ports.
        virtual std::vector<std::string> SerialPorts() = 0;
        // The Bluetooth service, or null.
        virtual BluetoothService* Bluetooth() = 0;

        // Before a search: the link, if any, is closed, and no port or
        // Bluetooth device is named any more.
        virtual void Reset() = 0;
        // Before each candidate: no network link until one is made.
        virtual void StartCandidate() = 0;
        // Ends the link, if there is one; abandon: a network peer's close is
        // not waited for.
        virtual void Close(bool abandon) = 0;
        virtual bool HasLink() const = 0;

        // Opens a serial node raw at 115200 baud: the descriptor, or the
        // negated error.
        virtual int OpenSerial(const std::string& path) = 0;
        // The record's speed, and the line's.
        virtual void NoteSpeed(int baud) = 0;
        virtual void ChangeSpeed(int baud) = 0;
        virtual int Speed() const = 0;
        // Opens the device's channel on the receive side (waiting up to 10 s);
        // true when it is the link now, named path.
        virtual bool OpenBluetooth(const PairedDevice& device, std::uint8_t channel, const std::string& path) = 0;
        virtual void ForgetBluetooth() = 0;
        virtual bool ConnectNetwork(const std::string& host, unsigned port, std::string* errorText) = 0;
        // The TLS handshake; trusted then decides on the peer's certificate
        // before anything goes over the link.
        virtual TlsStart StartTls(const std::string& host, const TrustCheck& trusted) = 0;

        // The network console: still open, closed by the peer, the text of
        // an unfinished line (a prompt), dropping unread input.
        virtual bool ConsoleOpen() const = 0;
        virtual bool ClosedByPeer() const = 0;
        virtual std::string Prompt() const = 0;
        virtual void DropInput() = 0;
        // Until the next prompt, the debug log shows secret hidden wherever
        // it appears (a console that echoes a password).
        virtual void HideInLogUntilPrompt(const std::string& secret) = 0;
    };

    DeviceDetector(CommandChannel& channel, Links& links) : m_channel(channel), m_links(links) {}

    // Finds a controller; completion gets the result text ("<port>-<baud>",
    // "<address>[ (Secure)]-Network", "<path>*-Bluetooth", "Legacy only",
    // "None-..."). A second search while one runs returns at once.
    void Detect(bool extendedBaudSearch, StatusCallback status, const std::string& specificCandidate,
                const std::function<void(const std::string& result)>& completion);
    void Cancel();
    bool Cancelled() const { return m_cancel; }
    bool Searching() const { return m_searching; }
    // The last search ended at a controller whose TLS certificate was not
    // trusted (refused by the user, changed, or not signed by the CA file).
    bool RefusedUntrustedController() const { return m_untrusted; }

    // Where the search gets the machine's serial ports (the engine's list
    // unless replaced, as tests do with pseudo-terminals).
    void SetPortLister(std::function<std::vector<std::string>()> lister) { m_portLister = std::move(lister); }
    void SetStatusCallback(StatusCallback callback) { m_status = std::move(callback); }
    // For the links the search opens: a status update, and the last failed
    // system call.
    void PostStatus(std::optional<std::string> status, std::optional<std::string> port = std::nullopt,
                    std::optional<int> baud = std::nullopt);
    void NoteSystemError(int error) { m_systemError = error; }

private:
    enum class Probe { Found, Legacy, Nothing };
    Probe Identify(bool serialLink);
    bool TryBluetoothLink(const std::string& path, const std::vector<PairedDevice>& paired);
    bool OpenNetworkLink(const std::string& host, unsigned port, const std::string& hostPort, bool assumeTLS,
                         bool* secure);
    bool LoginLoop(bool secure);
    // False when the search was cancelled meanwhile.
    bool SleepUnlessCancelled(std::chrono::milliseconds duration);
    void Log(const std::string& message) { m_channel.Log(message); }

    CommandChannel& m_channel;
    Links& m_links;
    std::atomic<bool> m_searching{false};
    std::atomic<bool> m_cancel{false};
    std::mutex m_cancelLock;
    std::condition_variable m_cancelled;
    std::function<std::vector<std::string>()> m_portLister;
    StatusCallback m_status;
    std::string m_lastErrorText;
    std::atomic<bool> m_untrusted{false};
    int m_systemError = 0;  // the last failed system call of the search
};

}  // namespace vlx
