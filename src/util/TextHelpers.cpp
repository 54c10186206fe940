/*
 * Lenient text, number and hex helpers for reading the device's ASCII replies and for building
 * texts to send or show. Number parsing scans digits with plain ASCII tests and std::from_chars,
 * so the result does not follow the user's locale; only FormatGroupedNumber consults it.
 * LeadingInteger is the one integer reader, used by IntegerValueOf, by the exponent of
 * DoubleValueOf, by ErrorCodeOf and by the application listing. WhitespaceLengthAt defines one set
 * of Unicode white space in UTF-8, which both TrimWhitespace and PercentEncodeWhitespace use.
 */
#include "util/TextHelpers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <locale>
#include <sstream>

namespace vlx {

namespace {

// The six white-space bytes are tested directly, so the result does not depend on the current C
// locale as std::isspace would.
bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Value 0-15 of a hexadecimal digit, or -1.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t SkipAsciiSpace(std::string_view text, size_t pos = 0) {
    while (pos < text.size() && IsAsciiSpace(text[pos])) ++pos;
    return pos;
}

// Leading decimal integer as IntegerValueOf reads it, or nothing when no
// digit follows the white space and sign.
std::optional<int> LeadingInteger(std::string_view text) {
    size_t pos = SkipAsciiSpace(text);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // A sign with no digit after it, as in "-x", is no number at all, so callers see nothing
    // rather than 0.
    if (pos >= text.size() || !IsDigit(text[pos])) return std::nullopt;

    // The negative limit is one larger than INT_MAX so that the most negative int can still be
    // reached; it fits in long long but not in int.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        // Clamping at each digit keeps magnitude below limit * 10 + 10, well inside long long,
        // however many digits follow; "99999999999" gives INT_MAX.
        magnitude = std::min(magnitude * 10 + (text[pos] - '0'), limit);
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// Byte length of the UTF-8 white-space or line-end character that starts at
// pos, or 0 when the character there is something else.
size_t WhitespaceLengthAt(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const size_t left = text.size() - pos;
    if (left == 0) return 0;
    if (IsAsciiSpace(text[pos])) return 1;
    // Checks run from the shortest encoding to the longest, each only after enough bytes remain,
    // so no byte past the end is read.
    if (left >= 2 && byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (left < 3) return 0;
    const unsigned a = byte(0), b = byte(1), c = byte(2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // U+1680
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)) {
        return 3;  // U+2000-200A, 2028, 2029, 202F
    }
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;  // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;  // U+3000
    return 0;
}

// Byte length of the white-space character that ends the text, or 0.
size_t TrailingWhitespaceLength(std::string_view text) {
    // The last character starts at most three bytes before the end.
    for (size_t length = 1; length <= std::min<size_t>(3, text.size()); ++length) {
        // A match must reach exactly to the end: for a text ending in U+3000, lengths 1 and 2 fail
        // because those last bytes alone are not white space, and length 3 matches.
        if (WhitespaceLengthAt(text, text.size() - length) == length) return length;
    }
    return 0;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    size_t pos = 0;
    // Each search resumes after the replaced match, so text inserted by the replacement is never
    // scanned again: ReplaceAll("a", "a", "aa") gives "aa".
    for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        result.append(text.substr(pos, hit - pos)).append(to);
    }
    result.append(text.substr(pos));
    return result;
}

void AppendPercentEncoded(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    // High nibble first, in upper-case digits: a space (0x20) becomes "%20".
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

bool IsQueryCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c)) return true;
    // Letters, digits and this set stay as they are; '%' is not in it, so a literal '%' is encoded
    // as "%25".
    return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

// The text after the first ':' of a line, trimmed; empty when there is none.
std::string TrimmedTextAfterColon(std::string_view line) {
    const size_t colon = line.find(':');
    // "Name : Foo " gives "Foo"; only the first colon splits, so "Name: a:b" gives "a:b".
    return colon == std::string_view::npos ? std::string() : TrimWhitespace(line.substr(colon + 1));
}

}  // namespace

std::string StripLineEndings(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') result += c;
    }
    return result;
}

// Text without a leading number, such as "" or "abc", gives 0, the same as "0".
int IntegerValueOf(std::string_view text) { return LeadingInteger(text).value_or(0); }

