// Configuration files: what is saved comes back, files for the other
// platform are told apart, and damaged files are refused as a whole.
#include "config/ConfigurationFile.h"

#include "util/Crc32.h"
#include "util/Deflate.h"
#include "util/KeyedArchive.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace vlx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills each byte with seed + 3·i, truncated to a byte, so seed 1 gives 1, 4, 7, … and 45 at index
// 100 (301 − 256). Byte 0 is then forced to 3 so the image is never all zeros: the damaged-files
// test shows an all-zero working image is refused as never read.
SettingsImage Image(std::uint8_t seed) {
    SettingsImage image{};
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(seed + i * 3);
    image[0] = 3;
    return image;
}

// Both images come from different seeds, so the round trip would show them swapped. The boot index
// 2 and the baud of 57600 are the values the tests check after decoding.
ConfigurationFile NewPlatformSample(std::string serial = "VLX-0042", bool locked = true) {
    ConsoleImage consoles{};
    consoles[0] = 0x06;
    consoles[12] = 0x80;
    return NewPlatformConfigurationFile(Capabilities{{0x20300009, 0x04E00090, 7}}, Image(1), consoles, Image(9), 2,
                                        57600, std::move(serial), locked);
}

// Each port field has a different pattern across the five ports, so a shifted or swapped field
// shows after the round trip. The serial number is empty and the file is unlocked.
ConfigurationFile LegacySample() {
    LegacyConfiguration record;
    record.portBaud = {9600, 19200, 38400, 57600, 115200};
    record.portNewLanguage = {1, 0, 1, 0, 1};
    record.portVerbose = {0, 1, 0, 1, 0};
    record.portFlag3 = {1, 1, 0, 0, 1};
    return LegacyConfigurationFile(record, Image(5), Capabilities{{12, 0, 0}}, "", false);
}

// The top byte is widened to 32 bits before the shift by 24, because a promoted int would overflow
// for bytes of 0x80 and up. For example, {0x80, 0x25, 0, 0} reads as 0x2580, which is 9600.
std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The inverse of LittleEndian32: it appends the low byte first.
void PutLittleEndian32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Opens a saved file to change its parts: the dictionary, the container
// and the two masks, which follow from the file's own check values.
struct OpenedFile {
    // The optional results are dereferenced unchecked, so this only opens files known to be good.
    // Each stored check value is a CRC-32 XOR a mask, so XORing the stored value with the
    // recomputed CRC recovers the mask. The outer value covers the compressed Settings2 data. The
    // inner one is the container's last four bytes and covers everything before them.
    explicit OpenedFile(const std::string& text) {
        dictionary = *ReadXmlPropertyList(text);
        const Bytes& packed = *dictionary.Find("Settings2")->As<PlistData>();
        outerMask =
            LittleEndian32(dictionary.Find("Settings8")->As<PlistData>()->data()) ^ Crc32(packed.data(), packed.size());
        container = *InflateRaw(packed);
        innerMask =
            LittleEndian32(container.data() + container.size() - 4) ^ Crc32(container.data(), container.size() - 4);
    }
    // Puts the container back, with consistent outer check values.
    std::string Text(const Bytes& newContainer) const {
        // It recompresses, seals the result with the recovered outer mask, and replaces only the
        // Settings2 and Settings8 entries. Every other key is kept as it was.
        const Bytes packed = DeflateRaw(newContainer);
        Bytes outer;
        PutLittleEndian32(outer, Crc32(packed.data(), packed.size()) ^ outerMask);
        PlistDictionary entries = *dictionary.As<PlistDictionary>();
        for (auto& [key, value] : entries) {
            if (key == "Settings2") value = packed;
            if (key == "Settings8") value = outer;
        }
        return *WriteXmlPropertyList(entries);
    }
    // A container of these chunks with a correct inner check value.
    Bytes Container(const std::vector<Bytes>& chunks) const {
        // The layout is an 8-byte little-endian table length, then the archived table of
        // cumulative end offsets, then the payload, then the inner check. Chunks of 12 and 256
        // bytes give ends of 12 and 268.
        Bytes payload;
        std::vector<ArchiveItem> ends;
        for (const Bytes& chunk : chunks) {
            payload.insert(payload.end(), chunk.begin(), chunk.end());
            ends.emplace_back(static_cast<std::int64_t>(payload.size()));
        }
        const Bytes table = ArchiveList(ends);
        Bytes out;
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(table.size()) >> (8 * i)));
        out.insert(out.end(), table.begin(), table.end());
        out.insert(out.end(), payload.begin(), payload.end());
        // The inner check covers the length, the table and the payload, but not itself.
        PutLittleEndian32(out, Crc32(out.data(), out.size()) ^ innerMask);
        return out;
    }

    // The parsed property list, which Text copies its entries from.
    PlistValue dictionary;
    // The inflated Settings2 data, including its trailing four-byte inner check.
    Bytes container;
    std::uint32_t outerMask = 0, innerMask = 0;
};

