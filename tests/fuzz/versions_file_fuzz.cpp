// The update server's versions files: the bytes read as a property list,
// then every entry the program looks up (the application's version and
// download address, news messages, manuals, a library under its own name or
// the fallback), and the comparisons made with what was found.
#include "updates/UpdateServer.h"
#include "updates/VersionFiles.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace vlx;
using namespace vlx::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto file = ReadVersionsFile(bytes);
    if (!file) return 0;
    FUZZ_CHECK(file->As<PlistDictionary>() != nullptr);
    if (const auto app = ReadAppVersion(*file, kApplicationIdentifier)) {
        FUZZ_CHECK(!app->version.empty());
        FUZZ_CHECK(app->downloadURL.find(' ') == std::string::npos);
        NewsMessages(*file, "message", app->version);
    }
    for (const char* key : {"startmessage", "message"})
        for (const std::string& message : NewsMessages(*file, key, "1.0")) FUZZ_CHECK(!message.empty());
    ManualURL(*file, true);
    ManualURL(*file, false);
    for (const char* name : {"Vorlix Lens Library", "Canon ZR-904 Library", ""}) {
        LibraryEntry entry;
        if (ReadLibraryEntry(*file, name, entry) != LibraryLookup::Found) continue;
        LibraryIsNewer(entry.numericalVersion, entry.letterVersion, 105, "");
        LibraryIsNewer(entry.numericalVersion, entry.letterVersion, -1, "a");
        const std::string url =
            ResolveServerURL("https://h.example", RewriteDownloadURL(entry.downloadURL, "backup.example", "h.example"));
        FUZZ_CHECK(url.find(' ') == std::string::npos);
        // A server on the network names only https:// addresses.
        FUZZ_CHECK(url.empty() || url.starts_with("https://"));
        const std::string local = ResolveServerURL("file:///nonexistent/mirror", entry.downloadURL);
        FUZZ_CHECK(local.empty() || local.starts_with("https://") || local.starts_with("file://"));
        FUZZ_CHECK(ProposedFileName(entry.fileName).find('/') == std::string::npos);
    }
    return 0;
}
