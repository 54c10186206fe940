// The RTF reader: what word processors write comes out as HTML that a
// QTextDocument shows; what it cannot read gives nothing; the output stays
// linear in the input.
#include "updates/RtfReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vlx::updates {
namespace {

// The markup expected for a paragraph with no text, as made by two \par in a row: an
// empty-paragraph style with a single line break, so the paragraph keeps its height when shown.
constexpr const char* kEmptyParagraph = "<p style=\"-qt-paragraph-type:empty;\"><br /></p>";

// The part between <body> and </body>, or "(unreadable)".
std::string Body(std::string_view rtf) {
    // A document RtfToHtml refuses becomes "(unreadable)", so the table can expect a refusal the
    // same way it expects a body.
    const std::optional<std::string> html = RtfToHtml(rtf);
    if (!html) return "(unreadable)";
    // Body starts after the first "<body>" and ends at the last "</body>", so any markup inside
    // the body, even another tag pair, stays in the result.
    const std::size_t start = html->find("<body>");
    const std::size_t end = html->rfind("</body>");
    // A missing or misplaced body tag gets its own text, so broken HTML can never pass as a
    // refused document or as an empty body.
    if (start == std::string::npos || end == std::string::npos || end < start) return "(malformed html)";
    // The 6 is the length of "<body>"; for "<html><body><p>x</p></body></html>" start is 6, end is
    // 20, and the result is the 8 characters "<p>x</p>".
    return html->substr(start + 6, end - start - 6);
}

// One table row: a short name for the test's title, the RTF input, and the exact body expected, or
// "(unreadable)" when the reader must refuse the input.
struct Case {
    const char* name;
    std::string rtf;
    std::string body;
};

// Google Test prints a parameter with PrintTo in its messages, so a failure names the case instead
// of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RtfReaderCases : public ::testing::TestWithParam<Case> {};

// The RTF input is streamed with a failure, so the report shows the input next to the two bodies.
TEST_P(RtfReaderCases, Body) { EXPECT_EQ(Body(GetParam().rtf), GetParam().body) << GetParam().rtf; }

// Header groups as a word processor writes them, with font, colour, expanded colour, style and
// info tables and CR LF line ends; the case that uses them expects none of their words, such as
// Helvetica, Heading 1 or Someone, in the body.
const std::string kTables =
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}{\\f1\\fnil Symbol;}}\r\n"
    "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue192;}\r\n"
    "{\\*\\expandedcolortbl;;}\r\n"
    "{\\stylesheet{\\s0\\snext0 Normal;}{\\s1\\b Heading 1;}}\r\n"
    "{\\info{\\title Release Notes}{\\author Someone}{\\creatim\\yr2026\\mo12}}\r\n";

