// One vlxctl run: a headless main loop, the settings, the engine, and the
// device operations run on a worker thread while the main loop serves them.
#pragma once

#include "CliOptions.h"
#include "comms/SerialComms.h"
#include "util/HeadlessUI.h"
#include "util/SettingsStore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vlx::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoDevice = 3;
inline constexpr int kExitUploadFailed = 4;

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

    SerialComms& Engine() { return *m_engine; }
    // From the worker: waits until the main loop has run what was posted.
    void FlushMain() { m_ui.RunOnMainAndWait([] {}); }
    // Cancels a running search (Ctrl-C).
    void Cancel();

private:
    LoginAnswer AnswerLogin(const LoginRequest& request);
    void PrintStatus(const UIUpdatesObject& update);

    CliOptions m_options;
    HeadlessUI m_ui;
    MemorySettingsStore m_settings;
    std::atomic<bool> m_connected{false};
    std::unique_ptr<SerialComms> m_engine;
    std::string m_lastStatus;
};

}  // namespace vlx::cli
