/*
 * Tests the text helpers that read replies, numbers and settings text. Each test runs one helper,
 * mostly over a table of inputs, and compares the exact result, which pins down empty text,
 * overflowing numbers, missing separators and multi-byte UTF-8. Table loops print the input in
 * quotes after a failed expectation, so the failing row shows even when its input is empty. The
 * locale tests change LC_ALL through a guard object that puts the earlier value back when the test
 * ends, so later tests see the environment they started with.
 */
#include "util/TextHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace vlx {
namespace {

// Every CR and LF is removed wherever it stands, not only at the ends, so "a\rb\nc\r\n\r\nd"
// becomes "abcd". Other control characters, such as the tab, stay.
TEST(TextHelpersTest, StripLineEndingsRemovesEveryCarriageReturnAndLineFeed) {
    EXPECT_EQ(StripLineEndings("\r\nOK\r\n"), "OK");
    EXPECT_EQ(StripLineEndings("a\rb\nc\r\n\r\nd"), "abcd");
    EXPECT_EQ(StripLineEndings("no line end\t"), "no line end\t");
    EXPECT_EQ(StripLineEndings(""), "");
}

// The cases expect strtol-like reading clamped to int. Leading white space (CR, LF and tab too) is
// skipped, one sign is taken and reading stops at the first non-digit. Text without a leading
// number gives 0, and a sign followed by a space counts as no number. Anything beyond the int
// range saturates at INT_MAX or INT_MIN instead of wrapping, as "2147483648" shows.
TEST(TextHelpersTest, IntegerValueOfReadsLeadingDecimalNumber) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},
        {"  -17abc", -17},
        {"+5", 5},
        {"\r\n\t7", 7},
        {"12 34", 12},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"x12", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntegerValueOf(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The cases expect a decimal-only reader. A dot may lead or trail, and an exponent counts only
// when digits follow it, so "4e+" reads 4. Underflow gives 0. The words inf and nan, a hexadecimal
// prefix and a comma used as the decimal mark all end the reading at once, so "1,5" is 1 and
// "0x10" is 0.
TEST(TextHelpersTest, DoubleValueOfReadsLeadingDecimalNumber) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"3.25", 3.25},  {" -0.5x", -0.5}, {"+7", 7.0},        {".5", 0.5},  {"5.", 5.0},
        {"2.1.5", 2.1},  {"1e3", 1000.0},  {"2.5E-1mm", 0.25}, {"4e", 4.0},  {"4e+", 4.0},
        {"1e-400", 0.0}, {"", 0.0},        {"abc", 0.0},       {".", 0.0},   {"-", 0.0},
        {"inf", 0.0},    {"nan", 0.0},     {"0x10", 0.0},      {"1,5", 1.0},
    };
    for (const auto& c : cases) {
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so values such as 2.1, which have
        // no exact binary form, still match the literal.
        EXPECT_DOUBLE_EQ(DoubleValueOf(c.text), c.expected) << '"' << c.text << '"';
    }
    // Overflow is not clamped to the largest finite double: the result is an infinity of the right
    // sign, compared exactly.
    EXPECT_EQ(DoubleValueOf("1e400"), HUGE_VAL);
    EXPECT_EQ(DoubleValueOf("-1e400"), -HUGE_VAL);
}

TEST(TextHelpersTest, MillisecondsSinceCountsWholeElapsedMilliseconds) {
    // Back-dating the start by 1500 ms checks a long interval without sleeping. The 10 s upper
    // bound only leaves room for a slow machine.
    const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
    const int64_t elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 1500);
    EXPECT_LT(elapsed, 1500 + 10000);

    const auto now = std::chrono::steady_clock::now();
    // sleep_for waits at least the requested time, so at least 20 whole milliseconds must have
    // passed on the steady clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(MillisecondsSince(now), 20);
}

