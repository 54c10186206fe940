// The release notes' RTF reader: any bytes give either nothing or HTML of
// the reader's own tags around escaped text, in valid UTF-8, with every tag
// closed, at most linearly larger than the input. The plain-text fallback
// gives valid UTF-8 too.
#include "updates/RtfReader.h"
#include "util/Utf8.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace vlx;
using namespace vlx::updates;

namespace {

// Counts matches that do not overlap, because each search restarts past the end of the last match;
// for example "<b><b>" holds "<b>" twice.
std::size_t Count(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Every "<" starts one of the reader's tags; link addresses hold no quote.
bool OnlyOwnTags(std::string_view html) {
    // Each new "<p" paragraph tag begins with "<p" but not with "<p>", so no entry in this list is
    // a prefix of another.
    static constexpr std::string_view kTags[] = {"<p>",
                                                 "</p>",
                                                 "<p align=\"center\">",
                                                 "<p align=\"right\">",
                                                 "<p align=\"justify\">",
                                                 "<p style=\"-qt-paragraph-type:empty;\"><br /></p>",
                                                 "<br />",
                                                 "<b>",
                                                 "</b>",
                                                 "<i>",
                                                 "</i>",
                                                 "<u>",
                                                 "</u>",
                                                 "</a>",
                                                 "</body></html>"};
    // Only what follows "<body>" is checked, and HTML without a body fails.
    const std::size_t body = html.find("<body>");
    if (body == std::string_view::npos) return false;
    // The search starts at body + 6 so that "<body>" itself, six characters long, is skipped.
    for (std::size_t at = html.find('<', body + 6); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const std::string_view rest = html.substr(at);
        bool known = false;
        for (const std::string_view tag : kTags) {
            if (rest.starts_with(tag)) {
                known = true;
                // Moves to the tag's last character so the loop's at + 1 resumes just after it:
                // "<br />" found at 10 sets at to 15, and the next search starts at 16.
                at += tag.size() - 1;
                break;
            }
        }
        if (!known && rest.starts_with("<a href=\"")) {
            // The search starts at 9, the length of `<a href="`, and the address must close with
            // `">`.
            const std::size_t quote = rest.find('"', 9);
            if (quote == std::string_view::npos || quote + 1 >= rest.size() || rest[quote + 1] != '>') return false;
            const std::string_view href = rest.substr(9, quote - 9);
            if (href.find('<') != std::string_view::npos || href.find('>') != std::string_view::npos) return false;
            known = true;
            // Moves to the '>' after the closing quote.
            at += quote + 1;
        }
        if (!known) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The HTML is checked only when the reader accepts the bytes.
    if (const std::optional<std::string> html = RtfToHtml(bytes)) {
        FUZZ_CHECK(bytes.find("{\\rtf") != std::string_view::npos);
        // This allows 64 output bytes per input byte plus a fixed 4096; 100 input bytes allow at
        // most 10496.
        FUZZ_CHECK(html->size() <= 64 * size + 4096);
        FUZZ_CHECK(IsValidUtf8(*html));
        FUZZ_CHECK(html->starts_with("<html><head>") && html->ends_with("</body></html>"));
        FUZZ_CHECK(OnlyOwnTags(*html));
        // "<p" counts every kind of opening paragraph tag but not "</p". The empty-paragraph tag
        // holds its own "</p>", so it adds one to each side.
        for (const auto& [open, close] :
             {std::pair{"<b>", "</b>"}, {"<i>", "</i>"}, {"<u>", "</u>"}, {"<a href=", "</a>"}, {"<p", "</p>"}})
            FUZZ_CHECK(Count(*html, open) == Count(*html, close));
    }

    // The fallback runs on every input, including inputs the reader accepted. It allows at most
    // three bytes out per byte in, so ten bytes give at most thirty.
    const std::string text = BytesToDisplayText(bytes);
    FUZZ_CHECK(IsValidUtf8(text));
    FUZZ_CHECK(text.size() <= 3 * size);
    FUZZ_CHECK(EscapeHtml(text).find('<') == std::string::npos);
    return 0;
}
