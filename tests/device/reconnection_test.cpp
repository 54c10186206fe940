// Automatic reconnection against the simulator: its link is unplugged
// (SIGUSR1) and comes back, a pseudo-terminal under the same link name or the
// same TCP port; the session connects again to the same controller without
// moving the lens.
#include "SessionFixture.h"

#include "comms/KnownControllers.h"
#include "support/HttpsServer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace vlx::test {
namespace {

// Adds a simulator transcript to the fixture; TearDown deletes the file after the base teardown.
class Reconnection : public SessionFixture {
protected:
    void TearDown() override {
        SessionFixture::TearDown();
        if (!transcript.empty()) std::remove(transcript.c_str());
    }
    // What the simulator received after its link came back.
    std::string ReceivedAfterReplug() const {
        // Only lines after the first "-- link plugged in again" marker count. From each of them
        // that holds " << ", the text after those four characters is appended with no separator,
        // so searches can match across line ends.
        std::string received;
        bool after = false;
        std::istringstream lines(vlxsim::test::ReadFile(transcript));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("-- link plugged in again") != std::string::npos) after = true;
            const auto mark = line.find(" << ");
            if (after && mark != std::string::npos) received += line.substr(mark + 4);
        }
        return received;
    }
    // Having waiting over is not enough, because waiting also ends when the session gives up or is
    // cancelled. Reconnection also needs the session settled, with lens polling and settings
    // active.
    bool Reconnected() const {
        return !session->waitingToReconnect() && Settled() && session->lensPollEnabled() &&
               session->settingsActivated();
    }

    std::string transcript;
};

TEST_F(Reconnection, ASerialPortThatComesBackIsConnectedAgainWithoutMovingTheLens) {
    transcript = vlxsim::test::TempPath("reconnect-transcript.txt");
    // A transcript left from an earlier run is deleted so its lines cannot be read as this run's.
    std::remove(transcript.c_str());
    // The process id keeps the link name apart from other runs on the same machine.
    const std::string link = vlxsim::test::TempPath("reconnect-link-" + std::to_string(getpid()));
    sim = std::make_unique<vlxsim::test::SimProcess>(
        std::vector<std::string>{"--link", link, "--replug-gap", "7000", "--transcript", transcript});
    session = std::make_unique<VLXInterface>(view);
    session->SetAutomaticReconnection(true);
    session->FindDevice(link);
    ASSERT_TRUE(RunUntil([&] { return Settled() && session->lensPollEnabled() && session->settingsActivated(); }))
        << view.detectedUnit.text;
    // The test waits until the move to 6000 is confirmed and nothing is pending, so any movement
    // command found after the replug can only come from reconnecting.
    session->SetFocus(6000, true);
    ASSERT_TRUE(RunUntil([&] { return session->lastFocusValue() == 6000 && session->pendingExchanges() == 0; }));
    const std::string lens = session->currentLensName();

    sim->Replug();
    ASSERT_TRUE(RunUntil([&] { return session->waitingToReconnect(); }, 10s));
    EXPECT_FALSE(session->deviceConnected());
    // While waiting, the status line names the unit's serial number and the link it watches.
    EXPECT_EQ(view.detectedUnit.text, "Connection lost. Waiting for SN:VL5-20417 on " + link + "...");

    ASSERT_TRUE(RunUntil([&] { return Reconnected(); }, 20s)) << view.detectedUnit.text;
    const SessionState state = session->State();
    EXPECT_EQ(state.unit.serialNumber, "VL5-20417");
    EXPECT_EQ(state.unit.port, link);
    // The lens is identified again under the same list name it had before the link went.
    EXPECT_EQ(state.lens.listName, lens);
    EXPECT_EQ(view.detectedUnit.text, "Vorlix Lens Library v2.05.1");

    // Identified again, lens asked again, nothing that moves it.
    const std::string after = ReceivedAfterReplug();
    EXPECT_NE(after.find("sn 1"), std::string::npos) << after;
    EXPECT_NE(after.find("lp\\r"), std::string::npos) << after;
    // None of these command pieces may appear after the replug; "\\r" matches a carriage return in
    // the form the transcript writes it, as a backslash and r.
    for (const char* move : {"eh", "ma", "in\\r", "\\rla", "\\rds"})
        EXPECT_EQ(after.find(move), std::string::npos) << move << " in " << after;
}

