// Device search against devices on real pseudo-terminals.
#include "support/DetectionFixture.h"

#include <termios.h>
#include <thread>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class Detection : public test::DetectionFixture {};

// The peer answers every probe line with OK, so the search succeeds at the first speed it uses.
// The expected result joins the terminal path and that speed with a dash.
TEST_F(Detection, FindsADeviceOnAChosenTerminal) {
    peer.SetResponder(test::EchoOKResponder);
    EXPECT_EQ(Detect(peer.TerminalPath()), peer.TerminalPath() + "-115200");
    // Each probe command reaches the peer with a carriage return before and after it, in this
    // order: routeesc,0, then rm 0,1, then vs.
    EXPECT_EQ(peer.Received(), "\rrouteesc,0\r\rrm 0,1\r\rvs\r");
    EXPECT_TRUE(comms->Port().isOpen);
    EXPECT_EQ(comms->Port().BaudRate.load(), 115200);
    // Only 115200 appears among the tried speeds, because the device answered there and no other
    // speed was needed.
    EXPECT_EQ(BaudsTried(), std::vector<int>{115200});
    ASSERT_FALSE(updates.empty());
    // The first status update the fixture recorded names the chosen terminal as its port.
    EXPECT_EQ(updates.front().port, peer.TerminalPath());
}

TEST_F(Detection, ASecondSearchWhileOneRunsReturnsAtOnce) {
    // Every line except vs gets OK, so the first search never sees a sign-on and runs until it is
    // cancelled.
    peer.SetResponder([](const std::string& line) { return line == "vs" ? std::string() : std::string("OK\r\n"); });
    std::atomic<bool> secondCompleted{false};
    std::thread first(
        [&] { comms->DetectLensController(false, nullptr, peer.TerminalPath(), [](const std::string&) {}); });
    while (!comms->InDetectionRoutine()) std::this_thread::sleep_for(1ms);
    const auto start = Clock::now();
    comms->DetectLensController(false, nullptr, peer.TerminalPath(),
                                [&](const std::string&) { secondCompleted = true; });
    // The refused second search returns within 50 ms and never runs its completion handler.
    EXPECT_LT(MsSince(start), 50);
    EXPECT_FALSE(secondCompleted);
    // Cancelling ends the first search, so the join below returns.
    comms->requestCancelDetection();
    first.join();
}

TEST_F(Detection, DeviceThatAnswersOnlyTheFourthQueryIsFound) {
    auto queries = std::make_shared<std::atomic<int>>(0);
    // Only vs queries are counted. The first three get silence and the fourth gets a sign-on, so
    // the search must repeat vs at least four times without giving up.
    peer.SetResponder([queries](const std::string& line) {
        if (line != "vs") return std::string("OK\r\n");
        return ++*queries == 4 ? std::string("s:V1v2.05.1\r\n") : std::string();
    });
    // The result keeps 115200, so the repeated queries found the device without moving to another
    // speed.
    EXPECT_EQ(Detect(peer.TerminalPath()), peer.TerminalPath() + "-115200");
    EXPECT_EQ(queries->load(), 4);
}

TEST_F(Detection, LegacyOnlyDeviceIsReportedAndLeftClosed) {
    // A vs answer of "ZR-904 Lens Adapter", with "?" to everything else, is a device the search
    // reports but does not keep.
    peer.SetResponder([](const std::string& line) {
        return line == "vs" ? std::string("ZR-904 Lens Adapter\r\n") : std::string("?\r\n");
    });
    EXPECT_EQ(Detect(peer.TerminalPath()), "Legacy only");
    // After a legacy-only result the port is closed, not left open.
    EXPECT_FALSE(comms->Port().isOpen);
}

TEST_F(Detection, ExtendedSearchFindsADeviceAtASpeedOnlyItTries) {
    // Answers only while the line runs at 230400 baud.
    peer.SetResponder([&](const std::string& line) {
        // The check runs on the peer's thread and reads the line speed from the descriptor the
        // comms object holds. Any failure of tcgetattr counts as silence.
        termios terminal{};
        if (tcgetattr(comms->Port().fileDescriptor, &terminal) != 0) return std::string();
        if (cfgetospeed(&terminal) != B230400) return std::string();
        return test::EchoOKResponder(line);
    });
    // The second argument to Detect asks for the extended search, which finds the device at
    // 230400.
    EXPECT_EQ(Detect(peer.TerminalPath(), true), peer.TerminalPath() + "-230400");
    EXPECT_EQ(BaudsTried(), std::vector<int>{230400});
}

