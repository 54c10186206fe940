/*
 * Converts RTF bytes into a small HTML document for a rich text view, or returns nothing when the
 * input is not RTF it accepts. Reader walks the input once. Each brace pushes or pops a copy of
 * GroupState, so a group inherits bold, italic, underline, alignment, font, skip and field state,
 * then drops its own changes. Control words pass through ReadControl to Word or ReadSymbol, and
 * text goes through Text, which opens a paragraph and a formatted run only when needed. Fields
 * collect their instruction text, and when a field's result starts, a HYPERLINK address becomes
 * the link of that result's runs.
 */
#include "updates/RtfReader.h"

#include "util/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace vlx::updates {

namespace {

// Windows-1252 from 0x80 to 0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char32_t, 32> kWindows1252High = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// A control word's name is at most this long; a longer run of letters is
// read whole and taken as a word this reader does not know.
constexpr std::size_t kMaxWordLength = 32;
// A field's instruction ("HYPERLINK "..."") is kept up to this length.
constexpr std::size_t kMaxInstructionLength = 2048;
// \ucN: more fallback characters than this are not skipped.
constexpr int kMaxFallbackCount = 16;
// Symbol fonts remembered from the font table.
constexpr std::size_t kMaxSymbolFonts = 16;

// ASCII-only tests, independent of the locale, because RTF syntax is ASCII.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns -1 for a non-hex character; ReadSymbol relies on that to reject a malformed \'hh.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive. A prefix longer than the text gives false, and an empty prefix gives
// true.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

// Destinations whose text is not part of the document's body.
bool IsSkippedDestination(std::string_view name) {
    // "fldinst" is listed here, but Word handles it first inside a field group, so only an fldinst
    // outside a field, or in an already skipped group, is skipped through this list.
    static constexpr std::string_view kSkipped[] = {"fonttbl",
                                                    "colortbl",
                                                    "stylesheet",
                                                    "info",
                                                    "pict",
                                                    "object",
                                                    "header",
                                                    "headerl",
                                                    "headerr",
                                                    "headerf",
                                                    "footer",
                                                    "footerl",
                                                    "footerr",
                                                    "footerf",
                                                    "footnote",
                                                    "annotation",
                                                    "atnid",
                                                    "atnauthor",
                                                    "listtable",
                                                    "listoverridetable",
                                                    "revtbl",
                                                    "rsidtbl",
                                                    "filetbl",
                                                    "generator",
                                                    "pn",
                                                    "pgdsctbl",
                                                    "nonshppict",
                                                    "shp",
                                                    "shpinst",
                                                    "sp",
                                                    "private",
                                                    "template",
                                                    "comment",
                                                    "doccomm",
                                                    "xe",
                                                    "tc",
                                                    "txe",
                                                    "fldinst",
                                                    "bkmkstart",
                                                    "bkmkend",
                                                    "author",
                                                    "operator",
                                                    "title",
                                                    "subject",
                                                    "keywords",
                                                    "company",
                                                    "xmlnstbl",
                                                    "themedata",
                                                    "latentstyles",
                                                    "datastore",
                                                    "colorschememapping",
                                                    "expandedcolortbl",
                                                    "mmathPr"};
    return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

// An address that a link may lead to: the web and mail.
bool IsLinkAddress(std::string_view url) {
    // Only these schemes make a link, so a field result pointing elsewhere is shown as plain text.
    return StartsWithNoCase(url, "https://") || StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "mailto:");
}

// The address of a "HYPERLINK "address"" field instruction; empty for any
// other field (page numbers, dates) and for links inside the document.
std::string HyperlinkAddress(std::string_view instruction) {
    // Leading white space is allowed before the field name.
    std::size_t at = 0;
    while (at < instruction.size() && IsSpace(instruction[at])) ++at;
    instruction.remove_prefix(at);
    // "HYPERLINKX" is rejected because the tenth character must be a space. A bare "HYPERLINK"
    // passes here, but its empty address fails IsLinkAddress below.
    if (!StartsWithNoCase(instruction, "HYPERLINK") || (instruction.size() > 9 && !IsSpace(instruction[9]))) return {};
    instruction.remove_prefix(std::min<std::size_t>(9, instruction.size()));
    at = 0;
    while (at < instruction.size() && IsSpace(instruction[at])) ++at;
    instruction.remove_prefix(at);
    std::string_view url;
    if (!instruction.empty() && instruction.front() == '"') {
        instruction.remove_prefix(1);
        // With no closing quote, find returns npos and the address runs to the end of the
        // instruction.
        url = instruction.substr(0, instruction.find('"'));
    } else {
        // An unquoted form such as HYPERLINK \l "mark" takes "\l" as the address, which
        // IsLinkAddress then rejects, so in-document links give an empty result.
        std::size_t end = 0;
        while (end < instruction.size() && !IsSpace(instruction[end])) ++end;
        url = instruction.substr(0, end);
    }
    if (!IsLinkAddress(url)) return {};
    return std::string(url);
}

enum class Alignment { Left, Center, Right, Justify };

// The properties a group inherits from the one around it.
struct GroupState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int fallbackCount = 1;  // \ucN
    Alignment alignment = Alignment::Left;
    bool skip = false;         // a destination that is not shown
    bool atStart = true;       // no control word or text yet in this group
    bool ignorable = false;    // "\*" opened the group
    int field = -1;            // the field the group belongs to
    bool instruction = false;  // text goes into the field's instruction
    int link = -1;             // the field whose link the text is
    bool fontTable = false;    // inside the font table
    std::int64_t font = 0;     // \fN
};

