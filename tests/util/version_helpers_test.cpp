/*
 * Tests the version helpers on two kinds of version. Dotted application versions are packed into
 * one number with two decimal digits per field. Library names carry their version in the last
 * word, after a 'v' and before an optional letter suffix. Each comparison is checked in both
 * orders, so every pair also shows the result changes sign when swapped.
 */
#include "util/VersionHelpers.h"

#include <gtest/gtest.h>

namespace vlx {
namespace {

TEST(VersionHelpersTest, ApplicationVersionStringIsADottedVersion) {
    const std::string version = ApplicationVersionString();
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    EXPECT_GT(DottedVersionNumber(version), 0);
}

// Each field takes two decimal digits, so "2.3.1" is 2·10000 + 3·100 + 1 = 20301. A field that is
// empty or not a number counts as 0, so "1.x.2" and "1..2" are both 10002.
TEST(VersionHelpersTest, DottedVersionNumberUsesBase100Fields) {
    const struct {
        const char* text;
        long long expected;
    } cases[] = {
        {"2.3.1", 20301}, {"2.10", 210}, {"1.9", 109}, {"3", 3}, {"1.x.2", 10002}, {"1..2", 10002}, {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DottedVersionNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

// Fields compare as numbers, not as text, so 10 beats 9 and "1.04" equals "1.4".
TEST(VersionHelpersTest, CompareDottedVersions) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.10", "1.9", 1}, {"2.0.1", "2.0.0", 1}, {"1.4.2", "1.4.2", 0}, {"1.04", "1.4", 0}, {"0.9.9", "1.0.0", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareDottedVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareDottedVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// Characters up to a lower-case v and the trailing letters and marks are cut from the last word,
// then its dot fields are read, an empty field as 0. An upper-case V stays, so "V2" reads as 0. A
// name without a version word gives {0} and an empty name an empty list.
TEST(VersionHelpersTest, LibraryVersionNumbersReadTheLastWord) {
    const struct {
        const char* name;
        std::vector<int> expected;
    } cases[] = {
        {"VLX Lens Library v2.1.5b", {2, 1, 5}},
        {"Library v18", {18}},
        {"v3.2", {3, 2}},
        {"Library v2.0!", {2, 0}},
        {"Library *v2.1&", {2, 1}},
        {"Library v2..1", {2, 0, 1}},
        {"Library V2.1", {0, 1}},  // capitals are not trimmed
        {"Library", {0}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryVersionNumbers(c.name), c.expected) << '"' << c.name << '"';
    }
}

// The suffix is the trailing run of letters of the last word, never its first character, so "b2.1"
// has none.
TEST(VersionHelpersTest, LibraryVersionLettersAreTheSuffix) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Library v2.1.5b", "b"}, {"Library v19y", "y"},
        {"v2.1rc", "rc"},         {"Library v18", ""},
        {"Library b2.1", ""},  // the first character is never the suffix
        {"Library ", ""},         {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryVersionLetters(c.name), c.expected) << '"' << c.name << '"';
    }
}

// The three legacy cases fit major = n / 100 + 1 and minor = n % 100, e.g. 199 → 2.99. Equal
// numbers are ordered by the first suffix letter: no letter is below any letter, and letters
// compare by character code, so 'B' (66) is below 'a' (97). Missing fields count as 0, the name
// before the version is ignored, and an empty name is below any version.
TEST(VersionHelpersTest, CompareLibraryVersions) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"Lib v18", "Lib v2.0", -1},   // legacy 18 counts as 1.18
        {"Lib v199", "Lib v2.0", 1},   // legacy 199 counts as 2.99
        {"Lib v118", "Lib v2.18", 0},  // legacy 118 counts as 2.18
        {"Lib v2.1", "Lib v2.1b", -1},
        {"Lib v19y", "Lib v19a", 1},
        {"Lib v2.1B", "Lib v2.1a", -1},   // letters compare by character code
        {"Lib v2.1ab", "Lib v2.1ac", 0},  // only the first letter counts
        {"Lib v2.1.5", "Other v2.1.5", 0},
        {"Lib v2.10", "Lib v2.9", 1},
        {"Lib v2.1.4", "Lib v2.1", 1},
        {"Lib v2.1.0", "Lib v2.1", 0},
        {"Lib v3.0", "Lib v2.9.9z", 1},
        {"Lib v2.1", "", 1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareLibraryVersions(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(CompareLibraryVersions(c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST(VersionHelpersTest, LibraryVersionFloat) {
    const struct {
        const char* name;
        double expected;
    } cases[] = {
        {"Library v2.1.5b", 2.1}, {"Library v18", 18.0}, {"Library v.5", 0.5}, {"Library", 0.0}, {"", -1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(LibraryVersionFloat(c.name), c.expected) << '"' << c.name << '"';
    }
}

}  // namespace
}  // namespace vlx

namespace vlx {
namespace {

// Runs of spaces collapse and the ends are trimmed; a name of one word, such as "Single", is kept
// whole.
TEST(VersionHelpersTest, LibraryNameWithoutItsVersionWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Canon ZR-904 Library v30a", "Canon ZR-904 Library"},
        {"Vorlix Lens Library v2.05.1", "Vorlix Lens Library"},
        {"  Vorlix   Lens  v2 ", "Vorlix Lens"},
        {"Single", "Single"},
        {"", ""},
    };
    for (const auto& [full, name] : cases) EXPECT_EQ(LibraryNameWithoutVersion(full), name) << full;
}

}  // namespace
}  // namespace vlx