// The cases put the NearlyEqual threshold between a difference of 0.0009 (equal) and 0.0011 (not
// equal), and show that the sign is not ignored. WithinTolerance is symmetric and includes the
// boundary, so a difference of exactly 2.0 with tolerance 2.0 passes, as does 0 with tolerance 0.
TEST(TextHelpersTest, NearlyEqualAndWithinToleranceIncludeTheBoundary) {
    EXPECT_TRUE(NearlyEqual(1.0, 1.0));
    EXPECT_TRUE(NearlyEqual(1.0, 1.0009));
    EXPECT_TRUE(NearlyEqual(-1.0009, -1.0));
    EXPECT_FALSE(NearlyEqual(1.0, 1.0011));
    EXPECT_FALSE(NearlyEqual(-1.0, 1.0));

    EXPECT_TRUE(WithinTolerance(10.0, 12.0, 2.0));
    EXPECT_TRUE(WithinTolerance(12.0, 10.0, 2.0));
    EXPECT_FALSE(WithinTolerance(10.0, 12.5, 2.0));
    EXPECT_TRUE(WithinTolerance(3.0, 3.0, 0.0));
}

TEST(TextHelpersTest, HexDigitForNibble) {
    std::string digits;
    for (unsigned value = 0; value < 16; ++value) digits += HexDigitForNibble(value);
    EXPECT_EQ(digits, "0123456789abcdef");
    // Values from 16 up, UINT_MAX included, give "*" rather than being masked to their low four
    // bits, which would have turned 16 into "0".
    EXPECT_EQ(HexDigitForNibble(16), "*");
    EXPECT_EQ(HexDigitForNibble(UINT_MAX), "*");
}

