/*
 * Turns a device configuration into property-list text and back, checking it on the way in.
 * Encoding packs the chunks (capabilities, settings images and an archived header list) into a
 * container with a table of chunk end offsets and an inner masked CRC-32, deflates it raw, and
 * stores it under "Settings2" with an outer masked CRC-32 under "Settings8". Decoding reverses
 * those steps: outer check, bounded inflate, container parse, then the header's first entry picks
 * the platform. A platform mismatch yields its own status, and every chunk is checked for size,
 * saved settings and value ranges. Files are written atomically and read with a size cap.
 */
#include "config/ConfigurationFile.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "util/AtomicFile.h"
#include "util/Crc32.h"
#include "util/Deflate.h"
#include "util/KeyedArchive.h"
#include "util/PropertyList.h"

namespace vlx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The two check values are CRC-32s combined with these masks; a file passes
// only when it was written with the same two.
constexpr std::uint32_t kOuterMask = 0x5F564C58;  // "_VLX"
constexpr std::uint32_t kInnerMask = 0x43464721;  // "CFG!"

// A container is a few hundred bytes; anything that unpacks to more is not one.
constexpr std::size_t kMaxContainer = 1u << 20;

// Appends the low `bytes` bytes of value, least significant first; 0x1234 with 4 gives 34 12 00
// 00.
void PutLittleEndian(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Starts from the last byte, the most significant one, and shifts each earlier byte in below it,
// so 34 12 00 00 gives 0x1234; the caller must have count bytes available.
std::uint64_t LittleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Four bytes per word in order, so the chunk is 4 × words.size() bytes long.
Bytes CapabilityBytes(const Capabilities& capabilities) {
    Bytes out;
    for (std::uint32_t word : capabilities.words) PutLittleEndian(out, word, 4);
    return out;
}

// Only whole words present in the chunk are read; the rest keep their default values, and a
// trailing partial word is ignored, so a 10-byte chunk fills two words.
Capabilities CapabilitiesFromBytes(const Bytes& bytes) {
    Capabilities capabilities;
    for (std::size_t i = 0; i < capabilities.words.size() && 4 * (i + 1) <= bytes.size(); ++i)
        capabilities.words[i] = static_cast<std::uint32_t>(LittleEndian(bytes.data() + 4 * i, 4));
    return capabilities;
}

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& image) {
    return Bytes(image.begin(), image.end());
}

const std::int64_t* Integer(const ArchiveItem& item) { return std::get_if<std::int64_t>(&item); }

// A boolean entry; archives of other programs may hold it as an integer.
std::optional<bool> Boolean(const ArchiveItem& item) {
    if (const auto* b = std::get_if<bool>(&item)) return *b;
    if (const auto* i = Integer(item)) return *i != 0;
    return std::nullopt;
}

// The counterpart of Boolean: a boolean entry counts as 1 or 0 where a number is wanted.
std::optional<std::int64_t> Number(const ArchiveItem& item) {
    if (const auto* i = Integer(item)) return *i;
    if (const auto* b = std::get_if<bool>(&item)) return *b ? 1 : 0;
    return std::nullopt;
}

// Layout: 8-byte little-endian table length, the archived list of running chunk ends, the chunks
// back to back, then the CRC-32 of all preceding bytes XOR kInnerMask. Chunks of 3 and 5 bytes
// give the ends 3 and 8.
Bytes BuildContainer(const std::vector<Bytes>& chunks) {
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
    PutLittleEndian(container, Crc32(container.data(), container.size()) ^ kInnerMask, 4);
    return container;
}

