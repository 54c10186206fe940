// The helpers that read the device's reply text: numbers, hexadecimal
// values, error codes, key values, application listings, versions, IPv4
// addresses, sign-on replies and banners, capability words, settings images
// in hexadecimal, login slots, the "\rdcert" listing, aperture readouts and
// a gathered report's check value.
// The input is one reply; where a helper takes two texts, the input is cut
// at its first line end.
#include "comms/DeviceProtocol.h"
#include "comms/ReportGatherer.h"
#include "config/ConfigurationImages.h"
#include "config/DeviceQueries.h"
#include "config/UploadController.h"
#include "device/ApertureScale.h"
#include "util/NetText.h"
#include "util/TextHelpers.h"
#include "util/VersionHelpers.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace vlx;

namespace {

// Splits at each '\r' or '\n' on its own, so "a\r\nb" gives "a", "", "b"; text with no line end
// gives one line, and empty text gives one empty line.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// Copies up to the first four bytes into an integer, zero-filled when the text is shorter, in the
// machine's byte order; empty text gives 0.
std::uint32_t Word(std::string_view text) {
    std::uint32_t value = 0;
    std::memcpy(&value, text.data(), std::min<std::size_t>(text.size(), sizeof value));
    return value;
}

// Most calls only have to return without crashing; the checks bound output sizes and require that
// stripping leaves no line end.
void TextHelpers(std::string_view reply, std::string_view first, std::string_view rest) {
    const std::string stripped = StripLineEndings(reply);
    FUZZ_CHECK(stripped.find_first_of("\r\n") == std::string::npos);
    IntegerValueOf(reply);
    DoubleValueOf(reply);
    ParseHexValue(reply);
    ParseHexDigits(reply);
    ErrorCodeOf(reply);
    const std::string before = TextBeforeComma(reply);
    const std::string after = TextAfterComma(reply);
    FUZZ_CHECK(before.size() <= reply.size() && after.size() <= reply.size());
    ValueAfterKey(first, rest);
    ValueAfterKeyToLineEnd(first, rest);
    // The start offset first.size() % (rest.size() + 1) always lies in 0..rest.size(); first of 7
    // characters and rest of 3 gives 3, and any match found must end within rest.
    if (const auto at = FindTextFrom(rest, first, first.size() % (rest.size() + 1)))
        FUZZ_CHECK(*at + first.size() <= rest.size());
    FUZZ_CHECK(RemoveFirstOccurrence(rest, first).size() <= rest.size());
    FUZZ_CHECK(TrimWhitespace(reply).size() <= reply.size());
    UnderscoreSpaces(reply);
    RemoveSpaces(reply);
    EscapeSpaces(reply);
    ExpandInfinitySign(reply);
    PercentEncodeWhitespace(reply);
    PercentEncodeQuery(reply);
    // Masking with 0x1F gives 0..31, so values above 15 also reach the nibble helper.
    HexDigitForNibble(Word(reply) & 0x1F);
    ParseApplicationList(Lines(reply));
}

// Each version comparison must give 0 for equal texts and change sign when its arguments are
// swapped.
void Versions(std::string_view reply, std::string_view first, std::string_view rest) {
    DottedVersionNumber(reply);
    FUZZ_CHECK(CompareDottedVersions(first, first) == 0);
    FUZZ_CHECK(CompareDottedVersions(first, rest) == -CompareDottedVersions(rest, first));
    LibraryVersionNumbers(reply);
    LibraryVersionLetters(reply);
    LibraryVersionFloat(reply);
    FUZZ_CHECK(CompareLibraryVersions(first, first) == 0);
    FUZZ_CHECK(CompareLibraryVersions(first, rest) == -CompareLibraryVersions(rest, first));
}

// Any 32-bit value made from the reply must survive formatting and parsing unchanged, through both
// formatter and parser pairs.
void Addresses(std::string_view reply) {
    ParseIPv4Address(reply);
    ParseDottedQuad(reply);
    const std::uint32_t value = Word(reply);
    FUZZ_CHECK(ParseIPv4Address(FormatIPv4Address(value)) == value);
    FUZZ_CHECK(ParseDottedQuad(FormatIPv4(value)) == value);
}

void SignOns(std::string_view reply) {
    protocol::ClassifySignOn(reply);
    protocol::IsSignOn(reply);
    protocol::BootloaderVersionOf(reply);
    protocol::IsNewPlatformBootloader(reply);
    protocol::SignOnVersionText(reply);
    // A banner found must occur in the reply as it stands.
    if (const auto banner = protocol::FindBanner(reply)) FUZZ_CHECK(reply.find(*banner) != std::string_view::npos);
    protocol::AnnouncesProgramStart(reply);
}

void DeviceReplies(std::string_view reply) {
    const Capabilities capabilities = ParseCapabilityReply(reply);
    capabilities.SerialConsoleCount();
    capabilities.LoginSlotCount();

    // The first byte, read as unsigned (0..255), caps the number of bytes read; the result can
    // hold at most half the reply's length, at two hex digits per byte, and its hex text must read
    // back to the same bytes.
    const std::size_t limit = reply.empty() ? 0 : static_cast<std::uint8_t>(reply[0]);
    const std::vector<std::uint8_t> bytes = BytesFromHexReply(reply, limit);
    FUZZ_CHECK(bytes.size() <= limit && bytes.size() <= reply.size() / 2);
    const std::string hex = HexTextOfBytes(bytes.data(), bytes.size());
    FUZZ_CHECK(BytesFromHexReply(hex, bytes.size()) == bytes);

    SettingsImages images;
    // Loading reports at most one image's size and leaves original and last equal.
    const std::size_t read = images.LoadFromReply(reply);
    FUZZ_CHECK(read <= kSettingsImageSize);
    FUZZ_CHECK(!BytesDiffer(images.original.data(), images.last.data(), kSettingsImageSize));

    ParseLoginSlots(std::string(reply));
    ParseStoredCertificates(std::string(reply));
    ApertureScale::ParseApertureText(reply);
}

}  // namespace

// The cut is at the first '\n' only, so a '\r' before it stays in first; "ab\ncd" gives first "ab"
// and rest "cd", and with no '\n' rest is empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = reply.find('\n');
    const std::string_view first = reply.substr(0, cut);
    const std::string_view rest = cut == std::string_view::npos ? std::string_view() : reply.substr(cut + 1);
    TextHelpers(reply, first, rest);
    Versions(reply, first, rest);
    Addresses(reply);
    SignOns(reply);
    DeviceReplies(reply);
    // The check-value test gets the whole reply, line ends included.
    ReportGatherer::CheckValueMatches(reply);
    return 0;
}
