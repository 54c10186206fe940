/*
 * Reads the server's property-list version files into plain values and compares versions and
 * library images. ReadVersionsFile picks the binary or XML reader by the file's first bytes and
 * keeps the file only when its top is a dictionary. The readers after it look up keys through
 * Text, which yields null for a key that is missing or not text, so a missing field leads to an
 * empty result or Malformed rather than an error. Sha256Hex writes the same lower-case hex form
 * that ReadLibraryEntry gives a "sha256" value.
 */
#include "updates/VersionFiles.h"

#include "updates/UpdateServer.h"
#include "util/TextHelpers.h"

#include <openssl/evp.h>

#include <cstdio>

namespace vlx::updates {

namespace {

// Null both when the key is missing and when its value is not a string.
const std::string* Text(const PlistValue& dictionary, std::string_view key) {
    const PlistValue* value = dictionary.Find(key);
    return value ? value->As<std::string>() : nullptr;
}

// The integer the text starts with (after white space and a sign): "30x"
// is 30. Nothing when no digit comes first, or when it has more than 9.
std::optional<int> LeadingNumber(const std::string& text) {
    const std::string trimmed = TrimWhitespace(text);
    // Only one sign is skipped, so "+-3" and "-" both give nothing.
    std::size_t at = trimmed.starts_with('-') || trimmed.starts_with('+') ? 1 : 0;
    const std::size_t start = at;
    int value = 0;
    for (; at < trimmed.size() && trimmed[at] >= '0' && trimmed[at] <= '9'; ++at) {
        // Reading stops at the tenth digit, so at most 999999999 is read and the int cannot
        // overflow: "123456789" gives 123456789, and "1234567890" gives nothing.
        if (at - start == 9) return std::nullopt;
        value = value * 10 + (trimmed[at] - '0');
    }
    if (at == start) return std::nullopt;
    return trimmed.starts_with('-') ? -value : value;
}

}  // namespace

std::optional<PlistValue> ReadVersionsFile(const std::vector<std::uint8_t>& bytes) {
    std::optional<PlistValue> file;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A binary property list begins with "bplist"; anything else, empty bytes included, goes to
    // the XML reader.
    if (text.starts_with("bplist"))
        file = ReadBinaryPropertyList(bytes);
    else
        file = ReadXmlPropertyList(text);
    if (!file || !file->As<PlistDictionary>()) return std::nullopt;
    return file;
}

std::optional<AppVersionEntry> ReadAppVersion(const PlistValue& file, const std::string& identifier) {
    const PlistValue* entry = file.Find(identifier);
    if (!entry || !entry->As<PlistDictionary>()) return std::nullopt;
    const std::string* version = Text(*entry, "version");
    if (!version || version->empty()) return std::nullopt;
    AppVersionEntry result;
    result.version = *version;
    // The address is optional; when it is absent, downloadURL stays empty.
    if (const std::string* url = Text(*entry, "downloadurl")) result.downloadURL = PercentEncodeWhitespace(*url);
    return result;
}

std::vector<std::string> NewsMessages(const PlistValue& file, const std::string& textKey, const std::string& version) {
    std::vector<std::string> messages;
    const PlistValue* news = file.Find("MacAppMessages");
    if (!news || !news->As<PlistDictionary>()) return messages;
    // All 99 numbers are tried and the missing ones skipped, so "message1" and "message5" are both
    // found even with no 2 to 4.
    for (int i = 1; i <= 99; ++i) {
        const std::string* text = Text(*news, textKey + std::to_string(i));
        const std::string* specific = Text(*news, "specificversion" + std::to_string(i));
        // The version must match exactly as text, so "3.2" does not match "3.2.0".
        if (!text || text->empty() || !specific || specific->empty() || *specific != version) continue;
        messages.push_back(*text);
    }
    return messages;
}

std::string ManualURL(const PlistValue& file, bool applicationManual) {
    const PlistValue* entry = file.Find(applicationManual ? "AppUserManual" : "LibraryUserManual");
    if (!entry) return {};
    const std::string* url = Text(*entry, "downloadurl");
    return url ? *url : std::string();
}

LibraryLookup ReadLibraryEntry(const PlistValue& file, const std::string& libraryName, LibraryEntry& entry) {
    entry = LibraryEntry{};
    entry.name = libraryName;
    // Keys spell spaces as "_", so the fallback name is looked up in that form too.
    const PlistValue* found = file.Find(UnderscoreSpaces(libraryName));
    if (!found) {
        found = file.Find(UnderscoreSpaces(kFallbackLibraryName));
        // entry.name holds the fallback name even when neither name was found.
        entry.name = kFallbackLibraryName;
        // Not marked as a fallback when the controller's own name is the fallback name.
        entry.fallback = libraryName != kFallbackLibraryName;
    }
    if (!found) return LibraryLookup::NotListed;
    if (!found->As<PlistDictionary>()) return LibraryLookup::Malformed;
    const std::string* number = Text(*found, "numericalversion");
    const std::string* letter = Text(*found, "letterversion");
    const std::string* url = Text(*found, "downloadurl");
    const std::string* fileName = Text(*found, "filename");
    const std::optional<int> numericalVersion = number ? LeadingNumber(*number) : std::nullopt;
    // All four fields are required, and "numericalversion" must start with a digit after white
    // space and a sign; "sha256" is optional.
    if (!numericalVersion || !letter || !url || !fileName) return LibraryLookup::Malformed;
    entry.numericalVersion = *numericalVersion;
    entry.letterVersion = *letter;
    entry.downloadURL = *url;
    entry.fileName = *fileName;
    if (const std::string* sha = Text(*found, "sha256")) {
        // Only A to F are lowered, to match the lower-case output of Sha256Hex; other characters
        // are kept as given.
        for (const char c : *sha) entry.sha256 += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    return LibraryLookup::Found;
}

std::string ProposedFileName(const std::string& name) {
    // The 255 limit counts bytes, not characters.
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return {};
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    return name;
}

bool LibraryIsNewer(int serverNumber, const std::string& serverLetter, int runningNumber,
                    const std::string& runningLetter) {
    // The number decides first, so an unknown running number of -1 is older than any server number
    // of 0 or more.
    if (serverNumber > runningNumber) return true;
    if (serverNumber < runningNumber) return false;
    // With equal numbers, a letter beats none, so 30 "a" is newer than 30 "". When both have
    // letters, only their first bytes are compared: 30 "b" is newer than 30 "a", while "ab" and
    // "a" tie.
    if (runningLetter.empty()) return !serverLetter.empty();
    if (serverLetter.empty()) return false;
    return static_cast<unsigned char>(serverLetter[0]) > static_cast<unsigned char>(runningLetter[0]);
}

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A one-shot digest: for SHA-256, length becomes 32, which gives 64 hex characters.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Room for two hex digits and the terminating NUL.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace vlx::updates
