/*
 * Reads and compares version texts. Dotted versions become one number with two decimal places per
 * field. Library names are compared by the numbers of their last word, then by its letters. Split,
 * LastWord and TrimCharacters cut the texts, and IntegerValueOf or DoubleValueOf read the numbers,
 * so a field without a leading number counts as 0. The build must define VLX_VERSION_STRING.
 */
#include "util/VersionHelpers.h"

#include "util/TextHelpers.h"

#include <array>
#include <string>
#include <vector>

#ifndef VLX_VERSION_STRING
#error "VLX_VERSION_STRING must be defined by the build"
#endif

namespace vlx {

namespace {

// Characters trimmed from a library's version word before reading numbers.
constexpr std::string_view kVersionWordTrim = "abcdefghijklmnopqrstuvwxyz!@#$%^&*";

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Empty fields are kept: "1..2" gives "1", "" and "2".
    for (size_t pos; (pos = text.find(separator, start)) != std::string_view::npos; start = pos + 1) {
        fields.push_back(text.substr(start, pos - start));
    }
    fields.push_back(text.substr(start));
    return fields;
}

std::string_view LastWord(std::string_view name) {
    const size_t space = name.rfind(' ');
    return space == std::string_view::npos ? name : name.substr(space + 1);
}

std::string_view TrimCharacters(std::string_view text, std::string_view set) {
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

int Sign(long long difference) { return difference > 0 ? 1 : (difference < 0 ? -1 : 0); }

// major, minor, third of a non-empty number list.
std::array<long long, 3> VersionParts(const std::vector<int>& numbers) {
    if (numbers.size() == 1) {
        const long long legacy = numbers[0];
        // A single number is read in a legacy form: 215 gives 3, 15, 0.
        return {legacy / 100 + 1, legacy % 100, 0};
    }
    return {numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
}

int CompareLetters(const std::string& a, const std::string& b) {
    if (a == b) return 0;
    if (b.empty()) return 1;
    if (a.empty()) return -1;
    // Only the first letters decide, and an empty text ranks lower: "b" ranks after "a", and "a"
    // after "".
    return Sign(static_cast<int>(static_cast<unsigned char>(a[0])) - static_cast<unsigned char>(b[0]));
}

}  // namespace

std::string ApplicationVersionString() { return VLX_VERSION_STRING; }

long long DottedVersionNumber(std::string_view text) {
    // Unsigned arithmetic so that absurdly long texts wrap instead of overflowing.
    unsigned long long number = 0;
    for (std::string_view field : Split(text, '.')) {
        // "1.2.3" gives ((1*100)+2)*100+3 = 10203; a field of 100 or more spills into the one
        // before it, so "1.100" equals "2.0".
        number = number * 100 + static_cast<unsigned long long>(IntegerValueOf(field));
    }
    return static_cast<long long>(number);
}

int CompareDottedVersions(std::string_view a, std::string_view b) {
    const long long numberA = DottedVersionNumber(a);
    const long long numberB = DottedVersionNumber(b);
    // Fields line up only when both texts have the same number of them: "1.2" gives 102, below
    // "1.0.0" at 10000.
    return numberA > numberB ? 1 : (numberA < numberB ? -1 : 0);
}

std::vector<int> LibraryVersionNumbers(std::string_view libraryName) {
    if (libraryName.empty()) return {};
    std::vector<int> numbers;
    // "lib v1.4.2" trims to "1.4.2" and gives 1, 4, 2; upper-case letters are not in the trim set.
    for (std::string_view field : Split(TrimCharacters(LastWord(libraryName), kVersionWordTrim), '.')) {
        numbers.push_back(IntegerValueOf(field));
    }
    return numbers;
}

std::string LibraryVersionLetters(std::string_view libraryName) {
    std::string_view word = LastWord(libraryName);
    if (word.empty()) return {};
    // The first character is dropped before digits and dots are trimmed from both ends: "v1.4b"
    // gives "b".
    word.remove_prefix(1);
    return std::string(TrimCharacters(word, "0123456789."));
}

int CompareLibraryVersions(std::string_view a, std::string_view b) {
    const std::vector<int> numbersA = LibraryVersionNumbers(a);
    const std::vector<int> numbersB = LibraryVersionNumbers(b);
    // A name with no version numbers ranks below any name that has them.
    if (numbersB.empty()) return numbersA.empty() ? 0 : 1;
    if (numbersA.empty()) return -1;

    const auto partsA = VersionParts(numbersA);
    const auto partsB = VersionParts(numbersB);
    for (size_t i = 0; i < partsA.size(); ++i) {
        if (partsA[i] != partsB[i]) return Sign(partsA[i] - partsB[i]);
    }
    return CompareLetters(LibraryVersionLetters(a), LibraryVersionLetters(b));
}

double LibraryVersionFloat(std::string_view name) {
    if (name.empty()) return -1.0;
    // "lib v2.5" gives 2.5.
    return DoubleValueOf(TrimCharacters(LastWord(name), kVersionWordTrim));
}

}  // namespace vlx

namespace vlx {

std::string LibraryNameWithoutVersion(std::string_view fullName) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : fullName) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    // A single word is returned unchanged; with more words the last is dropped and the rest are
    // joined by single spaces, so "Foo  Bar 1.2" gives "Foo Bar".
    if (words.size() <= 1) return words.empty() ? std::string() : words.front();
    std::string name;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) name += (i ? " " : "") + words[i];
    return name;
}

}  // namespace vlx
