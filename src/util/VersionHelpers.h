#pragma once

// Version texts: the application's own version, dotted application versions
// (as published on the update server) and the device library versions.

#include <string>
#include <string_view>
#include <vector>

namespace vlx {

// The application's short version string, e.g. "1.4.2".
std::string ApplicationVersionString();

// Each "."-separated field, in order, is one base-100 digit:
// "2.3.1" -> 20301, "2.10" -> 210.
long long DottedVersionNumber(std::string_view text);

// 1 when a is newer than b, -1 when older, 0 when equal (by DottedVersionNumber).
int CompareDottedVersions(std::string_view a, std::string_view b);

// The numbers of the version word that ends a library name
// ("Lens library v2.1.5b" -> {2, 1, 5}). An empty name gives an empty list.
std::vector<int> LibraryVersionNumbers(std::string_view libraryName);

// The letter suffix of that version word ("v2.1.5b" -> "b"); often empty.
std::string LibraryVersionLetters(std::string_view libraryName);
// The library's name without its last word (the version word), the other
// words joined by single spaces; a one-word name as it is.
std::string LibraryNameWithoutVersion(std::string_view fullName);

// 1 when library a is newer than b, -1 when older, 0 when the same. A
// single-number (legacy) version N counts as (N / 100 + 1).(N % 100), so
// legacy libraries rank below every 2.x library.
int CompareLibraryVersions(std::string_view a, std::string_view b);

// The version word read as a floating-point number ("v2.1.5" -> 2.1);
// -1 for an empty name.
double LibraryVersionFloat(std::string_view name);

}  // namespace vlx
