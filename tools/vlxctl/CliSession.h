// One vlxctl run: a headless main loop, the settings, the engine, and the
// device operations run on a worker thread while the main loop serves them.
#pragma once

#include "CliOptions.h"
#include "comms/SerialComms.h"
#include "util/HeadlessUI.h"
#include "util/FileSettingsStore.h"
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
    FileSettingsStore m_stored;
    CommandLineSettings m_settings{m_stored};
    std::atomic<bool> m_connected{false};
    std::unique_ptr<SerialComms> m_engine;
    std::string m_lastStatus;
};

}  // namespace vlx::cli