TEST(ConfigurationFileTest, NewPlatformFileComesBackWithEveryPart) {
    const ConfigurationFile saved = NewPlatformSample();
    const auto text = EncodeConfigurationFile(saved);
    ASSERT_TRUE(text.has_value());

    // The top-level keys are read directly: Settings5 holds the serial number, Settings4 the lock
    // flag, and Settings8 the four-byte outer check.
    const auto dictionary = ReadXmlPropertyList(*text);
    ASSERT_TRUE(dictionary.has_value());
    EXPECT_EQ(*dictionary->Find("Settings5")->As<std::string>(), "VLX-0042");
    EXPECT_EQ(*dictionary->Find("Settings4")->As<bool>(), true);
    EXPECT_EQ(dictionary->Find("Settings8")->As<PlistData>()->size(), 4u);

    const DecodedConfigurationFile read = DecodeConfigurationFile(*text, false);
    ASSERT_EQ(read.status, ConfigurationFileStatus::Ok);
    EXPECT_TRUE(read.file.newPlatform);
    EXPECT_EQ(read.file.network, saved.network);
    EXPECT_EQ(read.file.working, saved.working);
    EXPECT_EQ(read.file.consoles, saved.consoles);
    EXPECT_EQ(read.file.capabilities, saved.capabilities);
    EXPECT_EQ(read.file.bootApplicationIndex, 2);
    EXPECT_EQ(read.file.baud, 57600);
    EXPECT_EQ(read.file.serialNumber, "VLX-0042");
    EXPECT_TRUE(read.file.locked);

    // The container holds the chunks in their order, the header third.
    const OpenedFile opened(*text);
    // The table starts after the 8-byte length. Only the length's first two bytes are read, which
    // is enough for a short table.
    const Bytes headerTable = Bytes(
        opened.container.begin() + 8,
        opened.container.begin() + 8 + static_cast<std::ptrdiff_t>(opened.container[0] | opened.container[1] << 8));
    const auto ends = UnarchiveList(headerTable, ArchiveTexts::Refused);
    ASSERT_TRUE(ends.has_value());
    // There are five chunks. The first, of 12 bytes, is followed by a 256-byte image.
    ASSERT_EQ(ends->size(), 5u);
    EXPECT_EQ(std::get<std::int64_t>((*ends)[0]), 12);
    EXPECT_EQ(std::get<std::int64_t>((*ends)[1]), 12 + 256);
}

TEST(ConfigurationFileTest, LegacyFileKeepsItsPortRecord) {
    const ConfigurationFile saved = LegacySample();
    // The encoder turns the port record into a byte record of kLegacyRecordSize.
    ASSERT_EQ(saved.legacyRecord.size(), kLegacyRecordSize);
    const DecodedConfigurationFile read = DecodeConfigurationFile(*EncodeConfigurationFile(saved), true);
    ASSERT_EQ(read.status, ConfigurationFileStatus::Ok);
    EXPECT_FALSE(read.file.newPlatform);
    EXPECT_EQ(read.file.legacy, saved.legacy);
    EXPECT_EQ(read.file.serialNumber, "");
    EXPECT_FALSE(read.file.locked);

    LegacyConfiguration record;
    ApplyLegacyConfigurationBytes(record, read.file.legacyRecord);
    EXPECT_EQ(record.portBaud, (std::array<std::int32_t, 5>{9600, 19200, 38400, 57600, 115200}));
    EXPECT_EQ(record.portNewLanguage, (std::array<std::uint8_t, 5>{1, 0, 1, 0, 1}));
    EXPECT_EQ(record.portVerbose, (std::array<std::uint8_t, 5>{0, 1, 0, 1, 0}));
    EXPECT_EQ(record.portFlag3, (std::array<std::uint8_t, 5>{1, 1, 0, 0, 1}));

    // A shorter record replaces only its first bytes: here the first speed.
    LegacyConfiguration partial;
    partial.portBaud.fill(115200);
    // The four bytes are 9600 little-endian, so only portBaud[0] changes and the other four ports
    // keep 115200.
    ApplyLegacyConfigurationBytes(partial, {0x80, 0x25, 0, 0});
    EXPECT_EQ(partial.portBaud, (std::array<std::int32_t, 5>{9600, 115200, 115200, 115200, 115200}));
}

