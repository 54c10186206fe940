// Configuration files (".vlxcfg") as `config restore` and the configuration
// window read them, through DecodeConfigurationFile: the property list (XML
// or binary), the raw-DEFLATE stream, the container with its chunk table,
// and the header's keyed archive.
//
// The two check values keep random bytes from reaching the inner layers, so
// the first byte of the input chooses what the rest is, and the file around
// it is made with valid check values:
//   1  the raw-DEFLATE stream of "Settings2"
//   2  the container, without its inner check value
//   3  the header chunk (a keyed archive) of a new-platform container
//   anything else: the whole input is the file (a saved file is a seed as is)
// A file that is read is written again and must read back the same.
#include "config/ConfigurationFile.h"
#include "util/KeyedArchive.h"

#include "FuzzCheck.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace vlx;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The masks the file's two check values are combined with.
constexpr std::uint32_t kOuterMask = 0x5F564C58;
constexpr std::uint32_t kInnerMask = 0x43464721;

std::uint32_t Crc(const Bytes& bytes) {
    return static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

void PutLittleEndian(Bytes& out, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes Deflate(const Bytes& input) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    Bytes out(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Base64(const Bytes& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t group =
            bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// The file around a "Settings2" stream, with its outer check value.
std::string FileAroundStream(const Bytes& packed) {
    Bytes outer;
    PutLittleEndian(outer, Crc(packed) ^ kOuterMask, 4);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Settings2</key>\n\t<data>" +
           Base64(packed) +
           "</data>\n"
           "\t<key>Settings4</key>\n\t<false/>\n"
           "\t<key>Settings5</key>\n\t<string></string>\n"
           "\t<key>Settings8</key>\n\t<data>" +
           Base64(outer) +
           "</data>\n"
           "</dict>\n</plist>\n";
}

std::string FileAroundContainer(Bytes container) {
    PutLittleEndian(container, Crc(container) ^ kInnerMask, 4);
    return FileAroundStream(Deflate(container));
}

// A new-platform container whose header chunk is the given bytes.
std::string FileAroundHeader(const Bytes& header) {
    const std::vector<Bytes> chunks = {Bytes(12, 0x11), Bytes(256, 0x22), header, Bytes(32, 0x33), Bytes(256, 0x44)};
    Bytes payload;
    std::vector<ArchiveItem> ends;
    for (const Bytes& chunk : chunks) {
        payload.insert(payload.end(), chunk.begin(), chunk.end());
        ends.emplace_back(static_cast<std::int64_t>(payload.size()));
    }
    const Bytes table = ArchiveList(ends);
    Bytes container;
    PutLittleEndian(container, table.size(), 8);
    container.insert(container.end(), table.begin(), table.end());
    container.insert(container.end(), payload.begin(), payload.end());
    return FileAroundContainer(std::move(container));
}

bool SameContents(const ConfigurationFile& a, const ConfigurationFile& b) {
    return a.newPlatform == b.newPlatform && a.serialNumber == b.serialNumber && a.locked == b.locked &&
           a.capabilities == b.capabilities && a.network == b.network && a.consoles == b.consoles &&
           a.working == b.working && a.bootApplicationIndex == b.bootApplicationIndex && a.baud == b.baud &&
           a.legacyRecord == b.legacyRecord && a.legacy == b.legacy;
}

void Decode(std::string_view file) {
    for (const bool legacyDevice : {false, true}) {
        const DecodedConfigurationFile decoded = DecodeConfigurationFile(file, legacyDevice);
        if (decoded.status != ConfigurationFileStatus::Ok) continue;
        FUZZ_CHECK(decoded.file.newPlatform != legacyDevice);
        const std::optional<std::string> written = EncodeConfigurationFile(decoded.file);
        FUZZ_CHECK(written.has_value());
        const DecodedConfigurationFile again = DecodeConfigurationFile(*written, legacyDevice);
        FUZZ_CHECK(again.status == ConfigurationFileStatus::Ok);
        FUZZ_CHECK(SameContents(again.file, decoded.file));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes rest = size > 0 ? Bytes(data + 1, data + size) : Bytes();
    switch (size > 0 ? data[0] : 0) {
    case 1: Decode(FileAroundStream(rest)); break;
    case 2: Decode(FileAroundContainer(rest)); break;
    case 3: Decode(FileAroundHeader(rest)); break;
    default: Decode(std::string_view(reinterpret_cast<const char*>(data), size)); break;
    }
    return 0;
}
