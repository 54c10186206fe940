// The legacy lens report's encipherment: block sizes, the 8000-character
// cut, the key that rolls per block, and reading it back.
#include "reports/LensReportCipher.h"

#include <gtest/gtest.h>

namespace vlx {
namespace {

TEST(LensReportCipher, BlocksPaddingAndTheCut) {
    const struct {
        std::size_t characters;
        std::size_t hexLength;
    } cases[] = {{0, 0}, {1, 16}, {8, 16}, {9, 32}, {8000, 16000}, {8001, 16000}, {20000, 16000}};
    for (const auto& c : cases) {
        const std::string text(c.characters, 'a');
        const std::string hex = EncipherLensReport(text, 4711);
        EXPECT_EQ(hex.size(), c.hexLength) << c.characters;
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        const auto back = DecipherLensReport(hex, 4711);
        ASSERT_TRUE(back) << c.characters;
        std::string expected = text.substr(0, 8000);
        while (expected.size() % 8) expected += '\n';
        EXPECT_EQ(*back, expected) << c.characters;
    }
}

TEST(LensReportCipher, TheKeyRollsAndFollowsTheSerialNumber) {
    // Two equal blocks encipher differently: the key moved on between them.
    const std::string hex = EncipherLensReport("ABCDEFGHABCDEFGH", 20417);
    EXPECT_NE(hex.substr(0, 16), hex.substr(16, 16));
    EXPECT_NE(EncipherLensReport("ABCDEFGH", 20417), EncipherLensReport("ABCDEFGH", 20418));
    EXPECT_NE(*DecipherLensReport(hex, 20418), "ABCDEFGHABCDEFGH") << "the wrong serial number does not read it";
    // Characters are cut to 8 bits, as the report's text is taken.
    EXPECT_EQ(*DecipherLensReport(EncipherLensReport("\xE2\x88\x9E", 1), 1), "\xE2\x88\x9E\n\n\n\n\n");
    // The published XTEA vector (32 rounds, key 0, block 0: v0 = DEE9D4D8,
    // v1 = F7131ED9), here with the words stored little-endian; serial number
    // and generator chosen so that the first key is all zero.
    LensReportKey zero;
    zero.words = {0, 0, 0, 0};
    zero.seedMultiplier = 0;
    EXPECT_EQ(EncipherLensReport(std::string(8, '\0'), 0, zero).substr(0, 16), "D8D4E9DED91E13F7");
}

TEST(LensReportCipher, TheSerialNumberTextAndReadingBack) {
    EXPECT_EQ(LensReportSerial("20417"), 20417u);
    EXPECT_EQ(LensReportSerial("  20417-B"), 20417u);
    EXPECT_EQ(LensReportSerial("VL5-20417"), LensReportKey{}.fallbackSerial);
    EXPECT_EQ(LensReportSerial(""), LensReportKey{}.fallbackSerial);
    EXPECT_FALSE(DecipherLensReport("ABC", 1));
    EXPECT_FALSE(DecipherLensReport("ZZZZZZZZZZZZZZZZ", 1));
}

}  // namespace
}  // namespace vlx
