// XMODEM uploads into the unit's bootloader, the legacy bootloader and the
// Tovaro, with the receiver's checks and the faults it can be told to make.
#include "support/SimHarness.h"
#include "util/Crc32.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vlxsim::test {
namespace {

// Bytes of every value, control bytes of the transfer included.
std::string Image(size_t size) {
    // Fills byte i with (i * 7 + i / 256) & 0xFF; because 7 is odd, every 256-byte run holds each
    // of the 256 values once. For example, i = 1 gives 7 and i = 256 gives 1.
    std::string image(size, '\0');
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return image;
}

std::string Padded(std::string image) {
    // Rounds the length up to whole 128-byte packets, filling with 0xFF. For example, 200 becomes
    // (200 + 127) / 128 * 128 = 256.
    image.resize((image.size() + 127) / 128 * 128, '\xFF');
    return image;
}

std::string UpdateCommand(const std::string& image, int kind = 0) {
    char command[80];
    // Builds "fupdate KIND SIZE CRC32\r" from the image's real size and checksum; the 80-byte
    // buffer leaves ample room for the three numbers.
    std::snprintf(command, sizeof command, "fupdate %d %zu %u\r", kind, image.size(), vlx::Crc32(image));
    return command;
}

TEST(Upload, FirmwareIsStoredByteExactWithPaddingAndStartsAsLibrary) {
    const std::string out = TempPath("image");
    // The simulator writes whatever image it receives to the --image-out path, which lets the test
    // compare the stored bytes.
    SimProcess sim({"--state", "no-library", "--image-out", out});
    auto client = OpenPty(sim.PtyPath());
    ASSERT_TRUE(client);
    const std::string image = Image(200);
    ASSERT_EQ(client->Ask(UpdateCommand(image)), "OK");
    // 200 bytes go out as two packets, the second part-filled.
    const XmodemResult result = SendXmodem(*client, image);
    EXPECT_TRUE(result.completed) << result.report;
    EXPECT_TRUE(result.naks.empty());
    const std::string stored = ReadFile(out);
    // Two whole packets are stored: 200 rounded up to 256, with 0xFF after the image.
    EXPECT_EQ(stored.size(), 256u);
    EXPECT_EQ(stored, Padded(image));
    // Back in line mode, and the bootloader now has a library to start.
    client->Clear();
    client->Write("\r\rbl\r");
    EXPECT_TRUE(client->WaitFor("Vorlix Lens\r\n>"));
    unlink(out.c_str());
}

// One fault the receiver is told to make. The arguments are simulator flags added after the
// bootloader state. corruptCrc swaps in a command with a wrong checksum. The last four fields are
// the expected XmodemResult.
struct FaultCase {
    const char* name;
    std::vector<std::string> arguments;
    bool corruptCrc;
    bool completed;
    bool cancelled;
    std::vector<int> naks;
    const char* report;
};

class UploadFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UploadFaults, ReceiverAnswersAsTold) {
    const FaultCase& c = GetParam();
    // Every case starts in the bootloader. The case's flags follow, so they can add to this state.
    std::vector<std::string> arguments = {"--state", "bootloader"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SimProcess sim(arguments);
    auto client = OpenPty(sim.PtyPath());
    ASSERT_TRUE(client);
    const std::string image = Image(300);
    std::string command = UpdateCommand(image);
    // The size stays 300, matching the image, so only the checksum is wrong.
    if (c.corruptCrc) command = "fupdate 0 300 12345\r";
    ASSERT_EQ(client->Ask(command), "OK");
    const XmodemResult result = SendXmodem(*client, image);
    EXPECT_EQ(result.completed, c.completed) << result.report;
    EXPECT_EQ(result.cancelled, c.cancelled);
    EXPECT_EQ(result.naks, c.naks);
    EXPECT_EQ(result.report, c.report);
    // Whatever happened, the unit is back in line mode.
    client->Drain(50ms);
    EXPECT_EQ(client->Ask("\rvs\r"), "s:VEv55");
}

// The lambda turns each case's name into the test's name suffix, so names must stay valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Faults, UploadFaults,
    ::testing::Values(FaultCase{"NakOnce", {"--nak-packets", "2,3"}, false, true, false, {2, 3}, ""},
                      FaultCase{"CancelAtSecond", {"--cancel-at", "2"}, false, false, true, {}, ""},
                      FaultCase{"ErrorWord", {"--upload-error", "Bad auth"}, false, false, false, {}, "Error:Bad auth"},
                      FaultCase{"ErrNumber", {"--upload-err", "21"}, false, false, false, {}, "ERR21"},
                      FaultCase{"WrongCrc", {}, true, false, false, {}, "Error:Bad image"}),
    [](const auto& param) { return std::string(param.param.name); });