// The chunks, or nothing when the table or the inner check value is wrong.
std::optional<std::vector<Bytes>> ReadContainer(const Bytes& container) {
    // The smallest container holds just the length field and the check value.
    if (container.size() < 8 + 4) return std::nullopt;
    // Computed over everything but the last four bytes, where BuildContainer puts the stored check
    // value.
    const std::uint32_t inner = Crc32(container.data(), container.size() - 4) ^ kInnerMask;
    const std::uint64_t tableLength = LittleEndian(container.data(), 8);
    // The table must fit between the length field and the check value; since the size is at least
    // 12 here, the subtraction cannot wrap.
    if (tableLength > container.size() - 8 - 4) return std::nullopt;
    const auto tableStart = container.begin() + 8;
    const auto table =
        UnarchiveList(Bytes(tableStart, tableStart + static_cast<std::ptrdiff_t>(tableLength)), ArchiveTexts::Refused);
    if (!table) return std::nullopt;

    const std::size_t payloadStart = 8 + static_cast<std::size_t>(tableLength);
    // This size still counts the trailing four check bytes, which is why each end is compared with
    // payloadSize - 4.
    const std::size_t payloadSize = container.size() - payloadStart;
    std::vector<Bytes> chunks;
    std::size_t begin = 0;
    for (const ArchiveItem& item : *table) {
        const std::int64_t* end = Integer(item);
        // Ends must never go backwards and must stay clear of the check value; an end equal to the
        // previous one gives an empty chunk.
        if (!end || *end < static_cast<std::int64_t>(begin) || static_cast<std::uint64_t>(*end) > payloadSize - 4)
            return std::nullopt;
        const auto from = container.begin() + static_cast<std::ptrdiff_t>(payloadStart + begin);
        chunks.emplace_back(from, from + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(*end) - begin));
        begin = static_cast<std::size_t>(*end);
    }
    // The inner check value follows the last chunk.
    const std::size_t checkAt = payloadStart + begin;
    // The value stored right after the last chunk is compared with the CRC computed earlier over
    // all but the final four bytes.
    if (checkAt + 4 > container.size() || LittleEndian(container.data() + checkAt, 4) != inner) return std::nullopt;
    return chunks;
}

std::optional<PlistValue> ReadDictionary(std::string_view bytes) {
    // "bplist00" opens every binary property list; anything else is parsed as XML.
    if (bytes.substr(0, 8) == "bplist00") return ReadBinaryPropertyList(Bytes(bytes.begin(), bytes.end()));
    return ReadXmlPropertyList(bytes);
}

bool Fits(const Bytes& chunk, std::size_t size) { return chunk.size() <= size; }

// A settings image whose version byte is 0 (or missing) was never read from
// a device: restoring it would write zeros over the device's settings.
bool ImageWasSaved(const Bytes& chunk) { return chunk.size() > nvm::version.offset && chunk[nvm::version.offset] != 0; }

// Header values go to the device as they are: a value outside what the
// device takes is refused, never cut to fit. A baud rate of 0 was not
// known when the file was saved.
bool BootIndexFits(std::int64_t index) { return index >= 0 && index <= 255; }
// Both limits are inclusive; 0 passes on its own as the unknown rate.
bool BaudFits(std::int64_t baud) { return baud == 0 || (baud >= kLowestBaudRate && baud <= kHighestBaudRate); }

}  // namespace

// Copies the images into variable-length chunks; nothing is checked until the file is decoded.
ConfigurationFile NewPlatformConfigurationFile(const Capabilities& capabilities, const SettingsImage& network,
                                               const ConsoleImage& consoles, const SettingsImage& working,
                                               int bootApplicationIndex, int baud, std::string serialNumber,
                                               bool locked) {
    ConfigurationFile file;
    file.newPlatform = true;
    file.capabilities = capabilities;
    file.network = ToBytes(network);
    file.consoles = ToBytes(consoles);
    file.working = ToBytes(working);
    file.bootApplicationIndex = bootApplicationIndex;
    file.baud = baud;
    file.serialNumber = std::move(serialNumber);
    file.locked = locked;
    return file;
}

ConfigurationFile LegacyConfigurationFile(const LegacyConfiguration& record, const SettingsImage& legacy,
                                          const Capabilities& capabilities, std::string serialNumber, bool locked) {
    ConfigurationFile file;
    file.newPlatform = false;
    file.legacyRecord = PackLegacyConfiguration(record);
    file.legacy = ToBytes(legacy);
    file.capabilities = capabilities;
    file.serialNumber = std::move(serialNumber);
    file.locked = locked;
    return file;
}

