// A reader for the RTF that word processors write, enough for the release
// notes: text, paragraphs and line breaks, tabs, bold, italic and underline,
// paragraph alignment, hyperlink fields, and the character escapes (\'hh in
// the Windows-1252 code page, \uN with its \ucN fallback count). Font and
// colour tables, style sheets, document information, pictures and every
// other destination it does not know are skipped; font, size and colour
// changes are ignored.
//
// The result is HTML that a QTextDocument reads. The reader is bounded: it
// refuses input above kMaxRtfBytes and groups nested deeper than
// kMaxRtfGroupDepth, and its output grows linearly with the input. Text it
// cannot read gives nothing, and the caller shows the bytes as plain text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vlx::updates {

inline constexpr std::size_t kMaxRtfBytes = 8u << 20;
inline constexpr std::size_t kMaxRtfGroupDepth = 100;

// HTML for the RTF document, or nothing when the text is not RTF this reader
// can read: it does not start with "{\rtf", it is larger than kMaxRtfBytes,
// its groups nest deeper than kMaxRtfGroupDepth, or text follows the brace
// that closes the document. A document cut short (groups left open) gives
// what was read.
std::optional<std::string> RtfToHtml(std::string_view rtf);

// <, >, & and " as entities.
std::string EscapeHtml(std::string_view text);

// Bytes to show as text: UTF-8 as it is, anything else read as
// Windows-1252; NUL and other control characters but tab and line ends are
// dropped.
std::string BytesToDisplayText(std::string_view bytes);

// The character of a byte in the Windows-1252 code page (U+FFFD for the five
// bytes it leaves undefined).
char32_t Windows1252ToUnicode(unsigned char byte);

}  // namespace vlx::updates