// Off for now: on a loaded machine the reconnection sometimes takes longer
// than the test's time (attempts fail and the pauses grow); to be found out
// before it runs again.
TEST_F(Reconnection, ANetworkPeerThatComesBackIsConnectedAgainAndTheUserCanStopWaiting) {
    // Port 0 lets the simulator choose a free port, which TcpPort reports for the address below.
    sim = std::make_unique<vlxsim::test::SimProcess>(std::vector<std::string>{"--tcp", "0"});
    session = std::make_unique<VLXInterface>(view);
    session->SetAutomaticReconnection(true);
    const std::string address = "127.0.0.1:" + std::to_string(sim->TcpPort());
    session->FindDevice(address);
    ASSERT_TRUE(RunUntil([&] { return Settled() && session->lensPollEnabled() && session->settingsActivated(); }, 30s))
        << view.detectedUnit.text;

    sim->Replug();  // the connection closes; the simulator listens again
    ASSERT_TRUE(RunUntil([&] { return session->waitingToReconnect(); }, 10s));
    ASSERT_TRUE(RunUntil([&] { return Reconnected(); }, 30s)) << view.detectedUnit.text;
    EXPECT_EQ(session->State().unit.serialNumber, "VL5-20417");

    // Waiting ends when the user says so.
    sim->Replug();
    ASSERT_TRUE(RunUntil([&] { return session->waitingToReconnect(); }, 10s));
    // Cancelling ends the waiting; the three seconds that follow check that no late attempt
    // connects again.
    session->CancelReconnection();
    ui.RunFor(3s);
    EXPECT_FALSE(session->deviceConnected());
    EXPECT_FALSE(session->waitingToReconnect());
}

TEST_F(Reconnection, AControllerWhoseCertificateChangedIsNotAskedAboutAgainAndAgain) {
    // The config home points at a new folder so trust decisions are stored there; the password
    // file is what the simulator's login checks.
    const std::string folder = test::MakeTempFolder("vlx-reconnect-trust");
    std::optional<std::string> savedConfig;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfig = old;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const std::string passwordFile = folder + "/password";
    std::ofstream(passwordFile) << "s3cret\n";
    const test::TestCertificates& certificates = test::Certificates();
    const auto start = [&](const std::string& cert, const std::string& key, int port) {
        return std::make_unique<vlxsim::test::SimProcess>(
            std::vector<std::string>{"--tcp", std::to_string(port), "--tls", "--login", "admin", "--password-file",
                                     passwordFile, "--cert", cert, "--key", key});
    };
    sim = start(certificates.serverCert, certificates.serverKey, 0);
    const int port = sim->TcpPort();
    ui.SetLoginResponder([](const LoginRequest&) { return LoginAnswer{true, "admin", "s3cret"}; });
    // The second button trusts the simulator's first certificate.
    ui.ScriptAlertAnswer(kAlertSecondButton);  // trust the first certificate
    session = std::make_unique<VLXInterface>(view);
    session->SetAutomaticReconnection(true);
    session->FindDevice("127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(RunUntil([&] { return Settled() && session->lensPollEnabled() && session->settingsActivated(); }, 30s))
        << view.detectedUnit.text;

    // Another peer takes the address with another certificate.
    sim->Stop();
    ASSERT_TRUE(RunUntil([&] { return session->waitingToReconnect(); }, 10s));
    // The new peer reuses the old port with a certificate for another name.
    sim = start(certificates.otherNameCert, certificates.otherNameKey, port);
    // Counts every alert with the changed-controller title shown during the whole test.
    const auto changedAlerts = [&] {
        std::size_t n = 0;
        for (const AlertRequest& alert : ui.AlertsShown()) n += alert.title == kChangedControllerTitle;
        return n;
    };
    ASSERT_TRUE(RunUntil([&] { return changedAlerts() > 0; }, 30s));
    // Told once; the waiting ends instead of asking at every pause.
    ASSERT_TRUE(RunUntil([&] { return !session->waitingToReconnect(); }, 10s));
    // Four more seconds pass with the count checked again, to show the alert is not repeated at
    // later pauses.
    ui.RunFor(4s);
    EXPECT_EQ(changedAlerts(), 1u);
    EXPECT_FALSE(session->deviceConnected());
    EXPECT_FALSE(session->waitingToReconnect());

    // Restores or unsets the config variable as it was found, then deletes the folder.
    if (savedConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vlx::test
