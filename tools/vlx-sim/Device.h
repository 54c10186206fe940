// The lens controller itself: which program runs (library or bootloader),
// the console command language, identity replies, routing to a Tovaro,
// uploads and the attached lens.
//
// The unit outlives connections: a console session attaches an output with
// Connect() and detaches it with Disconnect(); what the unit says while no
// console is attached is lost. Everything runs on the event loop's thread.
#pragma once

#include "ConsoleLineReader.h"
#include "DiagnosticsMemory.h"
#include "Identity.h"
#include "Lens.h"
#include "Options.h"
#include "Scheduler.h"
#include "SettingsMemory.h"
#include "Tovaro.h"
#include "Transcript.h"
#include "XmodemReceiver.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vlxsim {

// Where the unit's output goes: the console session.
class DeviceOutput {
public:
    virtual ~DeviceOutput() = default;
    virtual void Send(std::string_view bytes) = 0;
    // "quit": the console ends the connection once its output is out; false
    // when the console cannot end (a serial line).
    virtual bool EndConnection() = 0;
    // A fault: the link closes once what is queued has gone out, on any link.
    virtual void DropConnection() = 0;
    // A speed change of the console the host talks through.
    virtual void SetLineSpeed(int baud) = 0;
};

class Device {
public:
    Device(const SimOptions& options, Scheduler& scheduler, Transcript& transcript);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void Connect(DeviceOutput& output, int console, bool secure);
    void Disconnect();
    // Console bytes from the host.
    void Receive(std::string_view bytes);
    // A timed scenario event (all but drop-link, which belongs to the link).
    void RunEvent(const TimedEvent& event);

private:
    enum class Program { Library, Bootloader };
    enum class UploadTarget { Unit, Tovaro };

    void HandleLine(std::string line);
    void Dispatch(const std::string& name, const std::string& arguments);
    void DispatchStar(const std::string& name, const std::string& arguments);
    bool DispatchLens(const std::string& name, const std::string& arguments);
    bool DispatchSettings(const std::string& name, const std::string& arguments);
    bool DispatchReports(const std::string& name, const std::string& arguments);
    std::string LensReport() const;
    void NetworkCommand(const std::string& name, const std::string& arguments);
    void CreateUser(const std::string& arguments);
    void AuthenticationLine(const std::string& line);
    void Restart();
    void RouteToTovaro(const std::string& name, const std::string& arguments);

    void EnterBootloader();
    void StartLibrary();
    void ChangeSpeed(const std::string& arguments);
    void StartUpload(UploadTarget target, size_t expectedPackets, XmodemReceiver::Verifier verifier);
    void FinishUpload();
    void KeepImage(const std::string& image);

    void Emit(std::string_view bytes);
    // Sends text from `at` on, one character each --diag-drip interval.
    void Drip(std::shared_ptr<const std::string> text, std::size_t at);
    void Reply(const std::string& line);
    void Banner(const std::string& text);
    void StatusLine(const std::string& line);
    void SendFlags();
    int Flags() const;
    bool Verbose() const;

    const SimOptions& m_options;
    Scheduler& m_scheduler;
    Transcript& m_transcript;
    UnitIdentity m_identity;

    DeviceOutput* m_output = nullptr;
    int m_console = 0;
    bool m_secure = false;
    ConsoleLineReader m_reader;

    Program m_program = Program::Library;
    bool m_hasLibrary = true;
    std::array<bool, 5> m_verbose{};
    std::array<bool, 5> m_legacyLanguage{true, true, true, true, true};
    std::array<int, 5> m_consoleSpeed{115200, 115200, 115200, 115200, 115200};
    int m_routedPort = -1;
    std::unique_ptr<Tovaro> m_tovaro;

    std::unique_ptr<XmodemReceiver> m_upload;
    UploadTarget m_uploadTarget = UploadTarget::Unit;
    bool m_uploadIsFirmware = false;  // a library image, not a certificate or key
    int m_uploadKind = 0;             // "fupdate" kind: 0 firmware, 1-8 certificates and keys

    SettingsMemory m_settings;
    Lens m_lens;
    const LensPreset* m_lastPreset = nullptr;
    bool m_spontaneous = true;  // "sr1" / "sr0"
    bool m_newReports = false;  // "davail" answers 1
    DiagnosticsMemory m_diagnostics;
    Scheduler::Id m_dripTimer = 0;
    std::array<int, 2> m_portMode{};    // 0 low, 1 high, 2 input
    std::array<bool, 2> m_portInput{};  // level applied from outside to an input

    // Creating a login asks for an existing user's name, then password.
    enum class Authentication { None, UserName, Password };
    Authentication m_authentication = Authentication::None;
    int m_newUserSlot = -1;
    std::string m_newUserName, m_authenticatingUser;

    long long m_commands = 0;
    long long m_silentFromMatches = 0;  // commands seen that begin with the --silent-from prefix
    int m_versionQueries = 0;
    bool m_silent = false;
    bool m_replyLost = false;              // --lose-reply has struck
    bool m_losingReply = false;            // the current command's output goes nowhere
    bool m_silentUntilDisconnect = false;  // silent since a dropped link (--drop-at)
    bool m_prompted = false;               // the current command's output already ends with ">"
    bool m_ending = false;                 // "quit" was accepted
};

}  // namespace vlxsim
