// The live input filters of the configure-device window's text fields.
#include "config/SettingsControls.h"

#include <gtest/gtest.h>

namespace vlx {
namespace {

TEST(InputFilters, NumbersStopBeforeTheirLargestValue) {
    struct Case {
        const char* typed;
        long maximum;
        const char* kept;
    };
    // Traced: "3001" under 3000 keeps "300", since the fourth digit would make 3001; "-1 2" keeps
    // "12", so a minus sign or a space is dropped without ending the text, and the leading zeros
    // of "0007" stay as typed.
    const Case cases[] = {
        {"3001", 3000, "300"}, {"3000", 3000, "3000"}, {"99999", 65535, "9999"}, {"25a", 25, "25"},
        {"26", 25, "2"},       {"", 25, ""},           {"-1 2", 255, "12"},      {"0007", 50, "0007"},
    };
    for (const Case& c : cases) EXPECT_EQ(FilterIntegerEntry(c.typed, c.maximum), c.kept) << c.typed;
}

TEST(InputFilters, AddressesKeepFourOctetsOfAtMost255) {
    struct Case {
        const char* typed;
        bool caretAtEnd;
        const char* kept;
    };
    // With the caret at the end, a digit that would lift an octet past 255 opens the next octet
    // behind an added dot ("1921" becomes "192.1", "256" becomes "25.6"); otherwise it is dropped.
    // Doubled dots collapse, a fifth octet is cut off, and leading zeros stay.
    const Case cases[] = {
        {"192.168.1.2555", true, "192.168.1.255"},
        {"1921", true, "192.1"},
        {"1921", false, "192"},
        {"10..1", true, "10.1"},
        {"10.0.0.1.5", true, "10.0.0.1"},
        {"256", true, "25.6"},
        {"a1b.2c", true, "1.2"},
        {"192.168.001.020", true, "192.168.001.020"},
    };
    for (const Case& c : cases) EXPECT_EQ(FilterAddressEntry(c.typed, c.caretAtEnd), c.kept) << c.typed;
}

TEST(InputFilters, NamesKeepLettersDigitsAndSomePunctuation) {
    // Spaces, tabs, commas and § are dropped, while _ @ . ! are kept, as are letters outside
    // ASCII.
    EXPECT_EQ(FilterStandardTextEntry("ab cd§ef", 32), "abcdef");
    EXPECT_EQ(FilterStandardTextEntry("user_1@site.org!", 32), "user_1@site.org!");
    EXPECT_EQ(FilterStandardTextEntry("a,b\tc", 32), "abc");
    EXPECT_EQ(FilterStandardTextEntry("Jürgen Ørsted 日本", 32), "JürgenØrsted日本");
    // The second argument caps the length: forty 'x' come back as thirty-two.
    EXPECT_EQ(FilterStandardTextEntry(std::string(40, 'x'), 32), std::string(32, 'x'));
    EXPECT_EQ(FilterStandardTextEntry("\xff\xfe"
                                      "ok",
                                      32),
              "ok")
        << "bytes that are not UTF-8 are dropped";
}

TEST(SettingsTables, RowsAndFieldsFollowThePlatform) {
    // The boolean argument of each table function picks a different table, as the row counts show.
    EXPECT_EQ(ConsoleRows(false).size(), 7u);
    EXPECT_EQ(ConsoleRows(true).size(), 2u);
    EXPECT_EQ(LensRows(false).size(), 8u);
    EXPECT_EQ(LensRows(true).front().bit, nvm::apertureStopsFull);
    const SettingsTextField* step = FindSettingsTextField("txtServoApertureStep");
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->field.isSigned);
    EXPECT_EQ(step->maximum, 25);
    EXPECT_EQ(FindSettingsTextField("txtSSHPort")->maximum, 65535);
    // The lookup answers null for this name, so a caller must check the pointer before use.
    EXPECT_EQ(FindSettingsTextField("txtIP4Address"), nullptr);
}

}  // namespace
}  // namespace vlx
