/*
 * Reads and writes property lists in two forms: XML text and the binary "bplist00" layout. The XML
 * writer recurses over the tree, and XmlReader is a recursive-descent cursor that moves m_at
 * forward and gives nothing as soon as anything is malformed. BinaryWriter first flattens the tree
 * into a numbered object table, then writes the objects, an offset table and a 32-byte trailer.
 * BinaryReader reads that trailer first and rebuilds the tree by index from the top object. Both
 * readers share the nesting limit, and the binary one also caps what shared references expand to.
 */
#include "util/PropertyList.h"

#include "util/Base64.h"
#include "util/Utf8.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vlx {

// Dictionaries keep their entries in order and may repeat a key, so the first match wins; a value
// that is not a dictionary gives nothing.
const PlistValue* PlistValue::Find(std::string_view key) const {
    const auto* dictionary = As<PlistDictionary>();
    if (!dictionary) return nullptr;
    for (const auto& [name, value] : *dictionary)
        if (name == key) return &value;
    return nullptr;
}

namespace {

// The root sits at depth 0, so 65 levels of values are read and the 66th is refused.
constexpr int kMaxDepth = 64;
// A binary list's containers may share children, and every reference to a
// shared object is read as a copy of its own: a small file can stand for a
// tree of any size. What the references expand to is counted (each value
// read, and the bytes of its text or data) and the list is refused once the
// copies would pass this budget.
constexpr std::uint64_t kMaxExpandedBytes = 8u << 20;
// Charged once per value read, whatever its kind, so many small values also use up the budget.
constexpr std::uint64_t kValueCost = sizeof(PlistValue) + 16;

// ---- XML form --------------------------------------------------------------

std::string EscapeXml(std::string_view text) {
    // Only &, < and > are escaped; quotes stay as they are, which is enough inside element text,
    // the only place this output goes.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Returns false when the tree holds a UID anywhere, since the XML form cannot show one; the caller
// then gives up on the whole document.
bool WriteXmlValue(const PlistValue& value, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    if (const auto* b = value.As<bool>()) {
        out += indent + (*b ? "<true/>\n" : "<false/>\n");
    } else if (const auto* i = value.As<std::int64_t>()) {
        out += indent + "<integer>" + std::to_string(*i) + "</integer>\n";
    } else if (const auto* d = value.As<double>()) {
        char text[40];
        // %.17g prints enough digits for strtod to read back the same double.
        std::snprintf(text, sizeof text, "%.17g", *d);
        out += indent + "<real>" + text + "</real>\n";
    } else if (const auto* s = value.As<std::string>()) {
        out += indent + "<string>" + EscapeXml(*s) + "</string>\n";
    } else if (const auto* data = value.As<PlistData>()) {
        // The whole Base64 text goes on one line between the indented tags.
        out += indent + "<data>\n" + indent + Base64Encode(*data) + "\n" + indent + "</data>\n";
    } else if (const auto* array = value.As<PlistArray>()) {
        out += indent + "<array>\n";
        for (const PlistValue& item : *array)
            if (!WriteXmlValue(item, depth + 1, out)) return false;
        out += indent + "</array>\n";
    } else if (const auto* dictionary = value.As<PlistDictionary>()) {
        out += indent + "<dict>\n";
        for (const auto& [key, item] : *dictionary) {
            out += indent + "\t<key>" + EscapeXml(key) + "</key>\n";
            if (!WriteXmlValue(item, depth + 1, out)) return false;
        }
        out += indent + "</dict>\n";
    } else {
        return false;  // a UID
    }
    return true;
}

// Holds a view of the text, so the text must outlive the reader; m_at is the only state, and it
// only moves forward.
class XmlReader {
public:
    explicit XmlReader(std::string_view text) : m_text(text) {}

    std::optional<PlistValue> Document() {
        // Attributes of <plist> are skipped up to its ">". Exactly one value must follow, and
        // nothing but blanks, comments and declarations may come after </plist>.
        if (!SkipMisc() || !Consume("<plist") || !SkipTo('>') || !SkipMisc()) return std::nullopt;
        auto value = Value(0);
        if (!value || !SkipMisc() || !Consume("</plist>") || !SkipMisc() || m_at != m_text.size()) return std::nullopt;
        return value;
    }

private:
    // The '\0' test is needed because strchr also finds the set's terminator, which would
    // otherwise treat a NUL byte in the text as a blank.
    void SkipSpace() {
        while (m_at < m_text.size() && std::strchr(" \t\r\n", m_text[m_at]) && m_text[m_at] != '\0') ++m_at;
    }
    // White space, processing instructions (the XML declaration), the
    // document type and comments. False when one of them is not closed: the
    // document is cut short.
    bool SkipMisc() {
        for (;;) {
            SkipSpace();
            // "<!--" is tried before "<!" because a comment also starts with "<!".
            if (Starts("<?")) {
                if (!SkipPast("?>")) return false;
            } else if (Starts("<!--")) {
                if (!SkipPast("-->")) return false;
            } else if (Starts("<!")) {
                if (!SkipDeclaration()) return false;
            } else {
                return true;
            }
        }
    }
    bool SkipPast(std::string_view end) {
        const auto found = m_text.find(end, m_at);
        if (found == std::string_view::npos) return false;
        m_at = found + end.size();
        return true;
    }
    // "<!DOCTYPE ...>", whose internal subset in brackets may hold ">".
    bool SkipDeclaration() {
        // In "<!DOCTYPE plist [<!ENTITY a "<b>">]>" the "[" comes first, so the reader skips to
        // "]" and then to the closing ">".
        const auto end = m_text.find_first_of("[>", m_at);
        if (end == std::string_view::npos) return false;
        m_at = end + 1;
        if (m_text[end] == '>') return true;
        return SkipPast("]") && SkipTo('>');
    }
    bool Starts(std::string_view prefix) const { return m_text.substr(m_at).starts_with(prefix); }
    bool Consume(std::string_view prefix) {
        if (!Starts(prefix)) return false;
        m_at += prefix.size();
        return true;
    }
    bool SkipTo(char c) {
        const auto end = m_text.find(c, m_at);
        if (end == std::string_view::npos) return false;
        m_at = end + 1;
        return true;
    }

    // "<name>" or "<name/>"; the name is returned, empty on error.
    std::string OpenTag(bool& empty) {
        // Everything up to the next ">" is the name, less a final "/" and trailing blanks.
        // "<integer >" gives "integer", but "<string a=\"1\">" keeps its attribute and so matches
        // no tag, and a closing tag gives "/name", which also matches none.
        if (!Consume("<")) return {};
        const auto end = m_text.find('>', m_at);
        if (end == std::string_view::npos) return {};
        std::string_view tag = m_text.substr(m_at, end - m_at);
        m_at = end + 1;
        empty = !tag.empty() && tag.back() == '/';
        if (empty) tag.remove_suffix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        return std::string(tag);
    }

    // The text up to "</name>", with entities decoded.
    std::optional<std::string> Text(const std::string& name) {
        // The text ends at the first matching close tag, so a nested element leaves a "<" in the
        // raw text, which Decode refuses.
        const std::string close = "</" + name + ">";
        const auto end = m_text.find(close, m_at);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view raw = m_text.substr(m_at, end - m_at);
        m_at = end + close.size();
        return Decode(raw);
    }

    static std::optional<std::string> Decode(std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '<') return std::nullopt;
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            const auto semicolon = raw.find(';', i);
            if (semicolon == std::string_view::npos) return std::nullopt;
            const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
            i = semicolon;
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#') {
                // Numeric references: "&#65;" and "&#x41;" both give "A". More than eight digits,
                // code 0, stray characters before ";" and codes beyond U+10FFFF are refused.
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                unsigned long code = 0;
                const std::string digits(entity.substr(hex ? 2 : 1));
                if (digits.empty() || digits.size() > 8) return std::nullopt;
                char* end = nullptr;
                code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
                if (*end != '\0' || code == 0 || code > 0x10FFFF) return std::nullopt;
                AppendUtf8(out, static_cast<std::uint32_t>(code));
            } else {
                return std::nullopt;
            }
        }
        return out;
    }

    std::optional<PlistValue> Value(int depth) {
        if (depth > kMaxDepth || !SkipMisc()) return std::nullopt;
        bool empty = false;
        const std::string tag = OpenTag(empty);
        // Only the empty forms "<true/>" and "<false/>" count; "<true></true>" falls through to
        // the final refusal.
        if (tag == "true" && empty) return PlistValue(true);
        if (tag == "false" && empty) return PlistValue(false);
        if (tag == "string" || tag == "data" || tag == "integer" || tag == "real" || tag == "date") {
            std::string text;
            // An empty element such as "<string/>" reads as empty text: a valid string or date,
            // but refused by Number for integer and real.
            if (!empty) {
                auto read = Text(tag);
                if (!read) return std::nullopt;
                text = std::move(*read);
            }
            // A date is kept as the text written; it is not parsed.
            if (tag == "string" || tag == "date") return PlistValue(std::move(text));
            if (tag == "data") {
                auto data = Base64Decode(text);
                if (!data) return std::nullopt;
                return PlistValue(std::move(*data));
            }
            return Number(tag, text);
        }
        if (tag == "array") {
            PlistArray array;
            if (empty) return PlistValue(std::move(array));
            for (;;) {
                if (!SkipMisc()) return std::nullopt;
                // The close tag is tested before a value is read, so "<array></array>" gives an
                // empty array.
                if (Consume("</array>")) return PlistValue(std::move(array));
                auto item = Value(depth + 1);
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
        }
        if (tag == "dict") {
            PlistDictionary dictionary;
            if (empty) return PlistValue(std::move(dictionary));
            for (;;) {
                if (!SkipMisc()) return std::nullopt;
                if (Consume("</dict>")) return PlistValue(std::move(dictionary));
                bool emptyKey = false;
                // Each entry must be a <key> element followed by a value. "<key/>" gives the empty
                // key, and a repeated key is kept as a second entry.
                if (OpenTag(emptyKey) != "key") return std::nullopt;
                std::string key;
                if (!emptyKey) {
                    auto read = Text("key");
                    if (!read) return std::nullopt;
                    key = std::move(*read);
                }
                auto item = Value(depth + 1);
                if (!item) return std::nullopt;
                dictionary.emplace_back(std::move(key), std::move(*item));
            }
        }
        return std::nullopt;
    }

    static std::optional<PlistValue> Number(const std::string& tag, const std::string& text) {
        if (text.empty()) return std::nullopt;
        char* end = nullptr;
        // errno is reset because strtoll sets it only on error; a leftover ERANGE would refuse a
        // good number.
        errno = 0;
        if (tag == "integer") {
            const long long value = std::strtoll(text.c_str(), &end, 10);
            // Trailing characters, as in "12abc", and values outside long long are refused.
            if (*end != '\0' || errno == ERANGE) return std::nullopt;
            return PlistValue(std::int64_t{value});
        }
        // Real text goes through strtod, and text it does not read to the end is refused.
        const double value = std::strtod(text.c_str(), &end);
        if (*end != '\0') return std::nullopt;
        return PlistValue(value);
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// ---- Binary form -----------------------------------------------------------

class BinaryWriter {
public:
    std::vector<std::uint8_t> Write(const PlistValue& root) {
        // Flattening first fixes the object count, which sets the reference width before any
        // container is written.
        Flatten(root);
        // References are written with the smallest width that holds them.
        m_refSize = m_objects.size() < 256 ? 1 : m_objects.size() < 65536 ? 2 : 4;
        m_out.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<std::uint64_t> offsets;
        for (std::size_t i = 0; i < m_objects.size(); ++i) {
            offsets.push_back(m_out.size());
            Object(i);
        }
        const std::uint64_t tableOffset = m_out.size();
        // Every object offset is below the table's own offset, so that offset decides the width of
        // all entries.
        const int offsetSize = tableOffset < 256 ? 1 : tableOffset < 65536 ? 2 : tableOffset < (1ull << 32) ? 4 : 8;
        for (std::uint64_t offset : offsets) BigEndian(offset, offsetSize);
        // The 32-byte trailer: six zero bytes, the offset and reference widths, then the object
        // count, top object and table offset as 8-byte big-endian numbers.
        for (int i = 0; i < 6; ++i) m_out.push_back(0);
        m_out.push_back(static_cast<std::uint8_t>(offsetSize));
        m_out.push_back(static_cast<std::uint8_t>(m_refSize));
        BigEndian(m_objects.size(), 8);
        // The top object is 0 because Flatten numbers the root first.
        BigEndian(0, 8);
        BigEndian(tableOffset, 8);
        return std::move(m_out);
    }

private:
    // Objects are numbered depth first; a container's children follow it.
    std::size_t Flatten(const PlistValue& value) {
        // The slot is pushed before recursing, so a parent gets a lower index than its children.
        // It is filled by index afterwards because the recursion may reallocate m_objects. Nothing
        // is shared: equal values each get an object of their own.
        const std::size_t index = m_objects.size();
        m_objects.push_back({&value, {}});
        std::vector<std::size_t> children;
        if (const auto* array = value.As<PlistArray>()) {
            for (const PlistValue& item : *array) children.push_back(Flatten(item));
        } else if (const auto* dictionary = value.As<PlistDictionary>()) {
            m_keys.reserve(m_keys.size() + dictionary->size());
            std::vector<std::size_t> keys, values;
            for (const auto& [key, item] : *dictionary) {
                // Keys become string values kept in m_keys so that m_objects can point at them;
                // unique_ptr keeps each address fixed as m_keys grows.
                m_keys.push_back(std::make_unique<PlistValue>(key));
                keys.push_back(Flatten(*m_keys.back()));
            }
            for (const auto& entry : *dictionary) values.push_back(Flatten(entry.second));
            // All key indexes come before all value indexes, the order in which the dictionary
            // object lists its references.
            children = keys;
            children.insert(children.end(), values.begin(), values.end());
        }
        m_objects[index].second = std::move(children);
        return index;
    }

    void BigEndian(std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) m_out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void Marker(std::uint8_t type, std::size_t count) {
        // A count below 15 fits in the marker's low nibble; otherwise the nibble is 0xF and an
        // integer object follows, so 20 data bytes give 0x4F 0x10 0x14.
        if (count < 15) {
            m_out.push_back(static_cast<std::uint8_t>(type | count));
        } else {
            m_out.push_back(static_cast<std::uint8_t>(type | 0x0F));
            Integer(static_cast<std::int64_t>(count));
        }
    }
    void Integer(std::int64_t value) {
        if (value >= 0 && value < 256) {
            m_out.push_back(0x10);
            BigEndian(static_cast<std::uint64_t>(value), 1);
        } else if (value >= 0 && value < 65536) {
            m_out.push_back(0x11);
            BigEndian(static_cast<std::uint64_t>(value), 2);
        } else if (value >= 0 && value <= 0xFFFFFFFFll) {
            m_out.push_back(0x12);
            BigEndian(static_cast<std::uint64_t>(value), 4);
        } else {
            // Negative numbers always take 8 bytes of two's complement: -1 gives 0x13 and eight
            // 0xFF bytes.
            m_out.push_back(0x13);
            BigEndian(static_cast<std::uint64_t>(value), 8);
        }
    }

    void Object(std::size_t index) {
        const PlistValue& value = *m_objects[index].first;
        const std::vector<std::size_t>& children = m_objects[index].second;
        if (const auto* b = value.As<bool>()) {
            m_out.push_back(*b ? 0x09 : 0x08);
        } else if (const auto* i = value.As<std::int64_t>()) {
            Integer(*i);
        } else if (const auto* d = value.As<double>()) {
            m_out.push_back(0x23);
            std::uint64_t bits = 0;
            std::memcpy(&bits, d, sizeof bits);
            BigEndian(bits, 8);
        } else if (const auto* s = value.As<std::string>()) {
            String(*s);
        } else if (const auto* data = value.As<PlistData>()) {
            Marker(0x40, data->size());
            m_out.insert(m_out.end(), data->begin(), data->end());
        } else if (const auto* uid = value.As<PlistUid>()) {
            // The marker's low nibble holds the width minus one: a UID of 300 gives 0x81 0x01
            // 0x2C.
            const int bytes = uid->value < 256 ? 1 : uid->value < 65536 ? 2 : uid->value < (1ull << 32) ? 4 : 8;
            m_out.push_back(static_cast<std::uint8_t>(0x80 | (bytes - 1)));
            BigEndian(uid->value, bytes);
        } else if (value.As<PlistArray>()) {
            Marker(0xA0, children.size());
            for (std::size_t child : children) BigEndian(child, m_refSize);
        } else {
            // The dictionary marker counts pairs, while children holds one reference for each key
            // and one for each value.
            Marker(0xD0, children.size() / 2);
            for (std::size_t child : children) BigEndian(child, m_refSize);
        }
    }

    // ASCII text as it is; anything else as UTF-16 big-endian.
    void String(const std::string& text) {
        bool ascii = true;
        for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            Marker(0x50, text.size());
            m_out.insert(m_out.end(), text.begin(), text.end());
            return;
        }
        std::vector<std::uint16_t> units;
        // Text DecodeUtf8 cannot read becomes U+FFFD. Code points above U+FFFF become a surrogate
        // pair, so U+1F600 is written as D83D DE00, and the marker counts 16-bit units.
        for (std::size_t at = 0, length = 1; at < text.size(); at += length) {
            char32_t code = DecodeUtf8(text, at, length).value_or(0xFFFD);
            if (code >= 0x10000) {
                code -= 0x10000;
                units.push_back(static_cast<std::uint16_t>(0xD800 | code >> 10));
                units.push_back(static_cast<std::uint16_t>(0xDC00 | (code & 0x3FF)));
            } else {
                units.push_back(static_cast<std::uint16_t>(code));
            }
        }
        Marker(0x60, units.size());
        for (std::uint16_t unit : units) BigEndian(unit, 2);
    }

    // Each object with its children's indexes. The pointers reach into the tree given to Write or
    // into m_keys, so both must live until Write returns.
    std::vector<std::pair<const PlistValue*, std::vector<std::size_t>>> m_objects;
    std::vector<std::unique_ptr<PlistValue>> m_keys;
    std::vector<std::uint8_t> m_out;
    int m_refSize = 1;
};

class BinaryReader {
public:
    // Keeps a reference to bytes, which must outlive the reader.
    explicit BinaryReader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    std::optional<PlistValue> Read() {
        // An 8-byte header plus the 32-byte trailer is the least a list can have.
        if (m_bytes.size() < 8 + 32 || std::memcmp(m_bytes.data(), "bplist00", 8) != 0) return std::nullopt;
        const std::size_t trailer = m_bytes.size() - 32;
        m_offsetSize = m_bytes[trailer + 6];
        m_refSize = m_bytes[trailer + 7];
        const std::uint64_t count = BigEndian(trailer + 8, 8);
        const std::uint64_t top = BigEndian(trailer + 16, 8);
        m_tableOffset = BigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) return std::nullopt;
        // The offset table must lie between the header and the trailer and hold count entries; the
        // division avoids overflow with huge counts.
        if (count == 0 || top >= count || m_tableOffset < 8 || m_tableOffset > trailer ||
            count > (trailer - m_tableOffset) / m_offsetSize)
            return std::nullopt;
        m_count = count;
        return Object(top, 0);
    }

private:
    std::uint64_t BigEndian(std::size_t at, std::size_t bytes) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | m_bytes[at + i];
        return value;
    }
    // The range [at, at + bytes) must end by the offset table; written this way, the check cannot
    // overflow.
    bool Has(std::uint64_t at, std::uint64_t bytes) const { return at <= m_tableOffset && bytes <= m_tableOffset - at; }
    // Counts what the tree read so far takes; false once past the budget.
    bool Spend(std::uint64_t bytes) {
        // m_spent never passes the budget, so the subtraction cannot wrap.
        if (bytes > kMaxExpandedBytes - m_spent) return false;
        m_spent += bytes;
        return true;
    }

    // A length from the marker's low nibble or the integer object after it.
    std::optional<std::uint64_t> Count(std::uint64_t& at, std::uint8_t marker) {
        // A low nibble below 0xF is the count itself. Otherwise an integer object follows: 0x5F
        // 0x10 0x14 reads a count of 20 and leaves at after the integer.
        if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
        if (!Has(at, 1) || (m_bytes[at] & 0xF0) != 0x10) return std::nullopt;
        const std::uint64_t bytes = 1ull << (m_bytes[at] & 0x0F);
        if (bytes > 8 || !Has(at + 1, bytes)) return std::nullopt;
        const std::uint64_t value = BigEndian(at + 1, bytes);
        at += 1 + bytes;
        return value;
    }

    std::optional<PlistValue> Object(std::uint64_t index, int depth) {
        // Every read costs kValueCost, so a shared object referenced many times is paid for at
        // each reference.
        if (depth > kMaxDepth || index >= m_count || !Spend(kValueCost)) return std::nullopt;
        std::uint64_t at = BigEndian(m_tableOffset + index * m_offsetSize, m_offsetSize);
        // An offset into the header is refused, as is one at or past the offset table.
        if (at < 8 || !Has(at, 1)) return std::nullopt;
        const std::uint8_t marker = m_bytes[at++];
        const std::uint8_t low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08) return PlistValue(false);
            if (marker == 0x09) return PlistValue(true);
            return std::nullopt;
        case 0x1: {
            // Widths are 1, 2, 4 or 8 bytes. An 8-byte value is read unsigned, and the cast turns
            // its two's complement into a negative number.
            if (low > 3 || !Has(at, 1ull << low)) return std::nullopt;
            const std::uint64_t raw = BigEndian(at, 1ull << low);
            return PlistValue(static_cast<std::int64_t>(raw));
        }
        case 0x2: {
            // A 4-byte float is widened to double; the writer only ever writes 8-byte reals.
            if (low == 2 && Has(at, 4)) {
                const auto bits = static_cast<std::uint32_t>(BigEndian(at, 4));
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return PlistValue(static_cast<double>(f));
            }
            if (low == 3 && Has(at, 8)) {
                const std::uint64_t bits = BigEndian(at, 8);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return PlistValue(d);
            }
            return std::nullopt;
        }
        case 0x4: {
            const auto size = Count(at, marker);
            if (!size || !Has(at, *size) || !Spend(*size)) return std::nullopt;
            return PlistValue(PlistData(m_bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        m_bytes.begin() + static_cast<std::ptrdiff_t>(at + *size)));
        }
        case 0x5: {
            const auto size = Count(at, marker);
            if (!size || !Has(at, *size) || !Spend(*size)) return std::nullopt;
            for (std::uint64_t i = 0; i < *size; ++i)
                if (m_bytes[at + i] >= 0x80) return std::nullopt;  // not ASCII: refused, as other readers do
            return PlistValue(std::string(m_bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          m_bytes.begin() + static_cast<std::ptrdiff_t>(at + *size)));
        }
        case 0x6: {
            const auto size = Count(at, marker);
            // Each unit gives at most three bytes of UTF-8.
            if (!size || *size > m_tableOffset || !Has(at, *size * 2) || !Spend(*size * 3)) return std::nullopt;
            return PlistValue(Utf16ToUtf8(at, *size));
        }
        case 0x8:
            if (!Has(at, low + 1u)) return std::nullopt;
            return PlistValue(PlistUid{BigEndian(at, low + 1u)});
        case 0xA:
        case 0xD: {
            const auto size = Count(at, marker);
            const bool dictionary = (marker >> 4) == 0xD;
            const std::uint64_t refs = size ? *size * (dictionary ? 2 : 1) : 0;
            // A container with more than twice the object count is refused. A dictionary reads key
            // i at reference i and its value at reference size + i, and every key must be a
            // string.
            if (!size || *size > m_count * 2 || !Has(at, refs * m_refSize)) return std::nullopt;
            const auto ref = [&](std::uint64_t i) { return BigEndian(at + i * m_refSize, m_refSize); };
            if (!dictionary) {
                PlistArray array;
                for (std::uint64_t i = 0; i < *size; ++i) {
                    auto item = Object(ref(i), depth + 1);
                    if (!item) return std::nullopt;
                    array.push_back(std::move(*item));
                }
                return PlistValue(std::move(array));
            }
            PlistDictionary entries;
            for (std::uint64_t i = 0; i < *size; ++i) {
                auto key = Object(ref(i), depth + 1);
                if (!key || !key->As<std::string>()) return std::nullopt;
                auto item = Object(ref(*size + i), depth + 1);
                if (!item) return std::nullopt;
                entries.emplace_back(*key->As<std::string>(), std::move(*item));
            }
            return PlistValue(std::move(entries));
        }
        default: return std::nullopt;
        }
    }

    // A high surrogate followed by a low one is joined: D83D DE00 gives U+1F600. A surrogate left
    // on its own becomes U+FFFD.
    std::string Utf16ToUtf8(std::uint64_t at, std::uint64_t units) const {
        std::string out;
        for (std::uint64_t i = 0; i < units; ++i) {
            std::uint32_t code = static_cast<std::uint32_t>(BigEndian(at + 2 * i, 2));
            if (code >= 0xD800 && code < 0xDC00 && i + 1 < units) {
                const auto low = static_cast<std::uint32_t>(BigEndian(at + 2 * (i + 1), 2));
                if (low >= 0xDC00 && low < 0xE000) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
            AppendUtf8(out, code);
        }
        return out;
    }

    const std::vector<std::uint8_t>& m_bytes;
    std::uint64_t m_tableOffset = 0;
    std::uint64_t m_count = 0;
    std::size_t m_offsetSize = 1;
    std::size_t m_refSize = 1;
    std::uint64_t m_spent = 0;  // what the values read so far take, about
};

}  // namespace

// Gives nothing when the tree holds a UID.
std::optional<std::string> WriteXmlPropertyList(const PlistValue& root) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    if (!WriteXmlValue(root, 0, out)) return std::nullopt;
    out += "</plist>\n";
    return out;
}

std::optional<PlistValue> ReadXmlPropertyList(std::string_view text) { return XmlReader(text).Document(); }

// Cannot fail; UIDs are written too, unlike in the XML form.
std::vector<std::uint8_t> WriteBinaryPropertyList(const PlistValue& root) { return BinaryWriter().Write(root); }

std::optional<PlistValue> ReadBinaryPropertyList(const std::vector<std::uint8_t>& bytes) {
    return BinaryReader(bytes).Read();
}

}  // namespace vlx