TEST(ConfigurationFileTest, ALegacyFileOfAnUnreadImageIsRefused) {
    LegacyConfiguration record;
    // The encoder accepts a default record with an all-zero image. The decoder is what refuses it.
    const auto text =
        EncodeConfigurationFile(LegacyConfigurationFile(record, SettingsImage{}, Capabilities{}, "", false));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(DecodeConfigurationFile(*text, true).status, ConfigurationFileStatus::Corrupt);
}

TEST(ConfigurationFileTest, AFileForTheOtherPlatformIsToldApart) {
    // The second argument says the file is decoded for a legacy unit. Each sample is decoded for
    // the platform it was not made for.
    EXPECT_EQ(DecodeConfigurationFile(*EncodeConfigurationFile(NewPlatformSample()), true).status,
              ConfigurationFileStatus::NewPlatformFileOnLegacy);
    EXPECT_EQ(DecodeConfigurationFile(*EncodeConfigurationFile(LegacySample()), false).status,
              ConfigurationFileStatus::LegacyFileOnNewPlatform);
}

TEST(ConfigurationFileTest, DamagedFilesAreRefusedAsAWhole) {
    const std::string good = *EncodeConfigurationFile(NewPlatformSample());
    const OpenedFile opened(good);
    // This checks that the helper itself damages nothing, so each Corrupt result below comes from
    // its one change.
    ASSERT_EQ(DecodeConfigurationFile(opened.Text(opened.container), false).status, ConfigurationFileStatus::Ok)
        << "the helper rebuilds a file the reader takes";

    // This is a well-formed header. The chunk sizes that follow are full size, with capabilities
    // of 12 bytes, settings images of 256 and consoles of 32, in the saved order, where the last
    // chunk is the working image.
    const Bytes header = ArchiveList({true, std::int64_t{2}, std::int64_t{57600}, std::string("VLX-0042"), true});
    const Bytes image(256, 1), consoles(32, 0), caps(12, 0);
    // It builds files that differ from a good one only in the boot index and the baud rate.
    const auto withHeader = [&](std::int64_t boot, std::int64_t baud) {
        const Bytes values = ArchiveList({true, boot, baud, std::string("VLX-0042"), true});
        return opened.Text(opened.Container({caps, image, values, consoles, image}));
    };
    const std::map<std::string, std::function<std::string()>> cases = {
        {"not a property list", [] { return std::string("hello"); }},
        {"no check value",
         [&] {
             PlistDictionary entries = *opened.dictionary.As<PlistDictionary>();
             std::erase_if(entries, [](const auto& entry) { return entry.first == "Settings8"; });
             return *WriteXmlPropertyList(entries);
         }},
        {"one byte of Settings2 changed",
         [&] {
             PlistDictionary entries = *opened.dictionary.As<PlistDictionary>();
             for (auto& [key, value] : entries)
                 if (key == "Settings2") {
                     PlistData data = *value.As<PlistData>();
                     // Flipping the low bit of the middle compressed byte breaks the outer check,
                     // since Settings8 is left as it was.
                     data[data.size() / 2] ^= 0x01;
                     value = data;
                 }
             return *WriteXmlPropertyList(entries);
         }},
        {"wrong inner check value",
         [&] {
             Bytes container = opened.container;
             // This flips the top bit of the inner check value's last byte.
             container.back() ^= 0x80;
             return opened.Text(container);
         }},
        {"chunk table points past the payload",
         [&] {
             Bytes container = opened.container;
             // A single chunk ending at 5000 is far beyond the payload, which is taken from byte
             // 100 to just before the check. The check is then recomputed, so only the table is
             // wrong.
             const Bytes table = ArchiveList({std::int64_t{5000}});
             Bytes rebuilt;
             for (int i = 0; i < 8; ++i) rebuilt.push_back(static_cast<std::uint8_t>(table.size() >> (8 * i)));
             rebuilt.insert(rebuilt.end(), table.begin(), table.end());
             rebuilt.insert(rebuilt.end(), container.begin() + 100, container.end() - 4);
             PutLittleEndian32(rebuilt, Crc32(rebuilt.data(), rebuilt.size()) ^ opened.innerMask);
             return opened.Text(rebuilt);
         }},
        {"working image missing",
         [&] {
             // With only four chunks, the fifth, the working image, is absent.
             return opened.Text(opened.Container({caps, image, header, consoles}));
         }},
        {"header too short",
         [&] {
             return opened.Text(opened.Container({caps, image, ArchiveList({true, std::int64_t{2}}), consoles, image}));
         }},
        {"serial number that is not a text",
         [&] {
             // The serial-number slot holds the integer 7 instead of a text.
             const Bytes wrong = ArchiveList({true, std::int64_t{2}, std::int64_t{9600}, std::int64_t{7}, false});
             return opened.Text(opened.Container({caps, image, wrong, consoles, image}));
         }},
        {"settings image longer than 256 bytes",
         [&] {
             // Chunks longer than their images are refused, while shorter ones are taken, as shown
             // at the end of this test.
             return opened.Text(opened.Container({caps, image, header, consoles, Bytes(257, 1)}));
         }},
        {"console image longer than 32 bytes",
         [&] {
             return opened.Text(opened.Container({caps, image, header, Bytes(33, 0), image}));
         }},
        // Cut inside the XML document type: the reader once spun there for ever.
        {"first 100 bytes", [&] { return good.substr(0, 100); }},
        {"only \"<!\"", [] { return std::string("<!"); }},
        // Values that do not fit what the device takes are refused, not cut.
        {"baud rate of 2^32 + 9600", [&] { return withHeader(2, (std::int64_t{1} << 32) + 9600); }},
        {"baud rate below 300", [&] { return withHeader(2, 299); }},
        {"baud rate above 230400", [&] { return withHeader(2, 460800); }},
        {"negative baud rate", [&] { return withHeader(2, -9600); }},
        {"boot index 300", [&] { return withHeader(300, 57600); }},
        {"negative boot index", [&] { return withHeader(-1, 57600); }},
        // A settings image that was never read from a device (version byte 0).
        {"working image of zeros",
         [&] {
             return opened.Text(opened.Container({caps, image, header, consoles, Bytes(256, 0)}));
         }},
        {"empty working image",
         [&] {
             return opened.Text(opened.Container({caps, image, header, consoles, Bytes{}}));
         }},
    };
    // The map key names the case in any failure message.
    for (const auto& [name, make] : cases)
        EXPECT_EQ(DecodeConfigurationFile(make(), false).status, ConfigurationFileStatus::Corrupt) << name;

    // The edges of the ranges are taken; a baud rate of 0 was not known.
    for (const auto& [boot, baud] : {std::pair<std::int64_t, std::int64_t>{0, 300}, {255, 230400}, {7, 0}}) {
        const auto read = DecodeConfigurationFile(withHeader(boot, baud), false);
        ASSERT_EQ(read.status, ConfigurationFileStatus::Ok) << boot << " " << baud;
        EXPECT_EQ(read.file.bootApplicationIndex, boot);
        EXPECT_EQ(read.file.baud, baud);
    }

    // Shorter chunks are taken: they replace the first bytes of their images.
    const auto shortImages = DecodeConfigurationFile(
        opened.Text(opened.Container({caps, Bytes(56, 2), header, Bytes(3, 6), Bytes(56, 4)})), false);
    ASSERT_EQ(shortImages.status, ConfigurationFileStatus::Ok);
    // The decoded working image is expected to be exactly its 56-byte chunk.
    EXPECT_EQ(shortImages.file.working, Bytes(56, 4));
}

TEST(ConfigurationFileTest, TheBinaryFormIsReadToo) {
    // An empty serial number and an unlocked file, so both values survive the binary form.
    const OpenedFile opened(*EncodeConfigurationFile(NewPlatformSample("", false)));
    const Bytes binary = WriteBinaryPropertyList(opened.dictionary);
    // The binary bytes are passed as a string_view because the decoder takes text. This shows it
    // recognises the binary form as well as the XML form.
    const auto read =
        DecodeConfigurationFile(std::string_view(reinterpret_cast<const char*>(binary.data()), binary.size()), false);
    ASSERT_EQ(read.status, ConfigurationFileStatus::Ok);
    EXPECT_EQ(read.file.serialNumber, "");
}

}  // namespace
}  // namespace vlx