// Each case becomes its own test, named by the lambda below, so one failing document doesn't hide
// the others.
INSTANTIATE_TEST_SUITE_P(
    Documents, RtfReaderCases,
    ::testing::Values(
        Case{"paragraphs", "{\\rtf1\\ansi Hello\\par World}", "<p>Hello</p><p>World</p>"},
        Case{"tables and info skipped", "{\\rtf1\\ansi\\ansicpg1252\\deff0" + kTables + "\\f0\\fs24\\cf2 Text\\par}",
             "<p>Text</p>"},
        Case{"unknown ignorable destination skipped", "{\\rtf1 A{\\*\\somethingnew hidden {nested} text}B}",
             "<p>AB</p>"},
        Case{"unknown plain group shown", "{\\rtf1 A{\\somethingnew shown}B}", "<p>AshownB</p>"},
        Case{"pictures and objects skipped", "{\\rtf1 a{\\pict\\pngblip 89504e47}{\\object{\\objdata 01}}b}",
             "<p>ab</p>"},
        Case{"binary data skipped whatever it holds", "{\\rtf1 a{\\*\\blip\\bin3 }{}}b}", "<p>ab</p>"},
        Case{"bold italic underline", "{\\rtf1 a\\b b\\i c\\b0 d\\i0\\ul e\\ulnone f}",
             "<p>a<b>b</b><b><i>c</i></b><i>d</i><u>e</u>f</p>"},
        Case{"numeric on and off", "{\\rtf1\\b1 x\\b0 y\\ul1 z\\ul0 w}", "<p><b>x</b>y<u>z</u>w</p>"},
        Case{"group ends formatting", "{\\rtf1 {\\b bold}plain}", "<p><b>bold</b>plain</p>"},
        Case{"plain resets character formatting", "{\\rtf1\\b\\i x\\plain y}", "<p><b><i>x</i></b>y</p>"},
        Case{"formatting crosses paragraphs", "{\\rtf1\\b one\\par two}", "<p><b>one</b></p><p><b>two</b></p>"},
        Case{"HTML characters escaped", "{\\rtf1 <a> & \"q\" \\\\ \\{ \\}}",
             "<p>&lt;a&gt; &amp; &quot;q&quot; \\ { }</p>"},
        Case{"code page escapes", "{\\rtf1 caf\\'e9 \\'80 \\'93q\\'94 \\'81}",
             "<p>caf\u00e9 \u20ac \u201cq\u201d \ufffd</p>"},
        Case{"hex escape cut short", "{\\rtf1 a\\'4}", "<p>a4</p>"},
        Case{"unicode with one fallback", "{\\rtf1 a\\u8212-b}", "<p>a\u2014b</p>"},
        Case{"unicode without fallback", "{\\rtf1\\uc0 a\\u8212 b}", "<p>a\u2014b</p>"},
        Case{"fallback of two hex escapes", "{\\rtf1\\uc2 \\u233\\'65\\'3fx}", "<p>\u00e9x</p>"},
        Case{"fallback count is per group", "{\\rtf1 {\\uc2 \\u233 ab}\\u233 ab}", "<p>\u00e9\u00e9b</p>"},
        Case{"fallback ends at a brace", "{\\rtf1\\uc3 \\u233{x}}", "<p>\u00e9x</p>"},
        Case{"negative unicode value", "{\\rtf1 \\u-4064?}", "<p>\uf020</p>"},
        Case{"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", "<p>\U0001F600</p>"},
        Case{"lone surrogates replaced", "{\\rtf1 \\u-10179?x\\u-8704?}", "<p>\ufffdx\ufffd</p>"},
        Case{"named punctuation", "{\\rtf1 \\ldblquote a\\rdblquote \\emdash \\endash \\bullet \\lquote\\rquote}",
             "<p>\u201ca\u201d\u2014\u2013\u2022\u2018\u2019</p>"},
        Case{"special symbols", "{\\rtf1 a\\~b\\-c\\_d}", "<p>a\u00a0bc\u2011d</p>"},
        Case{"line and tab", "{\\rtf1 a\\line b\\tab c}", "<p>a<br />b\tc</p>"},
        Case{"empty paragraph kept", "{\\rtf1 a\\par\\par b}", std::string("<p>a</p>") + kEmptyParagraph + "<p>b</p>"},
        Case{"backslash before a line end is a paragraph", "{\\rtf1 a\\\nb\\\r\nc}", "<p>a</p><p>b</p><p>c</p>"},
        Case{"line ends in the text ignored", "{\\rtf1 a\nb\r\nc}", "<p>abc</p>"},
        Case{"spaces kept", "{\\rtf1 a   b}", "<p>a   b</p>"},
        Case{"alignment", "{\\rtf1\\qc Title\\par\\pard left\\par\\qr r\\par\\qj j}",
             "<p align=\"center\">Title</p><p>left</p><p align=\"right\">r</p><p align=\"justify\">j</p>"},
        Case{"words and parameters ignored",
             "{\\rtf1\\paperw11900\\margl1440\\f0\\fs24\\cf2\\expndtw-20\\kerning1\\tx560\\sl264\\slmult1 x}",
             "<p>x</p>"},
        Case{"list fallback text shown", "{\\rtf1{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}{\\listtext\\'95\\tab}Item}",
             "<p>\u2022\tItem</p>"},
        Case{"bullets of a symbol font",
             "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fnil\\fcharset2 Symbol;}{\\f2\\fnil\\fcharset2 Wingdings;}}"
             "{\\pntext\\f1\\'b7\\tab}a\\'b7\\par{\\pntext\\f2\\'a7\\tab}b\\f1\\plain\\'b7}",
             "<p>\u2022\ta\u00b7</p><p>\u25aa\tb\u00b7</p>"},
        Case{"hyperlink",
             "{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"https://example.org/a?b&c\"}}{\\fldrslt{\\ul site}}} x}",
             "<p><a href=\"https://example.org/a?b&amp;c\"><u>site</u></a> x</p>"},
        Case{"hyperlink to a script not linked",
             "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"javascript:alert(1)\"}{\\fldrslt site}}}", "<p>site</p>"},
        Case{"other field shows its result", "{\\rtf1 page {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}",
             "<p>page 3</p>"},
        Case{"instruction outside a field skipped", "{\\rtf1 a{\\*\\fldinst HYPERLINK \"https://x\"}b}", "<p>ab</p>"},
        Case{"control characters dropped",
             std::string("{\\rtf1 a\x01\x7f"
                         "b}"),
             "<p>ab</p>"},
        Case{"raw upper-half byte read in the code page", "{\\rtf1 caf\xe9}", "<p>caf\u00e9</p>"},
        Case{"white space and NUL after the end", std::string("{\\rtf1 a}\r\n\0\0", 14), "<p>a</p>"},
        Case{"leading white space", "\r\n {\\rtf1 a}", "<p>a</p>"},
        Case{"document cut short", "{\\rtf1 {\\b a\\par b", "<p><b>a</b></p><p><b>b</b></p>"},
        Case{"empty document", "{\\rtf1}", ""}, Case{"backslash at the very end", "{\\rtf1 a\\", "<p>a</p>"},
        Case{"not RTF", "Hello, world", "(unreadable)"}, Case{"empty", "", "(unreadable)"},
        Case{"other word than rtf", "{\\rtfx a}", "(unreadable)"}, Case{"opening only", "{\\rt", "(unreadable)"},
        Case{"no opening brace", "\\rtf1 a}", "(unreadable)"},
        Case{"text after the end", "{\\rtf1 a} more text", "(unreadable)"},
        Case{"brace after the end", "{\\rtf1 a}}", "(unreadable)"}),
    [](const ::testing::TestParamInfo<Case>& param) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_': "bold italic underline" turns into "bold_italic_underline".
        std::string name = param.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(RtfReader, GroupDepthIsCapped) {
    // nested(n) gives n levels of grouping counting the document's own group: for n = 3 it is
    // "{\rtf1 {{x}}}", one outer group plus two inner ones, each closed.
    const auto nested = [](std::size_t depth) {
        // The document's own group counts.
        return "{\\rtf1 " + std::string(depth - 1, '{') + "x" + std::string(depth, '}');
    };
    // Exactly at the cap the document still reads in full.
    EXPECT_EQ(Body(nested(kMaxRtfGroupDepth)), "<p>x</p>");
    // One level past the cap refuses the whole document; nothing of it is shown.
    EXPECT_EQ(Body(nested(kMaxRtfGroupDepth + 1)), "(unreadable)");
    // A flood of braces that never close is refused, even though a document merely cut short
    // within the cap is still read.
    EXPECT_EQ(Body("{\\rtf1 " + std::string(100000, '{')), "(unreadable)");
}

TEST(RtfReader, InputIsCapped) {
    // The document is built to be exactly kMaxRtfBytes long: the opening, then 'a' as filler, with
    // the last byte turned into the closing brace.
    std::string big = "{\\rtf1 ";
    big.resize(kMaxRtfBytes, 'a');
    big.back() = '}';
    // At exactly the cap the input is accepted.
    ASSERT_TRUE(RtfToHtml(big).has_value());
    // One more byte before the closing brace makes it kMaxRtfBytes + 1, which is refused outright
    // rather than cut.
    big.insert(big.size() - 1, "a");
    EXPECT_FALSE(RtfToHtml(big).has_value());
}

// Inputs where each few bytes make markup: empty paragraphs, format changes,
// line breaks, links reopened in every paragraph.
TEST(RtfReader, OutputLinearInInput) {
    // Builds prefix + count copies of unit + one closing brace for the document's group; the field
    // input adds two more braces for its own groups.
    const auto repeated = [](std::string_view prefix, std::string_view unit, std::size_t count) {
        std::string text(prefix);
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text + "}";
    };
    // Each '&' becomes the five bytes "&amp;" in an href, so one link to this address takes over
    // 10000 bytes, while each "x\par" paragraph costs only five bytes of input; a full href in
    // every paragraph would break the bound below.
    const std::string longURL = "https://example.org/" + std::string(2000, '&');
    // Each unit turns a few bytes into markup: a backslash before a line end into an empty
    // paragraph, a formatted group into nested tags, \line into a break, a lone surrogate into a
    // replacement character, and a paragraph inside a link into a reopened link.
    const std::string inputs[] = {
        repeated("{\\rtf1 ", "\\\n", 100000),
        repeated("{\\rtf1 ", "{\\b\\i\\ul x}y", 50000),
        repeated("{\\rtf1 ", "\\line", 50000),
        repeated("{\\rtf1 ", "\\u-10179 ", 50000),
        repeated("{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"" + longURL + "\"}{\\fldrslt ", "x\\par", 50000) + "}}",
        repeated("{\\rtf1 ", "{\\field{\\*\\fldinst HYPERLINK \"https://e.org/&&&&\"}{\\fldrslt {\\b x}y}}", 20000),
    };
    for (const std::string& input : inputs) {
        const std::optional<std::string> html = RtfToHtml(input);
        ASSERT_TRUE(html.has_value()) << input.substr(0, 60);
        // The bound is 64 output bytes for each input byte, plus 4096 for the fixed HTML around
        // the body.
        EXPECT_LE(html->size(), 64 * input.size() + 4096) << input.substr(0, 60);
    }
}

// The link is reopened in the second paragraph of the field's result and closed before "c", which
// follows the field.
TEST(RtfReader, LinkStopsAtTheEndOfItsResult) {
    const std::string body =
        Body("{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"mailto:support@example.org\"}}{\\fldrslt a\\par b}}c}");
    EXPECT_EQ(
        body,
        "<p><a href=\"mailto:support@example.org\">a</a></p><p><a href=\"mailto:support@example.org\">b</a>c</p>");
}

// The notes shipped in the offline mirror, as a word processor wrote them.
TEST(RtfReader, ShippedReleaseNotes) {
    // The shipped file is read from the source tree given by VLX_SOURCE_DIR, in binary mode so its
    // line ends and upper-half bytes reach the reader as stored.
    std::ifstream file(
        std::string(VLX_SOURCE_DIR) +
            "/resources/update-mirror/products/lens_controller/release_notes/Vorlix Release Notes.rtfd/TXT.rtf",
        std::ios::binary);
    ASSERT_TRUE(file.good());
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::optional<std::string> html = RtfToHtml(bytes.str());
    ASSERT_TRUE(html.has_value());
    // Each string must appear: the centred bold title, the bold headings, a bullet with its tab,
    // curly quotes around accented letters, the em and en dashes, and the link.
    for (const char* shown :
         {"<p align=\"center\"><b>Vorlix Release Notes</b></p>", "<b>VLX Device Interface 0.1.0</b>",
          "<b>Vorlix Lens Library v2.06</b>", "<b>Canon ZR-904 Library v31a</b>", "\u2022\tFinds a lens controller",
          "\u201c\u00e9t\u00e9 2026.vlxcfg\u201d", "ten minutes \u2014 log in", "EF 70\u2013200mm",
          "<a href=\"https://updates.vlx-device-interface.example/products/lens_controller/\">"})
        EXPECT_NE(html->find(shown), std::string::npos) << shown;
    // Words the file holds outside its shown text, and any backslash left over from control words,
    // must not reach the HTML.
    for (const char* hidden : {"Helvetica", "Heading 1", "Riched20", "team", "\\", "pntxtb"})
        EXPECT_EQ(html->find(hidden), std::string::npos) << hidden;
}

TEST(DisplayText, Utf8KeptOtherBytesReadAsWindows1252) {
    // Valid UTF-8, with its CR LF and tab, passes through unchanged.
    EXPECT_EQ(BytesToDisplayText("caf\u00e9 \u2014 ok\r\n\tnext"), "caf\u00e9 \u2014 ok\r\n\tnext");
    // Bytes that are not valid UTF-8 are read as Windows-1252: 0xE9 is é, 0x80 is the euro sign,
    // 0x93 and 0x94 are curly quotes.
    EXPECT_EQ(BytesToDisplayText("caf\xe9 \x80 \x93q\x94"), "caf\u00e9 \u20ac \u201cq\u201d");
    // A leading UTF-8 byte order mark is dropped.
    EXPECT_EQ(BytesToDisplayText("\xEF\xBB\xBFtext"), "text");
    // The length 5 keeps the NUL inside the string, and the literal is split so that "c" doesn't
    // join "\x1b" as a further hex digit; both NUL and ESC are dropped.
    EXPECT_EQ(BytesToDisplayText(std::string("a\0b\x1b"
                                             "c",
                                             5)),
              "abc");
    // EscapeHtml replaces all four of <, >, " and & with entities, so the result can go inside an
    // attribute as well as text.
    EXPECT_EQ(EscapeHtml("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

}  // namespace
}  // namespace vlx::updates
