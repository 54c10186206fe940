// Raw DEFLATE: round trips, streams exchanged with gzip in both directions,
// and damaged streams that must fail cleanly.
#include "util/Deflate.h"

#include "util/Crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace vlx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Fills size bytes from a Mersenne Twister with a fixed seed, so every run sees the same data, and
// such bytes leave the compressor almost nothing to match.
Bytes Random(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Text-like data: words from a small vocabulary, so there is much to match.
Bytes Words(std::size_t size, unsigned seed) {
    static const char* const kWords[] = {"focus ", "aperture ", "lens ", "controller ", "distance ", "stop ", "\r\n"};
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        const std::string_view word = kWords[random() % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    // The last word may run past size, so the vector is cut back to exactly size bytes, possibly
    // in the middle of a word.
    bytes.resize(size);
    return bytes;
}

std::map<std::string, Bytes> Samples() {
    Bytes zeros(100000, 0);
    Bytes repeated;
    // One random 1000-byte block is repeated until at least 90000 bytes, which is exactly 90
    // copies. Each copy matches the one 1000 bytes back, while the whole runs well past the 32 KiB
    // reach of DEFLATE distances.
    const Bytes block = Random(1000, 3);
    while (repeated.size() < 90000) repeated.insert(repeated.end(), block.begin(), block.end());
    return {{"empty", {}},
            {"one byte", {0x42}},
            {"short text", Text("Vorlix lens controller")},
            {"long run", zeros},
            {"words", Words(200000, 1)},
            {"random", Random(70000, 2)},
            {"repeats beyond the window", repeated},
            {"all byte values", [] {
                 Bytes all;
                 // Since 7 is odd, i * 7 modulo 256 visits every byte value once per 256 steps, so
                 // the 1024 bytes hold each value four times. For example, i = 37 gives 259,
                 // stored as 3.
                 for (int i = 0; i < 256 * 4; ++i) all.push_back(static_cast<std::uint8_t>(i * 7));
                 return all;
             }()}};
}

TEST(DeflateTest, EverySampleComesBackAsItWent) {
    for (const auto& [name, data] : Samples()) {
        SCOPED_TRACE(name);
        const Bytes packed = DeflateRaw(data);
        const auto unpacked = InflateRaw(packed);
        ASSERT_TRUE(unpacked.has_value());
        EXPECT_EQ(*unpacked, data);
    }
    // Beyond exact round trips, 100000 zero bytes must pack under 1000 bytes and the word text
    // under a third of its size, so plain stored output would not pass.
    EXPECT_LT(DeflateRaw(Bytes(100000, 0)).size(), 1000u);
    EXPECT_LT(DeflateRaw(Words(200000, 1)).size(), 200000u / 3);
}

// ---- Against gzip ----

class GzipPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("gzip --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
        // The process id in the folder name keeps test binaries that run at the same time from
        // sharing files.
        folder = fs::path(::testing::TempDir()) / ("vlx_deflate_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    static void Write(const fs::path& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Passes input through gzip by way of two files in the folder and returns what gzip wrote. The
    // paths are single-quoted for the shell, and a failing command is reported while the output
    // file is still read.
    Bytes Gzip(const std::string& options, const Bytes& input) {
        Write(folder / "in", input);
        const std::string command =
            "gzip " + options + " < '" + (folder / "in").string() + "' > '" + (folder / "out").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return Read(folder / "out");
    }

    // The deflate stream inside a gzip member: after the header with its
    // optional fields, before the CRC-32 and length.
    static Bytes DeflateStreamOf(const Bytes& member) {
        // Requires room for at least the 10-byte fixed header and the 8-byte trailer. These checks
        // only report a failure, so parsing goes on either way.
        EXPECT_GE(member.size(), 18u);
        EXPECT_EQ(member[0], 0x1f);
        EXPECT_EQ(member[1], 0x8b);
        const std::uint8_t flags = member[3];
        std::size_t at = 10;
        // The extra field starts with its own length as two little-endian bytes. For 0x06 0x01
        // that skips 2 + 262 bytes.
        if (flags & 4) at += 2 + (member[at] | member[at + 1] << 8);
        // Name and comment end in a zero byte, and the post-increment also steps past that zero.
        if (flags & 8)
            while (member[at++] != 0) {}
        if (flags & 16)
            while (member[at++] != 0) {}
        if (flags & 2) at += 2;
        // Drops the trailing CRC-32 and length, four bytes each.
        return Bytes(member.begin() + static_cast<std::ptrdiff_t>(at), member.end() - 8);
    }
    // Wraps DeflateRaw output in the smallest gzip member: a fixed header with no flags set, then
    // the stream, then the CRC-32 and length of the uncompressed data.
    static Bytes GzipMember(const Bytes& data) {
        Bytes member = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
        const Bytes stream = DeflateRaw(data);
        member.insert(member.end(), stream.begin(), stream.end());
        const std::uint32_t crc = Crc32(data.data(), data.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        // Both trailer values go out least significant byte first, and the cast keeps the length
        // modulo 2^32.
        for (int i = 0; i < 4; ++i) member.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        for (int i = 0; i < 4; ++i) member.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        return member;
    }

    fs::path folder;
};

TEST_F(GzipPeer, GzipReadsWhatWeWriteAndWeReadWhatGzipWrites) {
    for (const auto& [name, data] : Samples()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Gzip("-dc", GzipMember(data)), data) << "gzip could not read our stream";
        // Fast and best compression use different block kinds: stored, fixed
        // and dynamic Huffman codes all appear across the samples.
        for (const std::string level : {"-1", "-9"}) {
            // -n keeps name and time out of the header and -c writes to standard output.
            // DeflateStreamOf then strips header and trailer, so InflateRaw sees only the bare
            // stream.
            const auto unpacked = InflateRaw(DeflateStreamOf(Gzip("-nc " + level, data)));
            ASSERT_TRUE(unpacked.has_value()) << level;
            EXPECT_EQ(*unpacked, data) << level;
        }
    }
}

// ---- Damaged streams ----

TEST(InflateTest, DamagedStreamsFailWithoutReadingOutOfBounds) {
    const Bytes good = DeflateRaw(Words(5000, 9));
    const std::map<std::string, Bytes> cases = {
        {"empty", {}},
        {"block kind 3", {0x07}},
        {"stored length without its complement", {0x01, 0x05, 0x00, 0x00, 0x00, 'a'}},
        {"stored block cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}},
        {"distance before the start", {0x03, 0x02, 0x00}},  // fixed codes: a match 1 byte back, at the start
        {"cut in the middle", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"no last block", {0x00, 0x00, 0x00, 0xFF, 0xFF}},
    };
    for (const auto& [name, stream] : cases) EXPECT_FALSE(InflateRaw(stream).has_value()) << name;

    // Random damage anywhere: a clean failure or some output, never a crash
    // (the sanitizer build checks every access).
    std::mt19937 random(11);
    // Runs 2000 rounds, each flipping between one and four single bits of a fresh copy of the good
    // stream. The result is discarded because a damaged stream may still decode to something.
    for (int round = 0; round < 2000; ++round) {
        Bytes damaged = good;
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        (void)InflateRaw(damaged);
    }
}

TEST(InflateTest, OutputBeyondTheLimitIsRefused) {
    // A mebibyte of zeros packs small, so the limit, not the packed size, has to stop the output.
    const Bytes bomb = DeflateRaw(Bytes(1 << 20, 0));
    EXPECT_FALSE(InflateRaw(bomb, 1000).has_value());
    // A limit equal to the output size is accepted, so the limit is the largest output allowed,
    // inclusive.
    EXPECT_EQ(InflateRaw(bomb, 1 << 20)->size(), 1u << 20);
    EXPECT_FALSE(InflateRaw(bomb, (1 << 20) - 1).has_value()) << "one byte over is over";

    // 16 MiB packed into about 16 KB: refused at the 1 MiB a configuration
    // file may hold.
    const Bytes big = DeflateRaw(Bytes(16u << 20, 0));
    EXPECT_LT(big.size(), 100000u);
    EXPECT_FALSE(InflateRaw(big, 1 << 20).has_value());
}

}  // namespace
}  // namespace vlx
