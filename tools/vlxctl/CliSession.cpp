/*
 * Sets up one vlxctl run. The constructor installs the headless UI and a settings store that puts
 * command-line overrides on top of the user's file. It wires alert and login responders that
 * answer from the options or from the controlling terminal. For device commands only, it builds a
 * serial engine whose received lines go to the optional line handler. Work then runs on a worker
 * thread through RunOnWorker while the main thread turns the UI loop, which prints progress and
 * serves questions. Cancel may come from any thread and reaches the own engine and a registered
 * lens-session engine, the latter under a lock.
 */
#include "CliSession.h"
#include "Output.h"

#include "comms/KnownControllers.h"
#include "util/DebugLog.h"
#include "util/SettingsDefaults.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vlx::cli {

// Opens /dev/tty itself, so prompts work even when stdin and stdout are redirected; nullopt means
// only that no terminal could be opened. Echo is turned off only when the terminal's attributes
// could be read, and those saved attributes are put back before closing. Reading stops at a
// newline or at end of input, so end of input returns what was typed so far, possibly empty.
std::optional<std::string> AskTerminal(const std::string& prompt, bool secret) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return std::nullopt;
    termios saved{};
    const bool hasSettings = ::tcgetattr(tty, &saved) == 0;
    if (secret && hasSettings) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    // A failed prompt write is ignored; the answer is still read.
    [[maybe_unused]] ssize_t w = ::write(tty, prompt.data(), prompt.size());
    std::string line;
    char c;
    while (::read(tty, &c, 1) == 1 && c != '\n') line.push_back(c);
    if (secret && hasSettings) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
        // With echo off the typed Enter did not move the cursor, so this newline does.
        [[maybe_unused]] ssize_t n = ::write(tty, "\n", 1);
    }
    ::close(tty);
    // Terminals that send CRLF leave a CR behind: "abc\r" becomes "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

CliSession::CliSession(const CliOptions& options) : m_options(options) {
    // Installed first, so the settings notes and responders below already have UI services.
    InstallUIServices(&m_ui);
    // The same per-user settings as the application; a damaged file was set
    // aside by the store and is reported here.
    m_settings.RegisterDefaults(ApplicationDefaults());
    if (const std::string problem = m_stored.LoadError(); !problem.empty())
        out::NoteF("the settings file could not be read (%s); using defaults\n", problem.c_str());
    m_stored.SetWriteFailureHandler([](const std::string& error) { out::NoteF("%s\n", error.c_str()); });
    // Overrides go only into CommandLineSettings' in-memory layer: Get finds them before the
    // file's values, and Set never writes them to the file.
    if (options.extendedBaud) m_settings.Override(keys::kExtendedBaudRateSearch, true);
    if (options.tls) m_settings.Override(keys::kAssumeTLS, *options.tls);
    if (!options.from.empty()) m_settings.Override(keys::kUserEmail, options.from);
    // Installed after the overrides, so every reader of the global store sees them.
    InstallSettingsStore(&m_settings);

    m_ui.SetAlertResponder([this](const AlertRequest& alert) {
        out::NoteF("%s: %s\n", alert.title.c_str(), alert.text.c_str());
        // The unknown-controller question always goes to AnswerTrust, whatever SetAlertAnswer
        // installed; every other alert goes to the caller's answer, or to the first button when
        // none is set.
        if (alert.title == kUnknownControllerTitle) return AnswerTrust();
        return m_alertAnswer ? m_alertAnswer(alert) : kAlertFirstButton;
    });
    m_ui.SetLoginResponder([this](const LoginRequest& request) { return AnswerLogin(request); });

    // The lens commands talk through the device session, which owns its engine.
    if (IsLensCommand(options.command)) return;
    m_engine = std::make_unique<SerialComms>(m_connected);
    m_engine->SetBluetoothService(MakeSystemBluetooth());
    if (options.debugLog) {
        std::string error;
        // A debug log that cannot be opened is only noted; the run goes on without logging.
        DebugLogHandle log = StartDebugLogSession({}, &error);
        if (log)
            m_engine->SetLoggingParms(log, true);
        else
            out::NoteF("cannot open the debug log: %s\n", error.c_str());
    }
    // m_lineHandler is looked up for each line, so a handler set later still takes effect.
    m_engine->EnableReceiver([this](const std::string& line) {
        if (m_lineHandler) m_lineHandler(line);
    });
}

CliSession::~CliSession() {
    // The engine goes first, while the settings store and UI services it was built with are still
    // installed.
    m_engine.reset();
    InstallSettingsStore(nullptr);
    InstallUIServices(nullptr);
}

// With --user, the password is the first line of --password-file (a trailing CR removed) and
// nothing is asked. Otherwise both the user name and the password are asked on the terminal, the
// password without echo. Every failure returns the default-constructed answer, which is never
// marked accepted here.
LoginAnswer CliSession::AnswerLogin(const LoginRequest& request) {
    LoginAnswer answer;
    out::NoteF("%s%s\n", request.title.c_str(),
               request.showNotSecureWarning ? " (the connection is not encrypted)" : "");
    if (!m_options.user.empty()) {
        std::ifstream file(m_options.passwordFile);
        if (!file) {
            out::NoteF("cannot read the password file %s\n", m_options.passwordFile.c_str());
            return answer;
        }
        std::getline(file, answer.password);
        if (!answer.password.empty() && answer.password.back() == '\r') answer.password.pop_back();
        answer.userName = m_options.user;
        answer.accepted = true;
        return answer;
    }
    const auto user = AskTerminal("User name: ", false);
    if (!user) {
        out::NoteF(
            "the device asks for a login and there is no terminal to ask on; "
            "give --user and --password-file\n");
        return answer;
    }
    const auto password = AskTerminal("Password: ", true);
    if (!password) return answer;
    answer.userName = *user;
    answer.password = *password;
    answer.accepted = true;
    return answer;
}

