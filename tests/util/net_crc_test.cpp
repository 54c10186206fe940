/*
 * Checks the IPv4 text helpers and CRC-32. Addresses format and parse with the first dotted field
 * in the lowest byte, the parser turns malformed text into some value instead of failing, and
 * CRC-32 must give the standard check values for strings and raw buffers, also when its table is
 * built from several threads at once.
 */
#include "util/Crc32.h"
#include "util/NetText.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vlx {
namespace {

TEST(NetTextTest, FormatAndParseIPv4PutFirstFieldInLowestByte) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"192.168.0.1", 0x0100A8C0},     {"10.0.0.254", 0xFE00000A}, {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF}, {"1.2.3.4", 0x04030201},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatIPv4Address(c.value), c.text);
        EXPECT_EQ(ParseIPv4Address(c.text), c.value) << c.text;
    }
}

// Text with fewer than four dot-separated fields gives 0. Each field keeps only its low 8 bits, so
// -1 becomes 0xFF.
TEST(NetTextTest, ParseIPv4IsLenient) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"1.2.3", 0},
        {"", 0},
        {"...", 0},  // four empty fields
        {"192.168.0", 0},
        {"300.1.2.3", 0x0302012C},  // 300 cut to 8 bits is 44
        {"-1.0.0.0", 0x000000FF},
        {" 7.x.8 .9z", 0x09080007},  // each field read as a leading integer
        {"1.2.3.4.5", 0x04030201},   // fields after the fourth are ignored
        {"not an address", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIPv4Address(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(Crc32Test, MatchesStandardCheckValues) {
    const struct {
        std::string bytes;
        uint32_t crc;
    } cases[] = {
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string("a\0b", 3), 0x15E87871},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crc32(c.bytes), c.crc) << '"' << c.bytes << '"';
        EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.crc);
    }

    std::vector<uint8_t> allBytes(256);
    for (size_t i = 0; i < allBytes.size(); ++i) allBytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(Crc32(allBytes.data(), allBytes.size()), 0x29058C73u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(Crc32Test, ConcurrentFirstUseGivesTheSameResult) {
    std::vector<uint32_t> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // Even threads build the table while odd ones call Crc32 straight away, so setup and first
        // use overlap, and all eight must still give the check value.
        threads.emplace_back([&results, i] {
            if (i % 2 == 0) BuildCrc32Table();
            results[i] = Crc32("123456789");
        });
    }
    for (auto& thread : threads) thread.join();
    for (uint32_t crc : results) EXPECT_EQ(crc, 0xCBF43926u);

    BuildCrc32Table();  // rebuilding later changes nothing
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
}

}  // namespace
}  // namespace vlx