double DoubleValueOf(std::string_view text) {
    // Find the extent of [sign] digits [. digits] [e [sign] digits] ourselves so
    // that "inf", "nan" and hexadecimal floats are not accepted.
    size_t pos = SkipAsciiSpace(text);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // numberStart lies after the sign, so from_chars sees only the unsigned number and the sign is
    // applied at the end.
    const size_t numberStart = pos;
    // Counts integer digits from the first non-zero digit, or minus the zeros after the point
    // before it, then adds the exponent: "123.4" gives 3, "0.001" gives -2, "1e400" gives 401.
    // Only its sign is used, to tell overflow from underflow.
    long long scale = 0;  // decimal exponent of the leading significant digit
    bool seenDigit = false, seenNonZero = false, seenPoint = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        // Only the first '.' belongs to the number; a second one ends it, so "1.2.3" reads as 1.2.
        if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else if (IsDigit(c)) {
            seenDigit = true;
            if (c != '0') seenNonZero = true;
            if (!seenNonZero && seenPoint) --scale;
            if (seenNonZero && !seenPoint) ++scale;
        } else {
            break;
        }
    }
    if (!seenDigit) return 0.0;
    // An 'e' is taken only when digits follow it, after an optional sign; "2e" and "2e+" stop
    // before the 'e' and read as 2.
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        size_t exponentPos = pos + 1;
        if (exponentPos < text.size() && (text[exponentPos] == '+' || text[exponentPos] == '-')) ++exponentPos;
        if (exponentPos < text.size() && IsDigit(text[exponentPos])) {
            // The text after the 'e' starts with the sign or a digit, so IntegerValueOf reads
            // exactly the exponent and saturates for huge ones.
            const std::string_view exponentText = text.substr(pos + 1);
            scale += IntegerValueOf(exponentText);
            for (pos = exponentPos; pos < text.size() && IsDigit(text[pos]); ++pos) {}
        }
    }

    double value = 0.0;
    const char* first = text.data() + numberStart;
    const char* last = text.data() + pos;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // On out-of-range, from_chars leaves value unset; the sign of scale picks the result: "1e400"
    // gives HUGE_VAL, "1e-400" gives 0.
    if (error == std::errc::result_out_of_range) {
        value = scale > 0 ? HUGE_VAL : 0.0;
    } else if (error != std::errc() || end != last) {
        return 0.0;
    }
    return negative ? -value : value;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point timeStamp) {
    const auto elapsed = std::chrono::steady_clock::now() - timeStamp;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

bool NearlyEqual(double a, double b) { return WithinTolerance(a, b, 0.001); }

bool WithinTolerance(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

std::string HexDigitForNibble(unsigned value) {
    if (value > 15) return "*";
    return std::string(1, "0123456789abcdef"[value]);
}

uint32_t ParseHexValue(std::string_view text) {
    uint32_t result = 0;
    for (char c : text) {
        // A non-digit counts as digit 0 but still shifts: "1G" gives 0x10, where ParseHexDigits
        // gives 1. Unsigned arithmetic wraps modulo 2^32.
        result = result * 16 + static_cast<uint32_t>(std::max(HexDigitValue(c), 0));
    }
    return result;
}

uint32_t ParseHexDigits(std::string_view text) {
    uint32_t result = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit >= 0) result = result * 16 + static_cast<uint32_t>(digit);
    }
    return result;
}

std::string FormatGroupedNumber(long long number) {
    std::locale locale = std::locale::classic();
    try {
        // std::locale("") follows the environment's locale settings and throws when they name an
        // unknown locale; the classic locale, which has no grouping, then stays in use.
        locale = std::locale("");
    } catch (...) {
        // An unknown or broken locale setting: plain digits.
    }
    std::ostringstream out;
    out.imbue(locale);
    out << number;
    return out.str();
}

int ErrorCodeOf(std::string_view reply) {
    const size_t pos = reply.find("ERR");
    // "ERR 12" gives 12 because the integer reader skips the space; "ERR" with no digits after it
    // gives 0.
    return pos == std::string_view::npos ? 0 : IntegerValueOf(reply.substr(pos + 3));
}

// Without a comma, find returns npos, and substr(0, npos) keeps the whole text.
std::string TextBeforeComma(std::string_view text) { return std::string(text.substr(0, text.find(','))); }

