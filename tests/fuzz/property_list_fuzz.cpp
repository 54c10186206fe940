// Property lists, XML and binary, and the keyed-archive lists carried in
// them. Every reader gets the input; what one reads is written again and must
// read back the same (trees holding a NaN are not compared).
#include "util/KeyedArchive.h"
#include "util/PropertyList.h"

#include "FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

using namespace vlx;

namespace {

// Walks arrays and dictionaries recursively and stops at the first NaN double; since NaN never
// equals itself, such a tree would fail the equality checks even if it were written back exactly.
bool HoldsNaN(const PlistValue& value) {
    if (const double* d = value.As<double>()) return std::isnan(*d);
    if (const PlistArray* array = value.As<PlistArray>()) {
        for (const PlistValue& item : *array)
            if (HoldsNaN(item)) return true;
    }
    if (const PlistDictionary* dictionary = value.As<PlistDictionary>()) {
        for (const auto& [key, item] : *dictionary)
            if (HoldsNaN(item)) return true;
    }
    return false;
}

// Looks only at the list's own items, the doubles among them.
bool HoldsNaN(const std::vector<ArchiveItem>& items) {
    for (const ArchiveItem& item : items)
        if (const double* d = std::get_if<double>(&item); d && std::isnan(*d)) return true;
    return false;
}

// Text that does not read as XML is ignored; only trees that are read are round-tripped.
void Xml(std::string_view text) {
    const std::optional<PlistValue> tree = ReadXmlPropertyList(text);
    if (!tree || HoldsNaN(*tree)) return;
    const std::optional<std::string> written = WriteXmlPropertyList(*tree);
    FUZZ_CHECK(written.has_value());  // an XML tree has no UIDs
    const std::optional<PlistValue> again = ReadXmlPropertyList(*written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *tree);
}

// The binary writer returns bytes, not an optional, so only the second read can fail.
void Binary(const std::vector<std::uint8_t>& bytes) {
    const std::optional<PlistValue> tree = ReadBinaryPropertyList(bytes);
    if (!tree || HoldsNaN(*tree)) return;
    const std::optional<PlistValue> again = ReadBinaryPropertyList(WriteBinaryPropertyList(*tree));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *tree);
}

// Anything read with texts refused must also read with texts accepted; the round trip uses the
// accepting mode.
void Archive(const std::vector<std::uint8_t>& bytes) {
    const auto numbers = UnarchiveList(bytes, ArchiveTexts::Refused);
    const auto items = UnarchiveList(bytes, ArchiveTexts::Accepted);
    if (numbers) FUZZ_CHECK(items.has_value());
    if (!items || HoldsNaN(*items)) return;
    const auto again = UnarchiveList(ArchiveList(*items), ArchiveTexts::Accepted);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *items);
}

}  // namespace

// The same input goes to all three readers independently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    Xml(std::string_view(reinterpret_cast<const char*>(data), size));
    Binary(bytes);
    Archive(bytes);
    return 0;
}