// Both parsers accept either letter case and keep only the low 32 bits, so "123456789" loses its
// leading 1. They differ on characters that are not hex digits. ParseHexValue still shifts for
// them as a zero digit, so "1 2" is 0x102 and "12\r" is 0x120. ParseHexDigits skips them, giving
// 0x12 for both.
TEST(TextHelpersTest, ParseHexValueCountsEveryCharacterAsADigit) {
    const struct {
        const char* text;
        uint32_t value;   // ParseHexValue
        uint32_t digits;  // ParseHexDigits
    } cases[] = {
        {"3FFF", 16383, 16383},
        {"ffff", 65535, 65535},
        {"DeadBeef", 0xDEADBEEF, 0xDEADBEEF},
        {"1 2", 0x102, 0x12},
        {"1x2", 0x102, 0x12},
        {"12\r", 0x120, 0x12},
        {"zz", 0, 0},
        {"", 0, 0},
        {"123456789", 0x23456789, 0x23456789},  // wraps at 32 bits
        {"FFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHexValue(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(ParseHexDigits(c.text), c.digits) << '"' << c.text << '"';
    }
}

// Sets LC_ALL for the duration of a test and restores it afterwards.
class ScopedLocaleEnvironment {
public:
    explicit ScopedLocaleEnvironment(const char* value) {
        // The old value is copied before setenv runs, since the string getenv returned may be
        // overwritten by the next change to the environment.
        if (const char* old = std::getenv("LC_ALL")) m_old = old;
        setenv("LC_ALL", value, 1);
    }
    // When LC_ALL was not set before, it is removed rather than set to an empty string, so the
    // environment ends as it began.
    ~ScopedLocaleEnvironment() {
        if (m_old) {
            setenv("LC_ALL", m_old->c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }

private:
    // Empty when LC_ALL was unset, which is distinct from LC_ALL having been set to an empty
    // string.
    std::optional<std::string> m_old;
};

// The C locale has no digit grouping, so plain digits come back, with the minus sign kept and zero
// as "0".
TEST(TextHelpersTest, FormatGroupedNumberInPlainLocale) {
    ScopedLocaleEnvironment locale("C");
    EXPECT_EQ(FormatGroupedNumber(1234567), "1234567");
    EXPECT_EQ(FormatGroupedNumber(-42), "-42");
    EXPECT_EQ(FormatGroupedNumber(0), "0");
}

// A locale name the system lacks must not throw or garble the output: the digits come back
// ungrouped.
TEST(TextHelpersTest, FormatGroupedNumberFallsBackWhenLocaleIsUnknown) {
    ScopedLocaleEnvironment locale("xx_NOT_A_LOCALE.UTF-8");
    EXPECT_EQ(FormatGroupedNumber(98765), "98765");
}

// Installed English locales go by different spellings, so each is tried in turn; std::locale
// throws std::runtime_error for a name the system lacks. The first name that exists runs the
// checks and returns, so the skip is reached only when none is installed.
TEST(TextHelpersTest, FormatGroupedNumberGroupsDigitsInEnglishLocale) {
    for (const char* name : {"en_US.UTF-8", "en_US.utf8", "en_GB.UTF-8"}) {
        try {
            std::locale probe(name);
        } catch (const std::runtime_error&) {
            continue;
        }
        ScopedLocaleEnvironment locale(name);
        // Digits are grouped by threes from the right with commas. The sign stays in front, and
        // 999 has no group to separate.
        EXPECT_EQ(FormatGroupedNumber(1234567), "1,234,567");
        EXPECT_EQ(FormatGroupedNumber(-1000), "-1,000");
        EXPECT_EQ(FormatGroupedNumber(999), "999");
        return;
    }
    GTEST_SKIP() << "no English locale installed";
}

// The code is read from just after the first "ERR", matched case-sensitively, so "err5" gives 0.
// White space before the number is skipped ("*cfg ERR 7\r" gives 7) and a sign is taken. A
// non-number right after it ("ERRx5") gives 0, with no search for a later match. Only the first
// match counts, so "ERR12 ERR34" gives 12.
TEST(TextHelpersTest, ErrorCodeOfReadsNumberAfterFirstErr) {
    const struct {
        const char* reply;
        int expected;
    } cases[] = {
        {"ERR25", 25},       {"OK", 0},  {"", 0},      {"*cfg ERR 7\r", 7}, {"ERR-3", -3},
        {"ERR12 ERR34", 12}, {"ERR", 0}, {"ERRx5", 0}, {"err5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorCodeOf(c.reply), c.expected) << '"' << c.reply << '"';
    }
}

// Both helpers split at the first comma only, so "a,b,c" leaves "b,c" after it. Without a comma
// each returns the whole text, so a result equal to the input does not prove that a comma was
// there.
TEST(TextHelpersTest, TextBeforeAndAfterFirstComma) {
    const struct {
        const char* text;
        const char* before;
        const char* after;
    } cases[] = {
        {"12,34", "12", "34"},
        {"a,b,c", "a", "b,c"},
        {",x", "", "x"},
        {"x,", "x", ""},
        {"no comma", "no comma", "no comma"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextBeforeComma(c.text), c.before) << '"' << c.text << '"';
        EXPECT_EQ(TextAfterComma(c.text), c.after) << '"' << c.text << '"';
    }
}

// The value starts right after the first exact, case-sensitive match of the key and ends at the
// next space. A last field therefore keeps its CR LF ("B\r\n"). A key at the very end, a missing
// key and an empty key all give an empty string.
TEST(TextHelpersTest, ValueAfterKeyRunsToNextSpace) {
    const std::string reply = "SN:1234 FW:2.1.5 HW:B\r\n";
    EXPECT_EQ(ValueAfterKey("SN:", reply), "1234");
    EXPECT_EQ(ValueAfterKey("FW:", reply), "2.1.5");
    EXPECT_EQ(ValueAfterKey("HW:", reply), "B\r\n");
    EXPECT_EQ(ValueAfterKey("sn:", reply), "");  // case-sensitive
    EXPECT_EQ(ValueAfterKey("MAC:", reply), "");
    EXPECT_EQ(ValueAfterKey("x=", "a x=1 x=2"), "1");  // first occurrence
    EXPECT_EQ(ValueAfterKey("end", "the end"), "");
    EXPECT_EQ(ValueAfterKey("", reply), "");
}

// Unlike ValueAfterKey, the key matches in any letter case and the value runs to the next LF,
// which is not included. The space after the colon is kept, and text without an LF runs to its
// end.
TEST(TextHelpersTest, ValueAfterKeyToLineEndIgnoresCaseOfKey) {
    const std::string reply = "Model: VLX 2 Pro\nSerial: 0042\n";
    EXPECT_EQ(ValueAfterKeyToLineEnd("model:", reply), " VLX 2 Pro");
    EXPECT_EQ(ValueAfterKeyToLineEnd("SERIAL:", reply), " 0042");
    EXPECT_EQ(ValueAfterKeyToLineEnd("Serial:", "Serial:55"), "55");
    EXPECT_EQ(ValueAfterKeyToLineEnd("MAC:", reply), "");
    EXPECT_EQ(ValueAfterKeyToLineEnd("", reply), "");
}

// The result is an optional index. A match that starts exactly at start is found. A start at or
// past the end, even far past it, gives no match rather than an exception. An empty needle gives
// no match instead of start.
TEST(TextHelpersTest, FindTextFromSearchesAtOrAfterStart) {
    const std::string text = "abcabc";
    EXPECT_EQ(FindTextFrom(text, "bc", 0), 1u);
    EXPECT_EQ(FindTextFrom(text, "bc", 1), 1u);
    EXPECT_EQ(FindTextFrom(text, "bc", 2), 4u);
    EXPECT_EQ(FindTextFrom(text, "bc", 5), std::nullopt);
    EXPECT_EQ(FindTextFrom(text, "x", 0), std::nullopt);
    EXPECT_EQ(FindTextFrom(text, "a", 6), std::nullopt);
    EXPECT_EQ(FindTextFrom(text, "a", 1000), std::nullopt);
    EXPECT_EQ(FindTextFrom(text, "", 0), std::nullopt);
}

TEST(TextHelpersTest, RemoveFirstOccurrenceCutsOnlyTheFirst) {
    // Only the first occurrence goes, so "OK OK done" keeps one "OK". An empty pattern changes
    // nothing, and removing the whole text leaves it empty.
    EXPECT_EQ(RemoveFirstOccurrence("OK OK done", "OK "), "OK done");
    EXPECT_EQ(RemoveFirstOccurrence("prompt> value", "prompt> "), "value");
    EXPECT_EQ(RemoveFirstOccurrence("unchanged", "x"), "unchanged");
    EXPECT_EQ(RemoveFirstOccurrence("unchanged", ""), "unchanged");
    EXPECT_EQ(RemoveFirstOccurrence("all", "all"), "");
}

// White space is decoded from UTF-8 and trimmed at the two ends only. Besides ASCII space, tab,
// CR, LF, VT and FF, this covers the no-break space, the line and paragraph separators, the
// ideographic space, the U+2000 to U+200A spaces, the narrow no-break, medium mathematical and
// ogham spaces, and NEL. The zero-width space is not white space. Other multi-byte characters stay
// intact, and a sequence cut off at the end is left as it is.
TEST(TextHelpersTest, TrimWhitespaceRemovesUnicodeWhiteSpaceFromBothEnds) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  abc \t\r\n", "abc"},
        {"a b\tc", "a b\tc"},  // interior kept
        {"\v\fx\v\f", "x"},
        {"\u00A0value\u00A0", "value"},                        // no-break space
        {"\u2028\u3000mid dle\u2009\u202F\u0085", "mid dle"},  // line separator, ideographic, thin, narrow
        {"\u1680\u2000\u200Ax\u205F\u2029", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {"caf\u00E9", "caf\u00E9"},
        {" 5\u20AC ", "5\u20AC"},
        {"x\xE2\x80", "x\xE2\x80"},  // cut-off sequence left alone
        {" \u00A0\r\n ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimWhitespace(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextHelpersTest, SpaceHelpersTouchOnlyPlainSpaces) {
    const std::string text = " My Lens\t50 mm ";
    EXPECT_EQ(UnderscoreSpaces(text), "_My_Lens\t50_mm_");
    EXPECT_EQ(RemoveSpaces(text), "MyLens\t50mm");
    // EscapeSpaces puts one backslash before each plain space, so two spaces in a row become two
    // escaped spaces; the tab is left alone by all three helpers.
    EXPECT_EQ(EscapeSpaces(text), "\\ My\\ Lens\t50\\ mm\\ ");
    EXPECT_EQ(EscapeSpaces("a  b"), "a\\ \\ b");
    EXPECT_EQ(RemoveSpaces("    "), "");
}

// Every infinity sign is replaced, wherever it stands and however many there are; text without one
// passes unchanged.
TEST(TextHelpersTest, ExpandInfinitySignReplacesEverySign) {
    EXPECT_EQ(ExpandInfinitySign("\u221E"), "infinity");
    EXPECT_EQ(ExpandInfinitySign("2.5m-\u221E, \u221E"), "2.5m-infinity, infinity");
    EXPECT_EQ(ExpandInfinitySign("10 ft"), "10 ft");
}

// Index, Name and Version lines, each key followed by a colon, are gathered into one entry once
// all three are seen. Keys and values are trimmed, so a CR after the version, a space before the
// colon and padding around the name do not matter. The heading and the blank line are skipped.
TEST(TextHelpersTest, ParseApplicationListCollectsCompleteTriples) {
    const std::vector<std::string> lines = {
        "Stored applications:",     "Index: 0",    "Name: Focus Control", "Version: 2.1.5\r", "", "Index : 1 ",
        " Name:   Tovaro Bridge  ", "Version:1.0",
    };
    const std::vector<ApplicationEntry> expected = {
        {0, "Focus Control", "2.1.5"},
        {1, "Tovaro Bridge", "1.0"},
    };
    EXPECT_EQ(ParseApplicationList(lines), expected);
    EXPECT_TRUE(ParseApplicationList({}).empty());
}

TEST(TextHelpersTest, ParseApplicationListNeedsAValidIndex) {
    // An index without ':' or without digits fails; name and version stay
    // pending until a valid index arrives.
    const std::vector<std::string> lines = {
        "Index 3", "Name: A", "Version: 1", "Index: none", "Index: 4", "Name: B", "Index: -", "Version: 2",
    };
    // Traced: "Index 3" and "Index: none" are ignored, so "Index: 4" completes A and 1 into entry
    // 4. B and version 2 then wait for an index, since "Index: -" is invalid, and are dropped at
    // the end.
    const std::vector<ApplicationEntry> expected = {{4, "A", "1"}};
    EXPECT_EQ(ParseApplicationList(lines), expected);
}

TEST(TextHelpersTest, ParseApplicationListStartsAfreshAfterEachEntry) {
    // Field order does not matter, and nothing of a finished entry carries
    // over into the next one.
    const std::vector<std::string> lines = {
        "Version: 9", "Name: First", "Index: 7", "Index: 8", "Name: Incomplete",
    };
    // Traced: Version 9 and Name First wait until "Index: 7" completes them. Index 8 and
    // Incomplete never get a version, so no second entry is made.
    const std::vector<ApplicationEntry> expected = {{7, "First", "9"}};
    EXPECT_EQ(ParseApplicationList(lines), expected);
}

// Every byte of a white-space character is written as %XX in upper-case hex, so the two-byte
// no-break space becomes %C2%A0 and the ideographic space three escapes. Everything else passes,
// including '%' itself, '/', '?', '&' and other UTF-8 letters.
TEST(TextHelpersTest, PercentEncodeWhitespaceEncodesOnlyWhiteSpace) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a b", "a%20b"},        {"line\r\nend\t", "line%0D%0Aend%09"}, {"x\u00A0y", "x%C2%A0y"},
        {"\u3000", "%E3%80%80"}, {"caf\u00E9/?&%", "caf\u00E9/?&%"},    {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentEncodeWhitespace(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextHelpersTest, PercentEncodeQueryKeepsOnlyQueryCharacters) {
    // The first and last letter and digit stand for their ranges. Together with the unreserved
    // marks, the sub-delimiters and ':' '@' '/' '?', this is the set a URI query may hold
    // unescaped, so the text must come back unchanged.
    const std::string allowed = "AZaz09-._~!$&'()*+,;=:@/?";
    EXPECT_EQ(PercentEncodeQuery(allowed), allowed);

    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a b", "a%20b"},           {"100%", "100%25"},
        {"#frag", "%23frag"},       {"[x]{y}|\\^`\"<>", "%5Bx%5D%7By%7D%7C%5C%5E%60%22%3C%3E"},
        {"line\r\n", "line%0D%0A"}, {"caf\u00E9", "caf%C3%A9"},
        {"\u221E", "%E2%88%9E"},    {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentEncodeQuery(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace vlx
