// Writes seed files that the program itself makes: saved configuration
// files of both platforms (XML, and the same dictionary in binary form), the
// inner layers of a saved file in the forms config_file_fuzz takes, keyed
// archives, DEFLATE streams and a settings file.
//   vlx_fuzz_seeds <corpus folder>
#include "config/ConfigurationFile.h"
#include "util/Deflate.h"
#include "util/FileSettingsStore.h"
#include "util/KeyedArchive.h"
#include "util/PropertyList.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vlx;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Corpus folder taken from the command line; every Write puts its file under root/target, where
// target names the fuzzer whose corpus the seed belongs to.
std::filesystem::path root;

// Makes the target folder if needed and writes the bytes in binary mode, so no line ends are
// translated and any earlier seed of the same name is replaced.
void Write(const std::string& target, const std::string& name, const std::string& bytes) {
    const auto folder = root / target;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A nonzero mode becomes the first byte, the byte config_file_fuzz reads to choose the layer: 1
// stream, 2 container, 3 header; mode 0 writes the bytes as they are.
void Write(const std::string& target, const std::string& name, const Bytes& bytes, char mode = 0) {
    std::string text;
    if (mode) text.push_back(mode);
    text.append(bytes.begin(), bytes.end());
    Write(target, name, text);
}

// Fills each byte with seed + 3 * i, kept to 8 bits, then sets byte 0 to 3 whatever the seed; seed
// 5 gives 3, 8, 11, 14 and so on.
SettingsImage Image(std::uint8_t seed) {
    SettingsImage image{};
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(seed + i * 3);
    image[0] = 3;
    return image;
}

}  // namespace

// Returns 2 on a wrong argument count and 0 otherwise; each optional below is dereferenced without
// a check, so every encode and read step is assumed to succeed on these known inputs.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vlx_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    root = argv[1];

    // Only bytes 0 and 12 of the console image are nonzero.
    ConsoleImage consoles{};
    consoles[0] = 0x06;
    consoles[12] = 0x80;
    // One file from each constructor, so seeds cover both platforms' layouts.
    const ConfigurationFile newPlatform = NewPlatformConfigurationFile(
        Capabilities{{0x20300009, 0x04E00090, 7}}, Image(1), consoles, Image(9), 2, 57600, "VLX-0042", true);
    // Each per-port array has five entries with mixed values, so no port field is the same across
    // all ports.
    LegacyConfiguration record;
    record.portBaud = {9600, 19200, 38400, 57600, 115200};
    record.portNewLanguage = {1, 0, 1, 0, 1};
    record.portVerbose = {0, 1, 0, 1, 0};
    record.portFlag3 = {1, 1, 0, 0, 1};
    const ConfigurationFile legacy = LegacyConfigurationFile(record, Image(5), Capabilities{{12, 0, 0}}, "", false);

    // For each file the XML text seeds both the config_file and property_list corpora; that text
    // is then read back into a dictionary to produce the same content as a binary property list.
    for (const auto& [name, file] : {std::pair{"new-platform", newPlatform}, std::pair{"legacy", legacy}}) {
        const std::string xml = *EncodeConfigurationFile(file);
        Write("config_file", std::string(name) + ".vlxcfg", xml);
        Write("property_list", std::string(name) + ".vlxcfg", xml);
        const PlistValue dictionary = *ReadXmlPropertyList(xml);
        const Bytes binary = WriteBinaryPropertyList(dictionary);
        Write("config_file", std::string(name) + "-binary.vlxcfg", binary);
        Write("property_list", std::string(name) + "-binary.plist", binary);
        // The layers under the check values.
        const Bytes& packed = *dictionary.Find("Settings2")->As<PlistData>();
        // Settings2 holds the raw DEFLATE stream; with mode 1 the harness wraps it in a file with
        // a freshly computed outer check value, and the deflate corpus gets it without a prefix.
        Write("config_file", std::string(name) + "-stream", packed, '\x01');
        Write("deflate", std::string(name) + "-container.deflate", packed);
        Bytes container = *InflateRaw(packed);
        container.resize(container.size() - 4);  // the harness adds the inner check value
        // Mode 2 makes the harness deflate this container and wrap it again.
        Write("config_file", std::string(name) + "-container", container, '\x02');
    }
    // The same kind of keyed-archive list a new-platform header chunk holds; mode 3 places it as
    // the middle chunk of a built container.
    const Bytes header = ArchiveList({true, std::int64_t{2}, std::int64_t{57600}, std::string("VLX-0042"), true});
    Write("config_file", "new-platform-header", header, '\x03');
    Write("property_list", "header.archive", header);
    // Chunk end offsets in the form config_file_fuzz builds: 12, 12 + 256 = 268, 500, 500 + 32 =
    // 532 and 532 + 256 = 788.
    Write("property_list", "chunk-table.archive",
          ArchiveList({std::int64_t{12}, std::int64_t{268}, std::int64_t{500}, std::int64_t{532}, std::int64_t{788}}));
    // One item of each kind: false, a negative integer, a double, UTF-8 text with XML-special
    // characters, and an integer above 32 bits (2^40).
    Write(
        "property_list", "mixed.archive",
        ArchiveList({false, std::int64_t{-1}, 2.5, std::string("text with \xc3\xa9 and <&>"), std::int64_t{1} << 40}));

    const std::string text = "Lens library v2.1.5b\r\n%:1a2b\r\n@:1,0,0,EF 50mm f/1.8 STM\r\n";
    Write("deflate", "text.deflate", DeflateRaw(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));

    // The settings file is written through the real store in a temporary folder, which is emptied
    // first so no earlier run's file is read.
    const auto folder = std::filesystem::temp_directory_path() / "vlx-fuzz-seeds";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        // The store lives in its own block, so it is destroyed before the file is read back below.
        FileSettingsStore store(folder / "settings.json");
        // The values cover a bool, integers, a double, text that needs escaping, a list with an
        // empty string and a very large double.
        store.Set("ExtendedBaudRateSearch", true);
        store.Set("NetworkPort", 23LL);
        store.Set("FocusSlope", 76.25);
        store.Set("LastLens", std::string("EF 50mm f/1.8 STM \xe2\x88\x9e \"quoted\"\t\\"));
        store.Set("RecentConnections", std::vector<std::string>{"192.168.1.20:23", "/dev/ttyUSB0", ""});
        store.Set("Huge", 1e300);
        store.Set("Negative", -5LL);
    }
    std::ifstream in(folder / "settings.json", std::ios::binary);
    // The default istreambuf_iterator marks end of file, so the whole file is copied byte for
    // byte.
    Write("settings_file", "settings.json", std::string(std::istreambuf_iterator<char>(in), {}));
    std::filesystem::remove_all(folder);
    return 0;
}