class PortScan : public Detection {
protected:
    // A second pseudo-terminal whose vs answer is the legacy sign-on while it answers other lines
    // with OK.
    test::PtyPeer legacy;
    void SetUp() override {
        Detection::SetUp();
        legacy.SetResponder([](const std::string& line) {
            return line == "vs" ? std::string("ZR-904 Lens Adapter\r\n") : std::string("OK\r\n");
        });
        peer.SetResponder(test::EchoOKResponder);
        // The lister puts the legacy port first, so a scan in lister order meets it before the
        // current device.
        comms->SetPortLister([this] { return Lines{legacy.TerminalPath(), peer.TerminalPath()}; });
    }
};

TEST_F(PortScan, LegacyOnTheFirstPortCurrentOnTheSecondNamesTheSecond) {
    EXPECT_EQ(Detect(""), peer.TerminalPath() + "-115200");
    // The legacy port was probed with vs, yet the search went on and chose the second port.
    EXPECT_TRUE(legacy.WaitForReceived("\rvs\r", 1s));
}

// The last port that worked is tried first; the others keep their order.
TEST_F(PortScan, TheMostRecentConnectionIsTriedFirst) {
    test::PtyPeer silent;  // an idle port that never answers
    comms->SetPortLister([&] { return Lines{silent.TerminalPath(), legacy.TerminalPath(), peer.TerminalPath()}; });
    // The recent list puts the current device first and the legacy port second, so the current
    // device is probed before the lister order is used.
    settings.Set(keys::kRecentConnections, Lines{peer.TerminalPath(), legacy.TerminalPath()});
    EXPECT_EQ(Detect(""), peer.TerminalPath() + "-115200");
    // The idle port saw nothing, so the search ended on the first recent port before reaching the
    // lister order.
    EXPECT_EQ(silent.Received(), "") << "found before the idle port was probed";
    EXPECT_EQ(legacy.Received(), "");

    // A recent connection that is no port of the list changes nothing.
    settings.Set(keys::kRecentConnections, Lines{"10.0.0.7:992"});
    // The recent entry is a network address that matches no listed port, so ports are probed in
    // plain lister order and the legacy port sees vs first.
    comms->SetPortLister([&] { return Lines{legacy.TerminalPath(), peer.TerminalPath()}; });
    EXPECT_EQ(Detect(""), peer.TerminalPath() + "-115200");
    EXPECT_TRUE(legacy.WaitForReceived("\rvs\r", 1s));
}

TEST_F(PortScan, ExcludedPortIsNeverOpened) {
    // The scan type true makes the excluded list a set of ports to skip. Only the legacy port is
    // left, so the result is "Legacy only".
    settings.Set(keys::kExcludedPorts, Lines{peer.TerminalPath()});
    settings.Set(keys::kPortScanType, true);
    EXPECT_EQ(Detect(""), "Legacy only");
    EXPECT_EQ(peer.Received(), "");
}

TEST_F(PortScan, OnlyListedPortIsScannedWhenTheListSaysSo) {
    settings.Set(keys::kExcludedPorts, Lines{peer.TerminalPath()});
    // The scan type false turns the same list into the only ports to scan. The listed peer is
    // found and the legacy port is never written to.
    settings.Set(keys::kPortScanType, false);
    EXPECT_EQ(Detect(""), peer.TerminalPath() + "-115200");
    EXPECT_EQ(legacy.Received(), "");
}

TEST_F(Detection, CancelBeforeTheSearchCancelsIt) {
    peer.SetResponder(test::EchoOKResponder);
    // A cancel requested with no search running is kept and ends the next search at once.
    comms->requestCancelDetection();
    EXPECT_EQ(Detect(peer.TerminalPath()), "None-. Canceled");
    // The flag was used up: the next search runs.
    EXPECT_EQ(Detect(peer.TerminalPath()), peer.TerminalPath() + "-115200");
}