// --trust-new trusts without asking, and no terminal means refusal. Only "y", "Y" or "yes" trust;
// "Yes", an empty line and anything else refuse.
int CliSession::AnswerTrust() {
    // The first button refuses, the second trusts and remembers.
    if (m_options.trustNew) {
        out::Note("trusted and remembered (--trust-new)");
        return kAlertSecondButton;
    }
    const auto answer = AskTerminal("Trust this controller and remember its certificate? [y/N] ", false);
    if (!answer) {
        out::Note(
            "refused: there is no terminal to ask on; check the fingerprint and give --trust-new to trust "
            "the controller");
        return kAlertFirstButton;
    }
    return *answer == "y" || *answer == "Y" || *answer == "yes" ? kAlertSecondButton : kAlertFirstButton;
}

// Status text wins over a port. A trailing '-' is trimmed, so "Searching-" prints "Searching". A
// port alone prints "Trying /dev/ttyUSB0", and with baud 9600 it prints "Trying /dev/ttyUSB0 at
// 9600 baud". Empty text and a repeat of the last printed line are dropped.
void CliSession::PrintStatus(const UIUpdatesObject& update) {
    std::string text;
    if (update.status) {
        text = *update.status;
        if (!text.empty() && text.back() == '-') text.pop_back();
    } else if (update.port) {
        text = "Trying " + *update.port;
        if (update.baud && *update.baud > 0) text += " at " + std::to_string(*update.baud) + " baud";
    }
    if (text.empty() || text == m_lastStatus) return;
    m_lastStatus = text;
    std::fprintf(stderr, "vlxctl: %s\n", text.c_str());
}

// The main thread blocks in m_ui.Run() until the worker calls Quit. result is captured by
// reference and read only after join.
int CliSession::RunOnWorker(const std::function<int()>& work) {
    int result = kExitFailure;
    std::thread worker([&] {
        result = work();
        m_ui.Quit();
    });
    m_ui.Run();
    worker.join();
    // Runs what the worker posted to the main loop around its Quit, so its last alerts and status
    // lines are not lost.
    m_ui.ProcessPending();
    return result;
}

std::string CliSession::Detect() {
    // --port wins over --address; with neither given the candidate is empty.
    const std::string candidate = !m_options.port.empty() ? m_options.port : m_options.address;
    std::string result;
    m_engine->DetectLensController(
        m_settings.GetBool(keys::kExtendedBaudRateSearch),
        [this](const UIUpdatesObject& update) { PrintStatus(update); }, candidate,
        [&](const std::string& text) { result = text; });
    // Let the main loop print the progress posted so far before the result.
    m_ui.RunOnMainAndWait([] {});
    return result;
}

bool CliSession::Connect() {
    const std::string result = Detect();
    std::fprintf(stderr, "vlxctl: %s\n", result.c_str());
    const bool found = Found(result);
    if (!found) out::Remember(NotFoundText(result));
    return found;
}

// Only the 5-character "None-" prefix is cut, so the reason carries its own separator: "None- on
// /dev/ttyS0" gives "No VLX Device Found on /dev/ttyS0." and "None-" alone gives "No VLX Device
// Found.". Any other text is returned as it is.
std::string CliSession::NotFoundText(const std::string& result) {
    if (result == "Legacy only")
        return "No Supported Devices Found: only legacy devices were found; this program only supports V4 or later "
               "lens controllers";
    // "None-REASON", as the main window's status line shows it.
    if (result.rfind("None-", 0) == 0) return "No VLX Device Found" + result.substr(5) + ".";
    return result;
}

// Empty text, a "None-" prefix and "Legacy only" mean not found; any other text counts as found.
bool CliSession::Found(const std::string& result) {
    return !result.empty() && result.rfind("None-", 0) != 0 && result != "Legacy only";
}

bool CliSession::LinkLost(SerialComms& engine, std::int32_t errorsBefore) {
    // errorsBefore is the error count taken before the exchange, so any increase means reads
    // failed during it.
    return engine.LinkGone() || engine.SerialPortErrors() > errorsBefore;
}

// The flag is set first, so a wait woken by the post below already sees it. The target is read
// under m_cancelLock because SetCancelTarget may change it from another thread.
void CliSession::Cancel() {
    m_cancelled = true;
    if (m_engine) m_engine->requestCancelDetection();
    {
        std::lock_guard<std::mutex> lock(m_cancelLock);
        if (m_cancelTarget) m_cancelTarget->requestCancelDetection();
    }
    // A wait on the main loop checks the flag after each piece of work.
    m_ui.PostToMain([] {});
}

// Takes the same lock as Cancel, so once this returns, a removed target is no longer used by
// Cancel.
void CliSession::SetCancelTarget(SerialComms* engine) {
    std::lock_guard<std::mutex> lock(m_cancelLock);
    m_cancelTarget = engine;
}

}  // namespace vlx::cli
