// One connection of the host to the unit's console: the link, the network
// console's sign-on and login, the injected link faults (garbage, dropping
// after N bytes, the wrong line speed), the transcript and the output queue.
#pragma once

#include "Device.h"
#include "Link.h"
#include "Login.h"
#include "Options.h"
#include "Transcript.h"

#include <memory>
#include <random>
#include <string>

namespace vlxsim {

class ConsoleSession : public DeviceOutput {
public:
    ConsoleSession(std::unique_ptr<Link> link, const SimOptions& options, Device& device, Transcript& transcript);
    ~ConsoleSession() override;
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Sends the sign-on (network console) and attaches the unit or starts the login.
    void Start();
    void OnReadable();
    // Writes what is queued and closes the link when it failed or was asked
    // to close; the event loop calls it after every round.
    void Service();
    void Close(const std::string& reason);

    int Fd() const { return m_link ? m_link->Fd() : -1; }
    bool Closed() const { return !m_link; }
    bool WantsWrite() const { return !m_outgoing.empty(); }
    bool HasPendingInput() const { return m_link && m_link->HasPendingInput(); }

    // DeviceOutput
    void Send(std::string_view bytes) override;
    bool EndConnection() override;
    void DropConnection() override;
    void SetLineSpeed(int baud) override;

private:
    void Deliver(std::string_view bytes);
    void AttachDevice();
    void SendGarbage();
    void Flush();

    std::unique_ptr<Link> m_link;
    const SimOptions& m_options;
    Device& m_device;
    Transcript& m_transcript;
    std::unique_ptr<Login> m_login;
    bool m_attached = false;
    bool m_closeWhenFlushed = false;
    bool m_broken = false;
    bool m_garbageSent = false;
    long long m_received = 0;
    std::string m_outgoing;
    std::mt19937 m_random{20417};
};

}  // namespace vlxsim
