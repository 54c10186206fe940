// The settings file: the JSON text read into typed values and written back,
// and the file-backed store loading a file with these bytes (a damaged file
// is set aside, a good one can be saved and read again).
#include "util/FileSettingsStore.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

using namespace vlx;

namespace {

// One scratch folder per process, removed at exit.
const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vlx-settings-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

void EmptyFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

void TextRoundTrip(const std::string& text) {
    std::string error;
    const auto values = ParseSettingsJson(text, &error);
    if (!values) return;
    const std::string written = WriteSettingsJson(*values);
    std::string again;
    const auto reread = ParseSettingsJson(written, &again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *values);
    FUZZ_CHECK(WriteSettingsJson(*reread) == written);
}

void StoreLoad(const std::string& text) {
    const std::filesystem::path& folder = ScratchFolder();
    EmptyFolder(folder);
    const std::filesystem::path file = folder / "settings.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) std::abort();
    }
    {
        FileSettingsStore store(file);
        store.Get("LensList");
        store.GetStringList("RecentConnections");
        if (!store.SetAsidePath().empty()) {
            FUZZ_CHECK(!store.LoadError().empty());
            FUZZ_CHECK(std::filesystem::exists(store.SetAsidePath()));
        } else if (store.LoadError().empty()) {
            // What was read can be written and read back cleanly.
            FUZZ_CHECK(store.Save());
            FileSettingsStore reread(file);
            FUZZ_CHECK(reread.LoadError().empty());
        }
    }
    EmptyFolder(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TextRoundTrip(text);
    StoreLoad(text);
    return 0;
}