// Port bauds as 4-byte little-endian words, then the three per-port byte arrays, then one zero
// byte. ApplyLegacyConfigurationBytes reads this back at the fixed offsets 20, 25 and 30, so order
// and sizes must match it.
std::vector<std::uint8_t> PackLegacyConfiguration(const LegacyConfiguration& record) {
    Bytes out;
    for (std::int32_t baud : record.portBaud) PutLittleEndian(out, static_cast<std::uint32_t>(baud), 4);
    out.insert(out.end(), record.portNewLanguage.begin(), record.portNewLanguage.end());
    out.insert(out.end(), record.portVerbose.begin(), record.portVerbose.end());
    out.insert(out.end(), record.portFlag3.begin(), record.portFlag3.end());
    out.push_back(0);
    return out;
}

// The bytes overlay the record's own packing, so a short input replaces only leading fields and
// the rest keep the record's values; bytes past the packed size are dropped. Eight bytes, for
// example, change only the first two bauds.
void ApplyLegacyConfigurationBytes(LegacyConfiguration& record, const std::vector<std::uint8_t>& bytes) {
    Bytes packed = PackLegacyConfiguration(record);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), packed.size())),
              packed.begin());
    for (std::size_t i = 0; i < record.portBaud.size(); ++i)
        record.portBaud[i] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(LittleEndian(packed.data() + 4 * i, 4)));
    std::copy(packed.begin() + 20, packed.begin() + 25, record.portNewLanguage.begin());
    std::copy(packed.begin() + 25, packed.begin() + 30, record.portVerbose.begin());
    std::copy(packed.begin() + 30, packed.begin() + 35, record.portFlag3.begin());
}

// Both layouts keep the header list at chunk 2 with the platform marker first (true or false),
// which is where the decoder looks before it knows the platform.
std::optional<std::string> EncodeConfigurationFile(const ConfigurationFile& file) {
    std::vector<Bytes> chunks;
    if (file.newPlatform) {
        chunks = {CapabilityBytes(file.capabilities), file.network,
                  ArchiveList({true, file.bootApplicationIndex, file.baud, file.serialNumber, file.locked}),
                  file.consoles, file.working};
    } else {
        chunks = {file.legacyRecord, file.legacy, ArchiveList({false, file.serialNumber, file.locked}),
                  CapabilityBytes(file.capabilities)};
    }
    // The outer check covers the compressed bytes. The lock flag and the serial number are also
    // stored as plain keys, but decoding takes them from the header only.
    const Bytes packed = DeflateRaw(BuildContainer(chunks));
    Bytes outer;
    PutLittleEndian(outer, Crc32(packed.data(), packed.size()) ^ kOuterMask, 4);
    return WriteXmlPropertyList(PlistDictionary{
        {"Settings2", packed}, {"Settings4", file.locked}, {"Settings5", file.serialNumber}, {"Settings8", outer}});
}

