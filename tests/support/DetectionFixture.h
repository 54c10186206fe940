// An engine with settings, running device searches on a worker while the
// headless main loop serves their status updates, alerts and logins.
#pragma once

#include "support/EngineFixture.h"
#include "util/SettingsStore.h"

#include <future>
#include <thread>

namespace vlx::test {

// Adds a memory settings store, loaded with the communications defaults and installed process-wide
// for each test. It also enables the receiver with a callback that drops unsolicited lines.
class DetectionFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        settings.RegisterDefaults(CommunicationsDefaults());
        InstallSettingsStore(&settings);
        comms->EnableReceiver([](const std::string&) {});
    }
    void TearDown() override {
        EngineFixture::TearDown();
        // The store is removed only after the base teardown has destroyed the engine, so the
        // engine never outlives its settings.
        InstallSettingsStore(nullptr);
    }

    // Runs detection on a worker while this thread serves the main loop for up to 90 s. The
    // completion callback posts an empty task so RunUntil wakes and rechecks the future. After the
    // join, ProcessPending runs tasks still queued.
    std::string Detect(const std::string& candidate, bool extended = false) {
        std::promise<std::string> result;
        auto done = result.get_future();
        std::thread worker([&] {
            comms->DetectLensController(
                extended, [this](const UIUpdatesObject& update) { updates.push_back(update); }, candidate,
                [&](const std::string& text) {
                    result.set_value(text);
                    ui.PostToMain([] {});  // wake the main loop
                });
        });
        ui.RunUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    std::chrono::seconds(90));
        worker.join();
        ui.ProcessPending();
        return done.get();
    }
    // Collects, in arrival order, each update that carries a positive baud rate.
    std::vector<int> BaudsTried() const {
        std::vector<int> bauds;
        for (const auto& update : updates)
            if (update.baud && *update.baud > 0) bauds.push_back(*update.baud);
        return bauds;
    }
    bool SawStatus(const std::string& text) const {
        for (const auto& update : updates)
            if (update.status == text) return true;
        return false;
    }

    MemorySettingsStore settings;
    std::vector<UIUpdatesObject> updates;
};

}  // namespace vlx::test
