// An engine connected to a PtyPeer, with a headless main loop that delivers
// unsolicited lines to `delivered`.
#pragma once

#include "comms/SerialComms.h"
#include "support/PtyPeer.h"
#include "util/HeadlessUI.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vlx::test {

class EngineFixture : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override { InstallUIServices(&ui); }
    void TearDown() override {
        peer.StopResponding();
        comms.reset();
        InstallUIServices(nullptr);
    }

    // Attaches the terminal side and starts the receive threads.
    void Open(bool network = false) {
        comms->AttachOpenDescriptor(peer.TakeHostDescriptor(), peer.TerminalPath(), network);
        comms->EnableReceiver([this](const std::string& line) { delivered.push_back(line); });
        comms->enableSpontaneousResponses();
    }

    static long long MsSince(Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    HeadlessUI ui;
    PtyPeer peer;
    std::atomic<bool> connected{false};
    std::unique_ptr<SerialComms> comms = std::make_unique<SerialComms>(connected);
    std::vector<std::string> delivered;
};

}  // namespace vlx::test
