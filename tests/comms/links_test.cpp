// Serial links on real pseudo-terminals, address classification and the
// link-quality scale.
#include "comms/SerialComms.h"
#include "support/PtyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <termios.h>

namespace vlx {
namespace {

TEST(Links, NetworkAddressesAndDevicePaths) {
    struct Case {
        std::string text;
        bool network;
    };
    // Empty text and absolute /dev paths are local; a host name or host:port is a network address,
    // and so is a path without the leading slash.
    for (const Case& c : std::vector<Case>{{"", false},
                                           {"/dev/ttyUSB0", false},
                                           {"/dev/serial/by-id/usb-Vorlix-if00", false},
                                           {"controller.local", true},
                                           {"192.168.0.20:2000", true},
                                           {"dev/ttyUSB0", true}})
        EXPECT_EQ(SerialComms::looksLikeANetworkAddress(c.text), c.network) << c.text;
    test::PtyPeer peer;
    // The pseudo-terminal gives a real character device; a missing path, a directory and a bare
    // name are all refused.
    EXPECT_TRUE(SerialComms::IsCharacterDevicePath(peer.TerminalPath()));
    EXPECT_FALSE(SerialComms::IsCharacterDevicePath("/dev/no-such-device"));
    EXPECT_FALSE(SerialComms::IsCharacterDevicePath("/tmp"));
    EXPECT_FALSE(SerialComms::IsCharacterDevicePath("localhost"));
}

TEST(Links, LinkQualityFollowsTheSignalStrength) {
    // Signals of -70 and stronger give 100, then the quality falls in steps of 20 down to 20 at
    // -110, and -111 gives 0; 127 gives -99999, the same value delivered below when no device is
    // present.
    const std::vector<std::pair<int, int>> cases = {{-60, 100}, {-70, 100}, {-75, 80}, {-85, 60},    {-95, 40},
                                                    {-105, 20}, {-110, 20}, {-111, 0}, {127, -99999}};
    for (auto [raw, quality] : cases) EXPECT_EQ(SerialComms::LinkQualityForSignal(raw), quality) << raw;
    std::atomic<bool> connected{false};
    SerialComms comms(connected);
    int delivered = 0;
    // The callback has already run when StartLinkQualityRead returns, since delivered is checked
    // right after.
    comms.StartLinkQualityRead([&](int value) { delivered = value; });
    EXPECT_EQ(delivered, -99999);  // no Bluetooth device
}

TEST(Links, SerialPortListHoldsNoPseudoTerminalsAndIsSorted) {
    test::PtyPeer peer;
    const auto ports = SerialComms::GetSerialPorts();
    // The pseudo-terminal is a character device yet must not be listed; the rest must be /dev
    // paths sorted without regard to case.
    EXPECT_EQ(std::count(ports.begin(), ports.end(), peer.TerminalPath()), 0);
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }));
    for (const std::string& port : ports) EXPECT_EQ(port.rfind("/dev/", 0), 0u) << port;
}

class SerialOpen : public ::testing::Test {
protected:
    std::atomic<bool> connected{false};
    SerialComms comms{connected};
    test::PtyPeer peer;
};

TEST_F(SerialOpen, MissingDeviceGivesTheNegatedErrorAndLeavesTheRecordClosed) {
    // Failures come back as negated errno values: a missing path gives -ENOENT, and /dev/null,
    // which opens but is not a terminal, gives -ENOTTY. The port record stays closed with kNoLink
    // either way.
    EXPECT_EQ(comms.OpenSerialPort("/dev/no-such-serial-port", 115200, 0, 0), -ENOENT);
    EXPECT_FALSE(comms.Port().isOpen);
    EXPECT_EQ(comms.Port().fileDescriptor.load(), kNoLink);
    EXPECT_EQ(comms.OpenSerialPort("/dev/null", 115200, 0, 0), -ENOTTY);
    EXPECT_FALSE(comms.Port().isOpen);
}

TEST_F(SerialOpen, OpensRawAtTheSpeedAndChangesSpeed) {
    const int fd = comms.OpenSerialPort(peer.TerminalPath(), 115200, 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(comms.Port().isOpen);
    EXPECT_EQ(comms.Port().PortName(), peer.TerminalPath());
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
    // The port is opened raw: no canonical input or echo, 8 data bits, no parity.
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & PARENB, 0u);
    // ChangeBaud acts on the open descriptor; the input speed is read back to confirm it.
    comms.ChangeBaud(fd, 9600);
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B9600));
    comms.closeSerialPort(fd);
    EXPECT_FALSE(comms.Port().isOpen);
    EXPECT_EQ(comms.Port().fileDescriptor.load(), kNoLink);
}

TEST_F(SerialOpen, ReOpenKeepsUnreadBytes) {
    const int fd = comms.OpenSerialPort(peer.TerminalPath(), 115200, 0, 0);
    ASSERT_GE(fd, 0);
    // Puts a line into the receive ring by the Bluetooth data path, since the pty itself received
    // nothing.
    comms.rfcommChannelData(nullptr, reinterpret_cast<const std::uint8_t*>("OK\r\n"), 4);
    const int again = comms.ReOpenSerialPort(peer.TerminalPath(), 115200, 0, 0);
    ASSERT_GE(again, 0);
    // Reopening the same device leaves the ring as it was, so the line can still be read.
    EXPECT_EQ(comms.Port().BytesToRead(), 4u);
    EXPECT_EQ(comms.newReadLine(), "OK");
    comms.closeSerialPort(comms.Port().fileDescriptor);
}

TEST(Links, ClosingNoLinkOnlyResetsTheRecord) {
    std::atomic<bool> connected{false};
    SerialComms comms(connected);
    comms.Port().setPendingString("Login:");
    // Closing with no link open still clears the pending text and leaves the descriptor at
    // kNoLink.
    comms.closeSerialPort(kNoLink);
    EXPECT_EQ(comms.Port().pendingString(), "");
    EXPECT_EQ(comms.Port().fileDescriptor.load(), kNoLink);
}

TEST(Links, PermissionErrorSaysHowToFixIt) {
    // The message is "Error #" with the errno number and its system text; only the permission
    // error (13) adds advice naming usermod, while ENOENT gets the bare text.
    const std::string text = SerialComms::SerialOpenErrorText("/dev/ttyUSB0", EACCES);
    EXPECT_EQ(text.rfind("Error #13 Permission denied", 0), 0u);
    EXPECT_NE(text.find("usermod -aG"), std::string::npos);
    EXPECT_EQ(SerialComms::SerialOpenErrorText("/dev/ttyUSB0", ENOENT), "Error #2 No such file or directory");
}

}  // namespace
}  // namespace vlx