// One entry per \field, indexed by GroupState::field and GroupState::link. resolved keeps the
// address from being computed twice when a field has several fldrslt groups.
struct Field {
    std::string instruction;
    std::string href;  // the link's address as HTML, found when the result starts
    bool resolved = false;
};

// The character formatting of the run being written.
struct RunFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int link = -1;
    bool operator==(const RunFormat&) const = default;
};

// A Reader is used once: Read consumes m_pos and moves m_out out.
class Reader {
public:
    explicit Reader(std::string_view input) : m_in(input) {}

    std::optional<std::string> Read() {
        // Inputs over kMaxRtfBytes are refused outright, and the caller then shows the bytes as
        // plain text.
        if (m_in.size() > kMaxRtfBytes) return std::nullopt;
        while (m_pos < m_in.size() && IsSpace(m_in[m_pos])) ++m_pos;
        const std::string_view start = m_in.substr(m_pos);
        // Only leading white space may precede "{\rtf". A letter right after it, as in "{\rtfx",
        // makes it some other control word, so it is rejected, while "{\rtf1" passes.
        if (!start.starts_with("{\\rtf") || (start.size() > 5 && IsLetter(start[5]))) return std::nullopt;
        // Reserves twice the input size, but no more than 1 MiB.
        m_out.reserve(std::min<std::size_t>(m_in.size() * 2, 1u << 20));
        m_out +=
            "<html><head><style type=\"text/css\">p { margin-top:0px; margin-bottom:0px; "
            "white-space:pre-wrap; }</style></head><body>";
        while (m_pos < m_in.size()) {
            const char c = m_in[m_pos];
            if (c == '{') {
                ++m_pos;
                m_fallbackLeft = 0;
                // Exceeding the depth limit fails the whole conversion instead of truncating it.
                if (m_groups.size() >= kMaxRtfGroupDepth) return std::nullopt;
                GroupState inner = m_groups.empty() ? GroupState{} : m_groups.back();
                // The new group's first control word may again name a destination. skip is
                // inherited, so everything nested inside a skipped group stays skipped.
                inner.atStart = true;
                inner.ignorable = false;
                m_groups.push_back(inner);
            } else if (c == '}') {
                ++m_pos;
                m_fallbackLeft = 0;
                // A '}' with no open group means unbalanced input, and the input is rejected.
                if (m_groups.empty()) return std::nullopt;
                m_groups.pop_back();
                // After the outermost group closes, only white space or NUL bytes may follow;
                // anything else rejects the input.
                if (m_groups.empty()) {
                    // The document's end: nothing but white space may follow.
                    for (; m_pos < m_in.size(); ++m_pos)
                        if (!IsSpace(m_in[m_pos]) && m_in[m_pos] != '\0') return std::nullopt;
                }
            } else if (c == '\\') {
                ++m_pos;
                ReadControl();
            } else if (c == '\r' || c == '\n') {
                ++m_pos;
            } else {
                ++m_pos;
                // Text outside every group is rejected.
                if (m_groups.empty()) return std::nullopt;
                if (TakeFallback()) continue;
                const auto byte = static_cast<unsigned char>(c);
                // Raw bytes of 0x80 and above go straight through Windows-1252, not InFont, so the
                // symbol-font bullets apply only to \'hh escapes.
                Text(byte < 0x80 ? byte : Windows1252ToUnicode(byte));
            }
        }
        FlushSurrogate();
        EndParagraphMarkup();
        m_out += "</body></html>";
        return std::move(m_out);
    }

private:
    GroupState& Top() { return m_groups.back(); }

