// A device session against vlx-sim on a pseudo-terminal: the headless main
// loop, in-memory settings with every default, the view-model and the
// session, with the search pointed at the simulator's terminal.
#pragma once

#include "device/VLXInterface.h"
#include "support/SimHarness.h"
#include "util/HeadlessUI.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace vlx::test {

using namespace std::chrono_literals;

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        InstallUIServices(&ui);
        settings.RegisterDefaults(ApplicationDefaults());
        InstallSettingsStore(&settings);
    }
    void TearDown() override {
        session.reset();
        sim.reset();
        InstallSettingsStore(nullptr);
        InstallUIServices(nullptr);
    }

    void StartSim(std::vector<std::string> arguments = {}) {
        sim = std::make_unique<vlxsim::test::SimProcess>(arguments);
        session = std::make_unique<VLXInterface>(view);
        const std::string path = sim->PtyPath();
        session->serialComms().SetPortLister([path] { return std::vector<std::string>{path}; });
    }

    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return ui.RunUntil(done, limit);
    }
    // The search, identification and lens detection have all finished.
    bool Settled() const {
        return session->deviceConnected() && !session->interfaceBusy() && !session->inFinalUnitDetection();
    }
    // Starts the simulator, searches, and waits for a polled lens (or, with
    // no lens attached, for the end of lens detection).
    void ConnectToLens(std::vector<std::string> arguments = {}, bool lensAttached = true) {
        StartSim(std::move(arguments));
        session->FindDevice();
        ASSERT_TRUE(RunUntil([&] {
            return Settled() && session->settingsActivated() && (session->lensPollEnabled() || !lensAttached);
        })) << "status: "
            << view.detectedUnit.text << " lens: " << view.lensStatus.text;
    }
    bool AlertShown(const std::string& title) const {
        for (const AlertRequest& alert : ui.AlertsShown())
            if (alert.title == title) return true;
        return false;
    }

    // Everything the simulator received, as its transcript escapes it, joined
    // across reads.
    static std::string ReceivedBySim(const std::string& transcriptPath) {
        std::string received;
        std::istringstream lines(vlxsim::test::ReadFile(transcriptPath));
        for (std::string line; std::getline(lines, line);) {
            const auto mark = line.find(" << ");
            if (mark != std::string::npos) received += line.substr(mark + 4);
        }
        return received;
    }

    HeadlessUI ui;
    MemorySettingsStore settings;
    MainWindowModel view;
    std::unique_ptr<vlxsim::test::SimProcess> sim;
    std::unique_ptr<VLXInterface> session;
};

}  // namespace vlx::test