// Builds a 132-byte checksum packet by hand: SOH, block number, its complement, 128 data bytes,
// and a sum byte. With all-zero data the right sum is 0.
TEST(Upload, ReceiverRefusesDamagedAndRepeatedPackets) {
    SimProcess sim({"--state", "bootloader"});
    auto client = OpenPty(sim.PtyPath());
    ASSERT_TRUE(client);
    ASSERT_EQ(client->Ask("fupdate 1 256 0\r"), "OK");
    // Waits for the receiver's NAK (0x15), which asks the sender to start.
    while (client->ReadByte(2s) != 0x15) {}
    std::string packet(132, '\0');
    packet[0] = 0x01;
    packet[1] = 1;
    // The complement of block 1 is 255 - 1 = 0xFE.
    packet[2] = static_cast<char>(0xFE);
    client->Write(packet.substr(0, 131) + '\x01');  // wrong checksum
    EXPECT_EQ(client->ReadByte(2s), 0x15);
    packet[2] = 0;  // wrong complement
    client->Write(packet);
    EXPECT_EQ(client->ReadByte(2s), 0x15);
    packet[2] = static_cast<char>(0xFE);
    client->Write(packet);
    // Only a packet with a right sum and complement is acknowledged with ACK (0x06).
    EXPECT_EQ(client->ReadByte(2s), 0x06);
    client->Write(packet);  // a repeat after a lost ACK is acknowledged again
    EXPECT_EQ(client->ReadByte(2s), 0x06);
    packet[1] = 3;  // block 2 is skipped
    // The complement of block 3 is 255 - 3 = 0xFC, so this packet is sound apart from its block
    // number.
    packet[2] = static_cast<char>(0xFC);
    client->Write(packet);
    // An out-of-order block ends the transfer with CAN (0x18) sent twice.
    EXPECT_EQ(client->ReadByte(2s), 0x18);
    EXPECT_EQ(client->ReadByte(2s), 0x18);
}

TEST(Upload, StartIsRefusedInTheWrongProgramOrWithTheWrongSerial) {
    SimProcess library({});
    auto client = OpenPty(library.PtyPath());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Ask("fupdate 0 200 1\r"), "ERR5") << "firmware goes in through the bootloader";
    EXPECT_EQ(client->Ask("fupdate 3 0 0\r"), "OK") << "a key file can go in at any time";

    SimProcess legacy({"--unit", "legacy", "--state", "bootloader"});
    auto legacyClient = OpenPty(legacy.PtyPath());
    ASSERT_TRUE(legacyClient);
    // A serial that is not the unit's is refused before any transfer starts.
    EXPECT_EQ(legacyClient->Ask("xmZR4-99999\r"), "ERR7");
    EXPECT_EQ(legacyClient->Ask("fupdate 0 200 1\r"), "?");
}

TEST(Upload, LegacyFirmwareThroughTheBootloader) {
    const std::string out = TempPath("legacy");
    SimProcess sim({"--unit", "legacy", "--state", "bootloader", "--image-out", out});
    auto client = OpenPty(sim.PtyPath());
    ASSERT_TRUE(client);
    const std::string serial = client->Ask("sn 1\r");
    ASSERT_EQ(client->Ask("xm" + serial + "\r"), "OK");
    // 16512 is exactly 129 packets of 128 bytes, so nothing is padded and the stored file must
    // equal the image.
    const std::string image = Image(16512);
    const XmodemResult result = SendXmodem(*client, image);
    EXPECT_TRUE(result.completed) << result.report;
    EXPECT_EQ(ReadFile(out), image);
    unlink(out.c_str());
}

TEST(Upload, TovaroApplicationThroughRouting) {
    const std::string out = TempPath("tovaro");
    SimProcess sim({"--tovaro-port", "0", "--tovaro-state", "bootloader", "--image-out", out});
    auto client = OpenPty(sim.PtyPath());
    ASSERT_TRUE(client);
    client->Write("\rrt0\r");
    client->Write("\r\r\rex\r");
    EXPECT_EQ(client->Ask("\r\rvs\r"), "s:TBv2.0");
    const std::string serial = client->Ask("sn 1\r");
    ASSERT_EQ(serial, "TV1-00417");
    EXPECT_EQ(client->Ask("xe99999\r"), "ERR7");
    // The command takes only the part of the serial after the dash: "TV1-00417" gives "00417".
    ASSERT_EQ(client->Ask("xe" + serial.substr(serial.find('-') + 1) + "\r"), "OK");
    // 123008 is exactly 961 packets, so the stored file is compared to the unpadded image.
    const std::string image = Image(123008);
    const XmodemResult result = SendXmodem(*client, image);
    EXPECT_TRUE(result.completed) << result.report;
    EXPECT_EQ(ReadFile(out), image);
    client->Write("\r\rbl\r");
    EXPECT_EQ(client->Ask("vs\r"), "s:TCv1.4");
    EXPECT_EQ(client->Ask("\rrouteesc,0\r"), "OK");
    unlink(out.c_str());
}

}  // namespace
}  // namespace vlxsim::test
