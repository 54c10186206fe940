// Property lists: the XML form ("<plist version="1.0">") and the binary form
// ("bplist00"), read and written by our own small layer. Readers check every
// length, offset and reference and fail cleanly on damaged input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vlx {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
// Keys in the order they were written or read.
using PlistDictionary = std::vector<std::pair<std::string, PlistValue>>;
using PlistData = std::vector<std::uint8_t>;

// A reference into a keyed archive's object list (binary form only).
struct PlistUid {
    std::uint64_t value = 0;
    bool operator==(const PlistUid&) const = default;
};

class PlistValue {
public:
    using Storage =
        std::variant<bool, std::int64_t, double, std::string, PlistData, PlistUid, PlistArray, PlistDictionary>;

    PlistValue() : m_value(false) {}
    PlistValue(bool value) : m_value(value) {}
    PlistValue(int value) : m_value(std::int64_t{value}) {}
    PlistValue(std::int64_t value) : m_value(value) {}
    PlistValue(double value) : m_value(value) {}
    PlistValue(const char* value) : m_value(std::string(value)) {}
    PlistValue(std::string value) : m_value(std::move(value)) {}
    PlistValue(PlistData value) : m_value(std::move(value)) {}
    PlistValue(PlistUid value) : m_value(value) {}
    PlistValue(PlistArray value) : m_value(std::move(value)) {}
    PlistValue(PlistDictionary value) : m_value(std::move(value)) {}

    template <typename T>
    const T* As() const {
        return std::get_if<T>(&m_value);
    }
    const Storage& Value() const { return m_value; }
    // The value under key, when this is a dictionary holding it.
    const PlistValue* Find(std::string_view key) const;

    bool operator==(const PlistValue& other) const { return m_value == other.m_value; }

private:
    Storage m_value;
};

// UIDs have no XML form: nothing is returned for a tree holding one.
std::optional<std::string> WriteXmlPropertyList(const PlistValue& root);
std::optional<PlistValue> ReadXmlPropertyList(std::string_view text);

std::vector<std::uint8_t> WriteBinaryPropertyList(const PlistValue& root);
std::optional<PlistValue> ReadBinaryPropertyList(const std::vector<std::uint8_t>& bytes);

}  // namespace vlx
