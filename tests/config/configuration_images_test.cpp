/*
 * Checks the byte-level helpers behind device configuration. These cover fixed-width little-endian
 * fields in a settings image, and flag bits and the console store type packed into the flags
 * field. They also cover hex replies loaded into an image and its copies, dotted-quad addresses,
 * console bits, capability words, and the write-through that sends changed bytes to a device. Each
 * test builds its own images, so no state passes between tests. The write-through test drives
 * ResolveAndSendUpdates with a lambda that records each request and answers for the device, then
 * inspects what was sent and what the last image kept.
 */
#include "config/ConfigurationImages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vlx {
namespace {

// Each case starts from an image filled with 0xA5, so any byte the setter touches by mistake
// stands out. The field's own bytes must hold the value low byte first, and the bytes just before
// and just after it must still read 0xA5. The check of offset - 1 needs every listed field to
// start above offset 0.
TEST(SettingsImageTest, FieldsAreLittleEndianAtTheirOffsetsAndKeepTheirNeighbours) {
    struct Case {
        SettingsField field;
        std::int64_t value;
    };
    const Case cases[] = {
        {nvm::autodetect_delay, 0x1234},
        {nvm::flags, 0x89ABCDEF},
        {nvm::aperture_step_size, -3},
        {nvm::lens_fast_query_time, 65535},
        {nvm::telnet_port, 2323},
        {nvm::local_address, 0x140101C0},
        {nvm::bootApplicationIndex, 255},
        {nvm::focus_motor_step_move, 0x0102},
        {nvm::failed_logins_before_block, 9},
        {nvm::aperture_step_size_table, 0xFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.offset);
        SettingsImage image;
        image.fill(0xA5);
        SetFieldValue(image, c.field, c.value);
        EXPECT_EQ(FieldValue(image, c.field), c.value);
        // Casting to unsigned keeps the two's-complement bytes of a negative value, so -3 gives
        // 0xFD as its lowest byte and 0xFF above it.
        const auto raw = static_cast<std::uint64_t>(c.value);
        for (std::size_t i = 0; i < c.field.width; ++i)
            EXPECT_EQ(image[c.field.offset + i], (raw >> (8 * i)) & 0xFF) << "byte " << i;
        EXPECT_EQ(image[c.field.offset - 1], 0xA5);
        EXPECT_EQ(image[c.field.offset + c.field.width], 0xA5);
    }
    // The signed aperture step reads 0xFD as -3; unsigned fields never go negative.
    SettingsImage image{};
    // As the two reads below require, byte 14 is the whole aperture field and bytes 15-16 are the
    // lens fast query time, so 0xFF 0xFF reads as 65535 there.
    image[14] = 0xFD;
    image[15] = 0xFF;
    image[16] = 0xFF;
    EXPECT_EQ(FieldValue(image, nvm::aperture_step_size), -3);
    EXPECT_EQ(FieldValue(image, nvm::lens_fast_query_time), 65535);
}

// The flags field starts at byte 10, so index 12 holds bits 16-23. SetFlag and SetConsoleStoreType
// must mask in only their own bits, so the top byte preset to 0xFF has to survive every call.
TEST(SettingsImageTest, FlagsAndStoreTypeChangeOnlyTheirOwnBits) {
    SettingsImage image{};
    SetFieldValue(image, nvm::flags, 0xFF000000u);
    SetFlag(image, nvm::TCPIP_enable, true);
    SetFlag(image, nvm::allow_multiple_logins, true);
    EXPECT_EQ(FieldValue(image, nvm::flags), 0xFF000000u | (1u << 11) | (1u << 21));
    EXPECT_TRUE(FlagIsSet(image, nvm::TCPIP_enable));
    EXPECT_FALSE(FlagIsSet(image, nvm::DHCP_enable));

    SetConsoleStoreType(image, nvm::ConsoleStoreType::byIpAddress);
    EXPECT_EQ(ConsoleStoreTypeOf(image), nvm::ConsoleStoreType::byIpAddress);
    EXPECT_EQ(image[10 + 2], 0x20 | 0x80);  // bit 21 kept, bits 22-23 = 2
    // After byMacAddress the final flags show only bit 22 of the store-type pair, so that type is
    // stored as 1 in bits 22-23.
    SetConsoleStoreType(image, nvm::ConsoleStoreType::byMacAddress);
    EXPECT_EQ(ConsoleStoreTypeOf(image), nvm::ConsoleStoreType::byMacAddress);
    // Clearing TCPIP_enable removes bit 11 alone: the expected value keeps bit 21, the top byte
    // and the store type.
    SetFlag(image, nvm::TCPIP_enable, false);
    EXPECT_EQ(FieldValue(image, nvm::flags), 0xFF000000u | (1u << 21) | (1u << 22));
}

// The reads are judged by the first byte loaded: "00ff" puts 0x00 there and still counts as
// unread, while "01" puts 0x01 there and counts as read.
TEST(SettingsImageTest, AnImageWithVersionZeroWasNotRead) {
    SettingsImages images;
    EXPECT_FALSE(ImageWasRead(images.original));
    images.LoadFromReply("00ff");
    EXPECT_FALSE(ImageWasRead(images.original));
    images.LoadFromReply("01");
    EXPECT_TRUE(ImageWasRead(images.original));
}

TEST(SettingsImageTest, RepliesFillTheImageAndEveryCopy) {
    // 112 characters fill the 56-byte record and leave the rest 0.
    std::string record;
    // Byte i + 1 is written as two hex characters, giving "01" through "38" for the 56 bytes.
    for (int i = 0; i < 56; ++i) record += HexTextOfBytes(std::array<std::uint8_t, 1>{std::uint8_t(i + 1)}.data(), 1);
    ASSERT_EQ(record.size(), 112u);
    SettingsImages images;
    // LoadFromReply returns how many bytes it stored; every byte past the reply stays 0.
    EXPECT_EQ(images.LoadFromReply(record), 56u);
    EXPECT_EQ(images.original[0], 1);
    EXPECT_EQ(images.original[55], 56);
    EXPECT_EQ(images.original[56], 0);
    // Loading copies the same bytes into each of the four other images, so nothing differs right
    // after a read.
    for (const SettingsImage* copy : {&images.working, &images.legacy, &images.network, &images.last})
        EXPECT_EQ(*copy, images.original);
    // Platform(true) selects the legacy copy and Platform(false) the working copy.
    EXPECT_EQ(&images.Platform(true), &images.legacy);
    EXPECT_EQ(&images.Platform(false), &images.working);

    // More than 512 characters fill exactly 256 bytes; the rest is ignored.
    SettingsImages full;
    // The 600 'e' characters make 300 "ee" pairs of 0xEE each; loading stops at the image's 256
    // bytes.
    EXPECT_EQ(full.LoadFromReply(std::string(600, 'e')), 256u);
    EXPECT_EQ(full.original[255], 0xEE);

    // Characters that are not hexadecimal digits count 0 but keep their place.
    EXPECT_EQ(BytesFromHexReply("1g2F3", 10), (std::vector<std::uint8_t>{0x10, 0x2F}));
    // In the call above, "1g" gives 0x10 because g counts as 0, "2F" gives 0x2F, and the lone
    // trailing "3" makes no byte, so the limit of 10 is never reached. Here, a limit of 2 drops
    // the third pair.
    EXPECT_EQ(BytesFromHexReply("A0B1C2", 2), (std::vector<std::uint8_t>{0xA0, 0xB1}));
}

TEST(SettingsImageTest, AddressesKeepTheFirstOctetInTheLowestByte) {
    const std::uint32_t address = ParseDottedQuad("192.168.1.20");
    EXPECT_EQ(address, 192u | 168u << 8 | 1u << 16 | 20u << 24);
    EXPECT_EQ(FormatIPv4(address), "192.168.1.20");
    EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
    EXPECT_EQ(FormatIPv4(0xFFFFFFFF), "255.255.255.255");

    const std::map<std::string, std::uint32_t> cases = {
        {"", 0},
        {"10.0.0", 0},                // fewer than four parts: no address
        {"10.0.0.1.99", 0x0100000A},  // parts after the fourth are ignored
        {"10.0.0.x", 0x0000000A},     // a part without digits is 0
        {"256.1.1.1", 0x01010100},    // each part is one byte
        {" 8. 8 .4.4", 0x04040808},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseDottedQuad(text), expected) << '"' << text << '"';
}

TEST(ConsoleImageTest, ImageIndexesMapToDeviceConsoles) {
    // These are the console numbers carried by device commands; the configure-device tests see 254
    // in the template's sdr command.
    EXPECT_EQ(DeviceConsoleForImageIndex(console::kDefaultTemplate), 254);
    EXPECT_EQ(DeviceConsoleForImageIndex(console::kUsb), 0);
    EXPECT_EQ(DeviceConsoleForImageIndex(console::kSerial), 1);
    EXPECT_EQ(DeviceConsoleForImageIndex(console::kFirstOther + console::kOtherCount - 1), 11);

    std::uint8_t byte = 0;
    // Setting echoChars and uninitialized gives 0x84, so echoChars is bit 0x04 and uninitialized
    // is bit 0x80; clearing echoChars then leaves 0x80.
    byte = WithConsoleBit(byte, console::echoChars, true);
    byte = WithConsoleBit(byte, console::uninitialized, true);
    EXPECT_EQ(byte, 0x84);
    EXPECT_TRUE(ConsoleBitIsSet(byte, console::uninitialized));
    EXPECT_FALSE(ConsoleBitIsSet(byte, console::verboseMode));
    EXPECT_EQ(WithConsoleBit(byte, console::echoChars, false), 0x80);
}

TEST(CapabilitiesTest, WordsAreReadFromTheEndOfTheReply) {
    // Eight digits per word are taken from the end of the 24: 2030001B becomes words[0], 04A00090
    // words[1] and 00000003 words[2].
    const Capabilities caps = ParseCapabilityReply("cap:0000000304A000902030001B");
    EXPECT_EQ(caps.words[0], 0x2030001Bu);
    EXPECT_EQ(caps.words[1], 0x04A00090u);
    EXPECT_EQ(caps.words[2], 0x00000003u);
    EXPECT_EQ(caps.SerialConsoleCount(), 3);
    EXPECT_TRUE(caps.HasUsbConsole());
    EXPECT_EQ(caps.LoginSlotCount(), 3);
    EXPECT_TRUE(caps.HasNetworkInterface());
    EXPECT_TRUE(caps.CanSwitchIcmp());
    EXPECT_TRUE(caps.HasDhcp());
    EXPECT_TRUE(caps.HasHttpServer());
    EXPECT_TRUE(caps.HasTelnetServer());
    EXPECT_TRUE(caps.HasSshServer());

    // Longer replies: only the last 24 digits count; text after a blank is not read.
    EXPECT_EQ(ParseCapabilityReply("cap:FFFFFFFF0000000304A000902030001B extra").words, caps.words);
    // Twenty-three digits or fewer, or no "cap:", leave every word 0.
    EXPECT_EQ(ParseCapabilityReply("cap:00000304A000902030001B"), Capabilities{});
    EXPECT_EQ(ParseCapabilityReply("0000000304A000902030001B"), Capabilities{});
    EXPECT_EQ(ParseCapabilityReply(""), Capabilities{});
    // A character that is not a digit counts 0 and still shifts the value.
    const std::string sixteenZeros(16, '0');
    // With sixteen zeros ahead, the last eight characters form words[0]. "000001z0" reads as
    // 0x00000100 because z counts as 0 yet keeps its digit place, and "0000001z" reads as 0x10.
    EXPECT_EQ(ParseCapabilityReply("cap:" + sixteenZeros + "000001z0").words[0], 0x100u);
    EXPECT_EQ(ParseCapabilityReply("cap:" + sixteenZeros + "0000001z").words[0], 0x10u);
}

TEST(CapabilitiesTest, ALegacyUnitHasFourSerialConsolesAndUsbOnly) {
    // The legacy reply is all zeros but a final C, so words[0] is 12 and the other words are 0.
    // That value alone yields four serial consoles and USB, with no login slots and no network
    // interface.
    EXPECT_EQ(LegacyCapabilityReply(), "cap:" + std::string(23, '0') + "C");
    const Capabilities caps = ParseCapabilityReply(LegacyCapabilityReply());
    EXPECT_EQ(caps.words, (std::array<std::uint32_t, 3>{12, 0, 0}));
    EXPECT_EQ(caps.SerialConsoleCount(), 4);
    EXPECT_TRUE(caps.HasUsbConsole());
    EXPECT_EQ(caps.LoginSlotCount(), 0);
    EXPECT_FALSE(caps.HasNetworkInterface());
    EXPECT_FALSE(caps.HasServerNeedingRestart());
}

TEST(WriteThroughTest, OnlyBytesTheDeviceConfirmsReachTheLastImage) {
    // Bytes 01 to 05 fill original and last. The edits go into working only, including byte 200,
    // which lies past the 56-byte record but inside the image.
    SettingsImages images;
    images.LoadFromReply("0102030405");
    images.working[2] = 0x33;
    images.working[4] = 0x55;
    images.working[200] = 0x01;
    std::vector<std::pair<std::size_t, std::uint8_t>> sent;
    // The lambda records every send and refuses index 4 with an ERR reply; any other index is
    // answered DONE.
    auto device = [&](std::size_t index, std::uint8_t value) -> std::string {
        sent.emplace_back(index, value);
        return index == 4 ? "ERR:5" : "DONE";
    };
    // Each byte where working and last differ is sent in index order. The return counts the
    // confirmed ones (2 and 200), and last takes only those values.
    EXPECT_EQ(ResolveAndSendUpdates(images.working.data(), images.last.data(), kSettingsImageSize, device), 2u);
    EXPECT_EQ(sent, (std::vector<std::pair<std::size_t, std::uint8_t>>{{2, 0x33}, {4, 0x55}, {200, 0x01}}));
    EXPECT_EQ(images.last[2], 0x33);
    EXPECT_EQ(images.last[4], 0x05);  // refused: tried again next time
    EXPECT_EQ(images.last[200], 0x01);

    sent.clear();
    // Only the refused byte still differs, so it alone is sent again; it is refused again, so the
    // count is 0.
    EXPECT_EQ(ResolveAndSendUpdates(images.working.data(), images.last.data(), kSettingsImageSize, device), 0u);
    EXPECT_EQ(sent, (std::vector<std::pair<std::size_t, std::uint8_t>>{{4, 0x55}}));
    // BytesDiffer covers the 56-byte record, so bytes 2 and 4 make the images differ and byte 200
    // plays no part.
    EXPECT_TRUE(BytesDiffer(images.original.data(), images.working.data(), kSettingsRecordSize));
    images.working = images.original;
    EXPECT_FALSE(BytesDiffer(images.original.data(), images.working.data(), kSettingsRecordSize));
}

}  // namespace
}  // namespace vlx