    // The fallback characters that follow a \uN are passed over; braces end
    // them early.
    bool TakeFallback() {
        if (m_fallbackLeft <= 0) return false;
        --m_fallbackLeft;
        return true;
    }

    void ReadControl() {
        // A backslash at the very end of the input is ignored.
        if (m_pos >= m_in.size()) return;
        const char c = m_in[m_pos];
        if (!IsLetter(c)) {
            ++m_pos;
            ReadSymbol(c);
            return;
        }
        const std::size_t nameStart = m_pos;
        while (m_pos < m_in.size() && IsLetter(m_in[m_pos])) ++m_pos;
        std::string_view name = m_in.substr(nameStart, m_pos - nameStart);
        // An overlong name becomes empty and matches no word. It still counts as the group's first
        // word, so in a "\*" group it makes the group skipped.
        if (name.size() > kMaxWordLength) name = {};
        bool hasParameter = false;
        bool negative = false;
        std::int64_t parameter = 0;
        // A '-' counts as a sign only when a digit follows it.
        if (m_pos + 1 < m_in.size() && m_in[m_pos] == '-' && IsDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        while (m_pos < m_in.size() && IsDigit(m_in[m_pos])) {
            hasParameter = true;
            parameter = std::min<std::int64_t>(parameter * 10 + (m_in[m_pos] - '0'), 1'000'000'000'000);
            ++m_pos;
        }
        if (negative) parameter = -parameter;
        // One space after a control word is its delimiter and is consumed with it.
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;
        if (m_groups.empty()) return;
        // \bin is honoured even in skipped groups and before fallback counting. Its byte count is
        // clamped to the rest of the input, so the skip never runs past the end.
        if (name == "bin") {
            // Binary data: so many bytes, whatever they are.
            if (hasParameter && parameter > 0)
                m_pos += static_cast<std::size_t>(
                    std::min<std::int64_t>(parameter, static_cast<std::int64_t>(m_in.size() - m_pos)));
            return;
        }
        if (TakeFallback()) return;
        Word(name, hasParameter, parameter);
    }

    void ReadSymbol(char c) {
        if (m_groups.empty()) return;
        if (c == '\'') {
            int value = -1;
            // Needs two hex digits. Because TakeFallback is evaluated first, a malformed \' still
            // uses up a fallback slot, then emits nothing.
            if (m_pos + 1 < m_in.size() && HexValue(m_in[m_pos]) >= 0 && HexValue(m_in[m_pos + 1]) >= 0) {
                value = HexValue(m_in[m_pos]) * 16 + HexValue(m_in[m_pos + 1]);
                m_pos += 2;
            }
            if (TakeFallback() || value < 0) return;
            Text(InFont(static_cast<unsigned char>(value)));
            return;
        }
        if (c == '*') {
            // \* only marks the group when it opens it, and it leaves atStart set so the following
            // word is still treated as the destination name.
            if (Top().atStart) Top().ignorable = true;
            return;
        }
        if (TakeFallback()) return;
        // Any other symbol counts as content, so a later control word can no longer open a
        // destination in this group.
        Top().atStart = false;
        switch (c) {
        case '\\':
        case '{':
        case '}': Text(static_cast<unsigned char>(c)); break;
        case '~': Text(0x00A0); break;
        case '_': Text(0x2011); break;
        // A backslash followed by a line end is a paragraph break, except in skipped groups.
        case '\r':
        case '\n':
            if (!Top().skip) ParagraphBreak();
            break;
        case '\t': Text('\t'); break;
        default:  // "\-" (optional hyphen), "\|", "\:" and the unknown ones
            break;
        }
    }

    void Word(std::string_view name, bool hasParameter, std::int64_t parameter) {
        GroupState& group = Top();
        const bool first = group.atStart;
        group.atStart = false;
        if (first) {
            // A new field gets the next index. link is reset, so the text of a nested field is not
            // drawn into an enclosing link.
            if (name == "field") {
                group.field = static_cast<int>(m_fields.size());
                group.link = -1;
                m_fields.emplace_back();
                return;
            }
            // From here on, the text of this group and its children goes into the field's
            // instruction instead of the body.
            if (name == "fldinst" && group.field >= 0 && !group.skip) {
                group.instruction = true;
                return;
            }
            // The address is parsed and HTML-escaped once, at the field's first fldrslt, because
            // the instruction must be complete by then.
            if (name == "fldrslt" && group.field >= 0) {
                Field& field = m_fields[static_cast<std::size_t>(group.field)];
                if (!field.resolved) {
                    field.href = EscapeHtml(HyperlinkAddress(field.instruction));
                    field.resolved = true;
                }
                if (!field.href.empty()) group.link = group.field;
                return;
            }
            // A "\*" group whose first word is unknown is skipped, so unknown optional
            // destinations never leak text into the body.
            if (group.ignorable || IsSkippedDestination(name)) {
                group.skip = true;
                // Child groups inherit fontTable through the copy, so "{\f3\fcharset2 Symbol;}"
                // inside the table still reaches the branch below.
                group.fontTable = name == "fonttbl";
                return;
            }
        }
        if (group.fontTable) {
            // Only which fonts are symbol fonts matters: their list bullets.
            if (name == "f" && hasParameter) m_tableFont = parameter;
            if (name == "fcharset" && parameter == 2 && m_symbolFonts.size() < kMaxSymbolFonts &&
                std::find(m_symbolFonts.begin(), m_symbolFonts.end(), m_tableFont) == m_symbolFonts.end())
                m_symbolFonts.push_back(m_tableFont);
            return;
        }
        if (group.skip) return;
        // "\b" and "\b1" switch bold on, and "\b0" switches it off; the same holds for italic and
        // the underline words.
        const bool on = !hasParameter || parameter != 0;
        // Section, page and table row ends are all shown as paragraph breaks, and table cells
        // below as tabs.
        if (name == "par" || name == "sect" || name == "page" || name == "row") {
            ParagraphBreak();
        } else if (name == "line") {
            LineBreak();
        } else if (name == "tab" || name == "cell") {
            Text('\t');
        } else if (name == "b") {
            group.bold = on;
        } else if (name == "i") {
            group.italic = on;
        } else if (name == "ul" || name == "uld" || name == "uldb" || name == "ulw" || name == "ulth") {
            group.underline = on;
        } else if (name == "ulnone") {
            group.underline = false;
        } else if (name == "plain") {
            // Resets character formatting and the font, but not alignment, which stays paragraph
            // state.
            group.bold = group.italic = group.underline = false;
            group.font = m_defaultFont;
        } else if (name == "f") {
            if (hasParameter) group.font = parameter;
        } else if (name == "deff") {
            // Sets both the default that later \plain returns to and the current group's font.
            if (hasParameter) m_defaultFont = group.font = parameter;
        } else if (name == "pard") {
            // Only alignment is tracked among paragraph properties, so \pard just resets it.
            group.alignment = Alignment::Left;
        } else if (name == "ql") {
            group.alignment = Alignment::Left;
        } else if (name == "qc") {
            group.alignment = Alignment::Center;
        } else if (name == "qr") {
            group.alignment = Alignment::Right;
        } else if (name == "qj") {
            group.alignment = Alignment::Justify;
        } else if (name == "uc") {
            if (hasParameter)
                group.fallbackCount = static_cast<int>(std::clamp<std::int64_t>(parameter, 0, kMaxFallbackCount));
        } else if (name == "u") {
            if (!hasParameter) return;
            // A signed 16-bit value: negative numbers stand for the upper half.
            const std::int64_t code = parameter < 0 ? parameter + 65536 : parameter;
            Unicode(code >= 0 && code <= 0xFFFF ? static_cast<char32_t>(code) : 0xFFFD);
            // Set after the character is written, so the next fallbackCount characters or words
            // are skipped.
            m_fallbackLeft = group.fallbackCount;
        } else if (name == "emdash") {
            Text(0x2014);
        } else if (name == "endash") {
            Text(0x2013);
        } else if (name == "bullet") {
            Text(0x2022);
        } else if (name == "lquote") {
            Text(0x2018);
        } else if (name == "rquote") {
            Text(0x2019);
        } else if (name == "ldblquote") {
            Text(0x201C);
        } else if (name == "rdblquote") {
            Text(0x201D);
        } else if (name == "emspace") {
            Text(0x2003);
        } else if (name == "enspace") {
            Text(0x2002);
        }
    }

    // A byte in the current font: the list bullets of the symbol fonts that
    // word processors use, else Windows-1252.
    char32_t InFont(unsigned char byte) {
        // In a font recorded as a symbol font, byte 0xB7 becomes U+2022 and 0xA7 becomes U+25AA.
        // Every other byte, in any font, goes through Windows-1252.
        const std::int64_t font = Top().font;
        if ((byte == 0xB7 || byte == 0xA7) &&
            std::find(m_symbolFonts.begin(), m_symbolFonts.end(), font) != m_symbolFonts.end())
            return byte == 0xB7 ? 0x2022 : 0x25AA;
        return Windows1252ToUnicode(byte);
    }

    // A \uN value: UTF-16, so a pair of surrogates makes one character.
    void Unicode(char32_t code) {
        // A high surrogate waits for its partner. A second high surrogate first turns the pending
        // one into U+FFFD.
        if (code >= 0xD800 && code <= 0xDBFF) {
            FlushSurrogate();
            m_highSurrogate = code;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            if (m_highSurrogate) {
                const char32_t combined = 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (code - 0xDC00);
                m_highSurrogate = 0;
                Text(combined);
            } else {
                // A low surrogate with no pending high one is written as U+FFFD.
                Text(0xFFFD);
            }
        } else {
            Text(code);
        }
    }

    // A pending high surrogate that was never completed becomes U+FFFD. At the document's end no
    // group is left, so it is dropped without output.
    void FlushSurrogate() {
        if (!m_highSurrogate) return;
        m_highSurrogate = 0;
        if (!m_groups.empty()) Text(0xFFFD);
    }

    void Text(char32_t c) {
        FlushSurrogate();
        GroupState& group = Top();
        // Text also ends the group's start, so a control word after text is never read as a
        // destination.
        group.atStart = false;
        if (group.skip) return;
        // Control characters other than tab are dropped; line breaks come only from control words.
        if (c != '\t' && (c < 0x20 || c == 0x7F)) return;
        if (group.instruction) {
            Field& field = m_fields[static_cast<std::size_t>(group.field)];
            // Instruction text is capped at kMaxInstructionLength bytes and stops being collected
            // once the field is resolved.
            if (field.instruction.size() < kMaxInstructionLength && !field.resolved) AppendUtf8(field.instruction, c);
            return;
        }
        // The paragraph and the run open only when visible text arrives, so formatting words alone
        // write no markup.
        StartParagraph();
        SyncRun();
        switch (c) {
        case '<': m_out += "&lt;"; break;
        case '>': m_out += "&gt;"; break;
        case '&': m_out += "&amp;"; break;
        case '"': m_out += "&quot;"; break;
        default: AppendUtf8(m_out, c);
        }
    }

    void StartParagraph() {
        if (m_paragraphOpen) return;
        m_paragraphOpen = true;
        m_out += ParagraphTag();
    }

    // Alignment is read when the paragraph opens, so a change in the middle of a paragraph takes
    // effect with the next one.
    std::string_view ParagraphTag() {
        switch (Top().alignment) {
        case Alignment::Center: return "<p align=\"center\">";
        case Alignment::Right: return "<p align=\"right\">";
        case Alignment::Justify: return "<p align=\"justify\">";
        case Alignment::Left: break;
        }
        return "<p>";
    }

    void EndParagraphMarkup() {
        if (!m_paragraphOpen) return;
        // The run is closed first, so the formatting tags nest inside </p>.
        CloseRun();
        m_out += "</p>";
        m_paragraphOpen = false;
    }

    void ParagraphBreak() {
        FlushSurrogate();
        // Breaks inside a field instruction are ignored, because they belong to no visible text.
        if (Top().instruction) return;
        if (m_paragraphOpen) {
            EndParagraphMarkup();
        } else {
            // An empty paragraph keeps its line.
            m_out += "<p style=\"-qt-paragraph-type:empty;\"><br /></p>";
        }
    }

    void LineBreak() {
        FlushSurrogate();
        if (Top().instruction) return;
        StartParagraph();
        // The run is closed so the <br /> sits outside the formatting tags; the next text reopens
        // the run via SyncRun.
        CloseRun();
        m_out += "<br />";
    }

    void SyncRun() {
        const GroupState& group = Top();
        // link comes from the group, so only text inside a resolved fldrslt carries one.
        const RunFormat wanted{group.bold, group.italic, group.underline, group.link};
        if (m_runOpen && wanted == m_run) return;
        CloseRun();
        m_linkOpen = false;
        if (wanted.link >= 0) {
            // A link's address is written again with each run of its text;
            // beyond a budget that grows with the input the text is written
            // without it, so the output stays linear in the input.
            const std::string& href = m_fields[static_cast<std::size_t>(wanted.link)].href;
            // For a 1000-byte input the budget starts at 4 * 1000 + 4096 = 8096 bytes of href.
            // Runs beyond that keep their text but lose the <a> tag.
            if (href.size() <= m_linkBudget) {
                m_linkBudget -= href.size();
                m_out += "<a href=\"";
                m_out += href;
                m_out += "\">";
                m_linkOpen = true;
            }
        }
        // Opened in the order b, i, u and closed in the reverse order by CloseRun, with the link
        // outermost, so the tags nest correctly.
        if (wanted.bold) m_out += "<b>";
        if (wanted.italic) m_out += "<i>";
        if (wanted.underline) m_out += "<u>";
        m_run = wanted;
        m_runOpen = true;
    }

    void CloseRun() {
        if (!m_runOpen) return;
        if (m_run.underline) m_out += "</u>";
        if (m_run.italic) m_out += "</i>";
        if (m_run.bold) m_out += "</b>";
        // m_linkOpen is tracked separately from m_run.link because a run whose link did not fit
        // the budget opened no <a>.
        if (m_linkOpen) m_out += "</a>";
        m_linkOpen = false;
        m_runOpen = false;
    }

    std::string_view m_in;
    std::size_t m_pos = 0;
    std::string m_out;
    std::vector<GroupState> m_groups;
    std::vector<Field> m_fields;
    std::vector<std::int64_t> m_symbolFonts;
    std::int64_t m_tableFont = 0;
    std::int64_t m_defaultFont = 0;
    int m_fallbackLeft = 0;
    char32_t m_highSurrogate = 0;
    bool m_paragraphOpen = false;
    bool m_runOpen = false;
    bool m_linkOpen = false;
    RunFormat m_run;
    // Initialized after m_in, which is declared first, so the input size is already known here.
    std::size_t m_linkBudget = 4 * m_in.size() + 4096;
};

}  // namespace