// Every early return leaves result.status at its initial value, so any malformed input reads as
// not a usable file.
DecodedConfigurationFile DecodeConfigurationFile(std::string_view bytes, bool deviceIsLegacy) {
    DecodedConfigurationFile result;
    const std::optional<PlistValue> dictionary = ReadDictionary(bytes);
    if (!dictionary) return result;
    const PlistValue* packedValue = dictionary->Find("Settings2");
    const PlistValue* outerValue = dictionary->Find("Settings8");
    const PlistData* packed = packedValue ? packedValue->As<PlistData>() : nullptr;
    const PlistData* outer = outerValue ? outerValue->As<PlistData>() : nullptr;
    if (!packed || !outer || outer->size() < 4) return result;
    // The outer check runs before inflating, so altered data never reaches the inflater.
    if (LittleEndian(outer->data(), 4) != (Crc32(packed->data(), packed->size()) ^ kOuterMask)) return result;

    // Inflating stops at kMaxContainer, so a small file cannot unpack into an arbitrarily large
    // buffer.
    const auto container = InflateRaw(*packed, kMaxContainer);
    if (!container) return result;
    const std::optional<std::vector<Bytes>> parts = ReadContainer(*container);
    // Three chunks is the least that still includes the header at index 2.
    if (!parts || parts->size() < 3) return result;
    const std::vector<Bytes>& chunks = *parts;
    // The header carries the serial number as text, so texts are accepted here, unlike in the
    // container's table.
    const auto header = UnarchiveList(chunks[2], ArchiveTexts::Accepted);
    if (!header || header->empty()) return result;
    const std::optional<bool> marker = Boolean((*header)[0]);
    if (!marker) return result;

    ConfigurationFile& file = result.file;
    file.newPlatform = *marker;
    // On a platform mismatch only file.newPlatform is filled; the status tells the caller why no
    // configuration came back.
    if (file.newPlatform && deviceIsLegacy) {
        result.status = ConfigurationFileStatus::NewPlatformFileOnLegacy;
        return result;
    }
    if (!file.newPlatform && !deviceIsLegacy) {
        result.status = ConfigurationFileStatus::LegacyFileOnNewPlatform;
        return result;
    }

    if (file.newPlatform) {
        // A new-platform file needs chunks 0 to 4 and five header entries: marker, boot index,
        // baud, serial number and lock flag.
        if (chunks.size() < 5 || header->size() < 5) return result;
        const auto boot = Number((*header)[1]);
        const auto baud = Number((*header)[2]);
        const auto* serial = std::get_if<std::string>(&(*header)[3]);
        const auto locked = Boolean((*header)[4]);
        // A chunk longer than its image cannot be taken whole: the file is refused.
        if (!boot || !baud || !serial || !locked || !Fits(chunks[1], kSettingsImageSize) ||
            !Fits(chunks[3], kConsoleImageSize) || !Fits(chunks[4], kSettingsImageSize) || !ImageWasSaved(chunks[4]) ||
            !BootIndexFits(*boot) || !BaudFits(*baud))
            return result;
        // A short capabilities chunk is accepted; the missing words stay at their defaults.
        file.capabilities = CapabilitiesFromBytes(chunks[0]);
        file.network = chunks[1];
        file.consoles = chunks[3];
        file.working = chunks[4];
        // Narrowing to int cannot change the value, because the boot index and the baud rate were
        // range-checked above.
        file.bootApplicationIndex = *boot;
        file.baud = *baud;
        file.serialNumber = *serial;
        file.locked = *locked;
    } else {
        if (header->size() < 3) return result;
        const auto* serial = std::get_if<std::string>(&(*header)[1]);
        const auto locked = Boolean((*header)[2]);
        if (!serial || !locked || !Fits(chunks[0], kLegacyRecordSize) || !Fits(chunks[1], kSettingsImageSize) ||
            !ImageWasSaved(chunks[1]))
            return result;
        file.legacyRecord = chunks[0];
        file.legacy = chunks[1];
        // The capabilities chunk is optional in legacy files; without it the defaults remain.
        if (chunks.size() > 3) file.capabilities = CapabilitiesFromBytes(chunks[3]);
        file.serialNumber = *serial;
        file.locked = *locked;
    }
    result.status = ConfigurationFileStatus::Ok;
    return result;
}

// -1 when encoding produced nothing, otherwise whatever WriteFileAtomically returns.
int WriteConfigurationFile(const std::string& path, const ConfigurationFile& file) {
    const std::optional<std::string> text = EncodeConfigurationFile(file);
    if (!text) return -1;
    return WriteFileAtomically(path, *text);
}

std::optional<std::string> ReadConfigurationFileBytes(const std::string& path) {
    // A configuration file is a few kilobytes.
    constexpr std::uintmax_t kMaxConfigurationFileSize = 1u << 20;
    std::error_code error;
    // The error_code overloads report a missing path or a directory as nullopt instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxConfigurationFileSize) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Keeps only what was actually read, in case the file shrank after its size was taken.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace vlx