TEST_F(Detection, CancelDuringTheProbeEndsTheSearch) {
    std::thread canceller([this] {
        std::this_thread::sleep_for(300ms);
        comms->requestCancelDetection();
    });
    const auto start = Clock::now();
    // No responder is set, so only the cancel raised after 300 ms can end this search.
    EXPECT_EQ(Detect(peer.TerminalPath()), "None-. Canceled");  // the peer never answers
    // Ending well under 3 s shows the cancel is taken during the probe, not after every speed has
    // timed out.
    EXPECT_LT(MsSince(start), 3000);
    canceller.join();
}

TEST_F(Detection, UnknownHostIsReportedInTheResult) {
    // A name that is not a terminal is treated as a network host. The .invalid domain never
    // resolves, so the result carries the unknown-address reason.
    EXPECT_EQ(Detect("no-such-host.invalid"), "None-. Could Not Connect. Unknown Address.");
    // The same reason is also passed to the status callback.
    EXPECT_TRUE(SawStatus("Could Not Connect. Unknown Address."));
}

TEST_F(Detection, DevicePathThatIsNoDeviceCountsAsANetworkName) {
    EXPECT_EQ(Detect("/dev/no-such-port"), "None-. Could Not Connect. Unknown Address.");
    ASSERT_FALSE(updates.empty());
    // A /dev path that does not exist is used as a host name, and the recorded port gets :992
    // appended.
    EXPECT_EQ(updates.front().port, std::string("/dev/no-such-port:992"));
}

}  // namespace
}  // namespace vlx

#include "support/FakeBluetooth.h"

namespace vlx {
namespace {

TEST_F(Detection, BluetoothPortOfAPairedDeviceIsFoundThroughItsChannel) {
    auto bluetooth = std::make_shared<test::FakeBluetooth>(test::EchoOKResponder);
    comms->SetBluetoothService(bluetooth);
    // The only listed port is an rfcomm device path, which routes the search through the Bluetooth
    // service instead of a terminal.
    comms->SetPortLister([] { return Lines{"/dev/rfcomm-VLXAdapter"}; });
    // A Bluetooth result marks the path with an asterisk and names the link instead of a speed.
    EXPECT_EQ(Detect(""), "/dev/rfcomm-VLXAdapter*-Bluetooth");
    // The descriptor holds the kBluetoothLink marker instead of a file descriptor.
    EXPECT_EQ(comms->Port().fileDescriptor.load(), kBluetoothLink);
    EXPECT_EQ(bluetooth->openedChannel, 3);
    ASSERT_TRUE(bluetooth->lastChannel);
    // The channel receives the same three probe commands that a serial port gets.
    EXPECT_EQ(bluetooth->lastChannel->Written(), "\rrouteesc,0\r\rrm 0,1\r\rvs\r");
    EXPECT_EQ(bluetooth->lastChannel->m_baud.load(), 115200);
    // Signal readings come from the connected device.
    int quality = 0;
    comms->StartLinkQualityRead([&](int value) { quality = value; });
    // The reading arrives before StartLinkQualityRead returns, with the value 80 taken from the
    // fake device.
    EXPECT_EQ(quality, 80);
    // The channel closing marks the link lost and tells the session.
    bool told = false;
    comms->SetPortDisconnectedObserver([&] { told = true; });
    // Calling the closed-channel handler directly plays the part of the link dropping.
    comms->rfcommChannelClosed(bluetooth->lastChannel.get());
    EXPECT_TRUE(comms->GetBluetoothPortNotConnected());
    // The observer is told through the UI loop, so the loop is run until the flag is set or 2 s
    // pass.
    EXPECT_TRUE(ui.RunUntil([&] { return told; }, 2s));
    // Closing with the marker value closes the Bluetooth channel instead of a file descriptor.
    comms->closeSerialPort(kBluetoothLink);
    EXPECT_TRUE(bluetooth->lastChannel->m_closed);
}

TEST_F(Detection, BluetoothChannelIsTriedThreeTimes) {
    auto bluetooth = std::make_shared<test::FakeBluetooth>(test::EchoOKResponder);
    // The first two channel opens fail, so only the third attempt connects.
    bluetooth->failOpens = 2;
    comms->SetBluetoothService(bluetooth);
    comms->SetPortLister([] { return Lines{"/dev/rfcomm-VLXAdapter"}; });
    const auto start = Clock::now();
    EXPECT_EQ(Detect(""), "/dev/rfcomm-VLXAdapter*-Bluetooth");
    EXPECT_GE(MsSince(start), 9500);  // two 5-second pauses for a fresh service query
}

}  // namespace
}  // namespace vlx