// Only 0x80..0x9F go through the table. Every other byte keeps its own value as the code point,
// the Latin-1 reading.
char32_t Windows1252ToUnicode(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
    return byte;
}

// Returns nullopt for input the reader rejects, which ReleaseNotesContentFromBytes takes as a
// signal to show plain text instead.
std::optional<std::string> RtfToHtml(std::string_view rtf) { return Reader(rtf).Read(); }

// Works byte by byte. UTF-8 sequences pass through unchanged, since none of their bytes are among
// the four escaped characters.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string BytesToDisplayText(std::string_view bytes) {
    // A UTF-8 byte order mark is dropped before the encoding is chosen.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // The encoding is decided once for the whole input: all of it is read as UTF-8, or all of it
    // as Windows-1252.
    const bool utf8 = IsValidUtf8(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0, length = 1; at < bytes.size(); at += length) {
        char32_t c;
        if (utf8) {
            // In UTF-8 mode, each step advances by the length DecodeUtf8 reports, and a failed
            // decode shows as U+FFFD.
            c = DecodeUtf8(bytes, at, length).value_or(0xFFFD);
        } else {
            length = 1;
            c = Windows1252ToUnicode(static_cast<unsigned char>(bytes[at]));
        }
        // Control characters are dropped except tab, LF and CR, which the plain-text view keeps;
        // DEL is dropped too.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (c == 0x7F) continue;
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace vlx::updates