std::string TextAfterComma(std::string_view text) {
    const size_t comma = text.find(',');
    return std::string(comma == std::string_view::npos ? text : text.substr(comma + 1));
}

std::string ValueAfterKey(std::string_view key, std::string_view text) {
    // An empty key is never found and gives an empty value; ValueAfterKey("id=", "id=42 ok") gives
    // "42".
    const auto pos = FindTextFrom(text, key, 0);
    if (!pos) return {};
    const std::string_view rest = text.substr(*pos + key.size());
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string ValueAfterKeyToLineEnd(std::string_view key, std::string_view text) {
    if (key.empty()) return {};
    const auto sameIgnoringCase = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    const auto hit = std::search(text.begin(), text.end(), key.begin(), key.end(), sameIgnoringCase);
    if (hit == text.end()) return {};
    const std::string_view rest = text.substr(static_cast<size_t>(hit - text.begin()) + key.size());
    // Only '\n' ends the value; a '\r' before it is kept.
    return std::string(rest.substr(0, rest.find('\n')));
}

std::optional<size_t> FindTextFrom(std::string_view text, std::string_view pattern, size_t start) {
    if (pattern.empty() || start > text.size()) return std::nullopt;
    const size_t pos = text.find(pattern, start);
    if (pos == std::string_view::npos) return std::nullopt;
    return pos;
}

std::string RemoveFirstOccurrence(std::string_view text, std::string_view pattern) {
    std::string result(text);
    // An empty pattern is never found, so the text comes back unchanged.
    if (const auto pos = FindTextFrom(text, pattern, 0)) result.erase(*pos, pattern.size());
    return result;
}

std::string TrimWhitespace(std::string_view text) {
    while (const size_t length = WhitespaceLengthAt(text, 0)) text.remove_prefix(length);
    while (const size_t length = TrailingWhitespaceLength(text)) text.remove_suffix(length);
    return std::string(text);
}

std::string UnderscoreSpaces(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), ' ', '_');
    return result;
}

std::string RemoveSpaces(std::string_view text) { return ReplaceAll(text, " ", ""); }

std::string EscapeSpaces(std::string_view text) { return ReplaceAll(text, " ", "\\ "); }

std::string ExpandInfinitySign(std::string_view text) { return ReplaceAll(text, "\u221E", "infinity"); }

std::vector<ApplicationEntry> ParseApplicationList(const std::vector<std::string>& lines) {
    std::vector<ApplicationEntry> result;
    // An index of -1 marks it as missing; name and version count as missing while they are empty.
    ApplicationEntry pending{-1, {}, {}};
    for (const std::string& line : lines) {
        // Keys are matched anywhere in the line and are case-sensitive, so one line may set more
        // than one field; a later line overwrites a field while its entry is still incomplete.
        if (line.find("Index") != std::string::npos) {
            // An index that does not parse stays -1, so the entry waits for a valid index line.
            pending.index = LeadingInteger(TrimmedTextAfterColon(line)).value_or(-1);
        }
        if (line.find("Name") != std::string::npos) pending.name = TrimmedTextAfterColon(line);
        if (line.find("Version") != std::string::npos) pending.version = TrimmedTextAfterColon(line);

        // An entry is emitted as soon as all three fields are present, whatever the line order; an
        // incomplete last entry is dropped.
        if (pending.index != -1 && !pending.name.empty() && !pending.version.empty()) {
            result.push_back(std::move(pending));
            pending = ApplicationEntry{-1, {}, {}};
        }
    }
    return result;
}

std::string PercentEncodeWhitespace(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        // Every byte of a white-space character is encoded: a tab becomes "%09", and a multi-byte
        // character gives one %XX for each of its bytes.
        if (const size_t length = WhitespaceLengthAt(text, pos)) {
            for (size_t i = 0; i < length; ++i) AppendPercentEncoded(result, static_cast<unsigned char>(text[pos + i]));
            pos += length;
        } else {
            result += text[pos++];
        }
    }
    return result;
}

std::string PercentEncodeQuery(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (IsQueryCharacter(c)) {
            result += c;
        } else {
            AppendPercentEncoded(result, static_cast<unsigned char>(c));
        }
    }
    return result;
}

}  // namespace vlx
