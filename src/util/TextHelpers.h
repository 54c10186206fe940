#pragma once

// Text and number helpers shared by every part of the program. They are the
// vocabulary for reading the device's ASCII replies: parsing is lenient and
// never throws; a failed parse gives 0 or an empty text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

// Removes every "\r" and "\n".
std::string StripLineEndings(std::string_view text);

// Leading decimal integer: skips leading white space, takes an optional sign
// and the decimal digits up to the first non-digit. 0 when there are no
// digits; saturates at INT_MIN / INT_MAX.
int IntegerValueOf(std::string_view text);

// Leading decimal floating-point number (always '.' as decimal point,
// whatever the locale); 0 when the text does not start with a number.
double DoubleValueOf(std::string_view text);

// Whole milliseconds elapsed since timeStamp, truncated toward zero.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point timeStamp);

// True when |a - b| <= 0.001.
bool NearlyEqual(double a, double b);
// True when |a - b| <= tolerance.
bool WithinTolerance(double a, double b, double tolerance);

// "0"-"9", "a"-"f" for 0-15; "*" for anything larger.
std::string HexDigitForNibble(unsigned value);

// Hexadecimal value of the text, wrapping at 32 bits. Every character is one
// digit: characters that are not hexadecimal digits count as 0.
uint32_t ParseHexValue(std::string_view text);
// As ParseHexValue, but characters that are not hexadecimal digits are skipped.
uint32_t ParseHexDigits(std::string_view text);

// The number with the digit grouping of the user's locale.
std::string FormatGroupedNumber(long long number);

// The integer after the first "ERR" in a reply; 0 when there is none.
int ErrorCodeOf(std::string_view reply);

// Text before / after the first ","; the whole text when there is no comma.
std::string TextBeforeComma(std::string_view text);
std::string TextAfterComma(std::string_view text);

// What follows the first (case-sensitive) occurrence of key, up to the next
// space or the end; empty when key is absent.
std::string ValueAfterKey(std::string_view key, std::string_view text);
// As ValueAfterKey, but key is found ignoring (ASCII) case and the value runs
// to the next "\n" or the end.
std::string ValueAfterKeyToLineEnd(std::string_view key, std::string_view text);

// Position of the first occurrence of pattern at or after start. An empty
// pattern is never found.
std::optional<size_t> FindTextFrom(std::string_view text, std::string_view pattern, size_t start);

// The text with the first occurrence of pattern cut out; unchanged when absent.
std::string RemoveFirstOccurrence(std::string_view text, std::string_view pattern);

// Removes Unicode white space and line ends (UTF-8) from both ends.
std::string TrimWhitespace(std::string_view text);

// " " -> "_", " " removed, " " -> "\ " respectively.
std::string UnderscoreSpaces(std::string_view text);
std::string RemoveSpaces(std::string_view text);
std::string EscapeSpaces(std::string_view text);

// Every "∞" replaced by "infinity".
std::string ExpandInfinitySign(std::string_view text);

// One stored boot application from the device's application listing.
struct ApplicationEntry {
    int index;
    std::string name;
    std::string version;
    bool operator==(const ApplicationEntry&) const = default;
};

// Collects (index, name, version) triples from the lines of the device's
// application listing: "Index", "Name" and "Version" lines, values after ':'.
std::vector<ApplicationEntry> ParseApplicationList(const std::vector<std::string>& lines);

// Percent-encodes the white-space and line-end characters (same set as
// TrimWhitespace) as %XX of their UTF-8 bytes; everything else is kept.
std::string PercentEncodeWhitespace(std::string_view text);

// Percent-encodes every byte that may not appear unencoded in a URL query.
std::string PercentEncodeQuery(std::string_view text);

}  // namespace vlx
