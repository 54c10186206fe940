// One vlxctl run: a headless main loop and the settings. The device commands
// (detect, info, send, upload) use their own engine on a worker thread while
// the main loop serves alerts, logins and status lines; the lens commands run
// a device session on the main loop itself (LensSession).
#pragma once

#include "CliOptions.h"
#include "comms/SerialComms.h"
#include "util/HeadlessUI.h"
#include "util/FileSettingsStore.h"
#include "util/SettingsStore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vlx::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoDevice = 3;
inline constexpr int kExitUploadFailed = 4;
inline constexpr int kExitNewerAvailable = 5;
inline constexpr int kExitServerProblem = 6;

// Asks on the controlling terminal (/dev/tty) and reads one line, without
// echo when secret; nothing when there is no terminal.
std::optional<std::string> AskTerminal(const std::string& prompt, bool secret);

// The user's stored settings with this run's command-line options on top;
// the options are never written back.
class CommandLineSettings : public SettingsStore {
public:
    explicit CommandLineSettings(SettingsStore& stored) : m_stored(stored) {}
    std::optional<SettingValue> Get(const std::string& key) const override {
        if (auto value = m_options.Get(key)) return value;
        return m_stored.Get(key);
    }
    void Set(const std::string& key, SettingValue value) override { m_stored.Set(key, std::move(value)); }
    void Remove(const std::string& key) override { m_stored.Remove(key); }
    void RegisterDefaults(const std::map<std::string, SettingValue>& defaults) override {
        m_stored.RegisterDefaults(defaults);
    }
    void Override(const std::string& key, SettingValue value) { m_options.Set(key, std::move(value)); }

private:
    SettingsStore& m_stored;
    MemorySettingsStore m_options;
};

class CliSession {
public:
    explicit CliSession(const CliOptions& options);
    ~CliSession();

    // Runs work on a worker thread while the main loop serves alerts, logins
    // and status updates; returns work's result.
    int RunOnWorker(const std::function<int()>& work);

    // Searches like the find-device button, or at --port / --address.
    // Returns the search's result text.
    std::string Detect();
    static bool Found(const std::string& result);
    // What a search that found nothing says, from its result text.
    static std::string NotFoundText(const std::string& result);
    // Detect, with its result written to stderr; true when a controller was
    // found. From the worker.
    bool Connect();
    // The link to the controller has failed: closed, marked lost, its peer
    // gone, or reads failing since errorsBefore read errors had been counted
    // (SerialComms::SerialPortErrors, taken before the exchange).
    static bool LinkLost(SerialComms& engine, std::int32_t errorsBefore);

    // The engine of the device commands (none for the lens commands).
    SerialComms& Engine() { return *m_engine; }
    // From the worker: waits until the main loop has run what was posted.
    void FlushMain() {
        m_ui.RunOnMainAndWait([] {});
    }
    // Cancels a running search (Ctrl-C) and wakes the main loop; from any thread.
    void Cancel();
    bool Cancelled() const { return m_cancelled; }
    // The engine whose search Cancel stops besides the own one (a lens
    // session's); nullptr removes it.
    void SetCancelTarget(SerialComms* engine);

    HeadlessUI& UI() { return m_ui; }
    // Why the last change of a setting did not reach the settings file;
    // empty when it did (every failure is also printed when it happens).
    std::string SettingsWriteError() const { return m_stored.LastError(); }
    // Writes a search or session status line to stderr (repeats are left out).
    void PrintStatus(const UIUpdatesObject& update);
    // The last status line printed.
    const std::string& LastStatus() const { return m_lastStatus; }
    // Every alert is printed; answer picks the button (the first without one).
    // Main thread.
    void SetAlertAnswer(std::function<int(const AlertRequest&)> answer) { m_alertAnswer = std::move(answer); }
    // Gets the lines the engine hands to its line handler (the controller's
    // unsolicited lines, once spontaneous responses are enabled); none by
    // default. Runs on the main thread; set it there before RunOnWorker.
    void SetLineHandler(std::function<void(const std::string&)> handler) { m_lineHandler = std::move(handler); }

private:
    LoginAnswer AnswerLogin(const LoginRequest& request);
    // The question about a controller's certificate not seen before.
    int AnswerTrust();

    CliOptions m_options;
    HeadlessUI m_ui;
    FileSettingsStore m_stored;
    CommandLineSettings m_settings{m_stored};
    std::atomic<bool> m_connected{false};
    std::unique_ptr<SerialComms> m_engine;
    std::string m_lastStatus;
    std::function<int(const AlertRequest&)> m_alertAnswer;
    std::function<void(const std::string&)> m_lineHandler;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_cancelLock;
    SerialComms* m_cancelTarget = nullptr;
};

}  // namespace vlx::cli
