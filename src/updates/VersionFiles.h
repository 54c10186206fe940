// The server's version files: property-list dictionaries (XML or binary).
// The application versions file holds, under this application's identifier,
// the newest version and its download address; under "MacAppMessages" the
// numbered news entries; under "AppUserManual" and "LibraryUserManual" the
// manuals' addresses. The library versions file holds one entry per library
// name (spaces as "_"). Readers return nothing for malformed content.
#pragma once

#include "util/PropertyList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlx::updates {

// The library name looked up when the controller's own is not listed.
inline constexpr const char* kFallbackLibraryName = "Canon ZR-904 Library";

// The file as a dictionary; nothing when it is not a property list or not a
// dictionary at its top.
std::optional<PlistValue> ReadVersionsFile(const std::vector<std::uint8_t>& bytes);

struct AppVersionEntry {
    std::string version;      // dotted, such as "3.2.1"
    std::string downloadURL;  // white space percent-encoded
};
// The entry under identifier; nothing when it or its "version" is missing.
std::optional<AppVersionEntry> ReadAppVersion(const PlistValue& file, const std::string& identifier);

// The news entries i = 1..99 whose "<textKey>i" and "specificversion<i>" are
// both present, not empty, and whose version equals version, in order of i.
// textKey is "startmessage" (shown at start) or "message" (before a download).
std::vector<std::string> NewsMessages(const PlistValue& file, const std::string& textKey, const std::string& version);

// A manual's address: "AppUserManual" (application) or "LibraryUserManual";
// empty when the entry or its "downloadurl" is missing.
std::string ManualURL(const PlistValue& file, bool applicationManual);

struct LibraryEntry {
    std::string name;           // the name it was found under (spaces, not "_")
    bool fallback = false;      // found under kFallbackLibraryName, not the controller's own
    int numericalVersion = 0;   // the leading digits of "numericalversion"
    std::string letterVersion;  // may be empty
    std::string downloadURL;    // as the file gives it
    std::string fileName;       // what the image is saved as, as the file gives it
    std::string sha256;         // lower-case hex; empty when the file gives none
};
enum class LibraryLookup { Found, NotListed, Malformed };
// Looks up libraryName, then the fallback name.
LibraryLookup ReadLibraryEntry(const PlistValue& file, const std::string& libraryName, LibraryEntry& entry);

// What a Save dialog proposes for a file name a server gives: the name when
// it is a plain file name; empty (propose nothing) when it holds a path
// separator or a control character, is "." or "..", empty or too long.
std::string ProposedFileName(const std::string& name);

// The server's library is newer than the running one (number, then letter;
// an unknown running number, -1, is always older).
bool LibraryIsNewer(int serverNumber, const std::string& serverLetter, int runningNumber,
                    const std::string& runningLetter);

// SHA-256 of bytes as lower-case hex.
std::string Sha256Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace vlx::updates
