/*
 * Locates the resources folder and the lens list inside it, reads the list as ASCII lines, and
 * interprets each line for both quick matching and full validation. A line has a name before "::",
 * a focal-length text in that name, an "f/" aperture token running to the next space, and an
 * optional "c:1" collimation marker. MatchLensList builds a zoom key from a camera's values and
 * keeps lines that contain it and fit the aperture. ParseLensList instead checks each line's focal
 * lengths and aperture against fixed bounds, keeping valid entries and recording each rejected
 * line with its number and reason.
 */
#include "util/LensList.h"

#include "util/TextHelpers.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vlx {
namespace {

// Relative to the executable's folder: /opt/vlx/bin becomes /opt/vlx/share/vlx-device-interface
// after lexically_normal.
constexpr const char* kInstalledResourcesSubfolder = "../share/vlx-device-interface";

// Sanity bounds for an aperture value in the list. Real lenses sit well
// inside them; anything outside is a typing error.
constexpr double kSmallestFNumber = 0.5;
constexpr double kLargestFNumber = 32.0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        // A single byte above 0x7f rejects the whole text.
        if (static_cast<unsigned char>(c) > 0x7f) return false;
    }
    return true;
}

std::filesystem::path ExecutableFolder() {
    std::array<char, 4096> buffer{};
    // readlink does not add a terminator, so the returned length bounds the string; failure gives
    // an empty path, which callers treat as an unknown folder.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(length))).parent_path();
}

// Value of an aperture token: one number, or two joined by "-".
struct ApertureValue {
    double first = 0;
    double second = 0;
    bool isRange = false;
};

// A single number fills both fields, so range checks treat "4" like "4-4"; "2.8-4" gives 2.8, 4
// and isRange.
ApertureValue ApertureValueOf(std::string_view token) {
    ApertureValue value;
    const size_t dash = token.find('-');
    if (dash == std::string_view::npos) {
        value.first = value.second = DoubleValueOf(token);
        return value;
    }
    value.isRange = true;
    value.first = DoubleValueOf(token.substr(0, dash));
    value.second = DoubleValueOf(token.substr(dash + 1));
    return value;
}

bool StartsWithNumber(std::string_view text) {
    if (text.empty()) return false;
    if (IsDigit(text[0])) return true;
    // ".5" counts as a number; "." alone, "-4" and "f" do not.
    return text[0] == '.' && text.size() > 1 && IsDigit(text[1]);
}

// Reads a decimal integer ending just before position end, going backwards.
// Returns the position of its first digit, or npos when there is no digit.
size_t DigitsEndingAt(std::string_view text, size_t end) {
    size_t start = end;
    while (start > 0 && IsDigit(text[start - 1])) --start;
    return start == end ? std::string_view::npos : start;
}

int SmallIntegerValue(std::string_view digits) {
    int value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A failed parse, such as digits too large for an int, gives -1, which the focal-length checks
    // in ParseLensList then reject.
    return result.ec == std::errc() ? value : -1;
}

// The first focal-length text of a name: "<a>-<b>mm", or " <n>mm". False
// when there is none.
bool FindFocalLengths(std::string_view name, int& minFocal, int& maxFocal) {
    // Every "mm" is tried in turn. "Zoom 18-55mm" gives 18 and 55, "Prime 50mm" gives 50 and 50,
    // and "XF56mm" is passed over because its digits follow a letter.
    for (size_t mm = name.find("mm"); mm != std::string_view::npos; mm = name.find("mm", mm + 1)) {
        const size_t last = DigitsEndingAt(name, mm);
        if (last == std::string_view::npos) continue;
        const int second = SmallIntegerValue(name.substr(last, mm - last));
        // The check last >= 2 leaves room for at least one digit before the dash; "-55mm" with
        // nothing before the dash moves on to the next "mm".
        if (last >= 2 && name[last - 1] == '-') {
            const size_t first = DigitsEndingAt(name, last - 1);
            if (first == std::string_view::npos) continue;
            minFocal = SmallIntegerValue(name.substr(first, last - 1 - first));
            maxFocal = second;
            return true;
        }
        if (last >= 1 && name[last - 1] == ' ') {
            minFocal = maxFocal = second;
            return true;
        }
    }
    return false;
}

std::string ReadWholeFile(const std::filesystem::path& file, bool& ok) {
    ok = false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file is expected; only bad() marks a read error.
    if (in.bad()) return {};
    ok = true;
    return contents;
}

}  // namespace

std::filesystem::path ResourcesFolder() {
    try {
        // A set but empty variable is ignored.
        if (const char* fromEnvironment = std::getenv(kResourcesDirVariable); fromEnvironment && *fromEnvironment) {
            return std::filesystem::path(fromEnvironment);
        }
        const std::filesystem::path executableFolder = ExecutableFolder();
        if (!executableFolder.empty()) {
            const std::filesystem::path installed =
                (executableFolder / kInstalledResourcesSubfolder).lexically_normal();
            std::error_code error;
            // The error_code overload reports a missing or unreadable folder without throwing, so
            // the search falls through.
            if (std::filesystem::is_directory(installed, error)) return installed;
        }
#ifdef VLX_SOURCE_RESOURCES_DIR
        return std::filesystem::path(VLX_SOURCE_RESOURCES_DIR);
#else
        // Returns the installed path even when it does not exist, and the relative "resources"
        // only when the executable's folder is unknown.
        if (!executableFolder.empty()) return (executableFolder / kInstalledResourcesSubfolder).lexically_normal();
        return std::filesystem::path("resources");
#endif
    } catch (...) {
        return {};
    }
}

std::filesystem::path GeneratedResourcePath(const std::string& name) {
    try {
        const std::filesystem::path folder = ResourcesFolder();
#if defined(VLX_SOURCE_RESOURCES_DIR) && defined(VLX_BUILD_RESOURCES_DIR)
        // A run from the build tree: what the build made is in the build tree.
        if (folder == std::filesystem::path(VLX_SOURCE_RESOURCES_DIR))
            return std::filesystem::path(VLX_BUILD_RESOURCES_DIR) / name;
#endif
        return folder / name;
    } catch (...) {
        return {};
    }
}

std::filesystem::path LensListPath() {
    try {
        return ResourcesFolder() / kLensListFileName;
    } catch (...) {
        return {};
    }
}

// Non-ASCII text yields no lines. The text is split on '\n' alone, so a '\r' stays at a line's
// end, a trailing newline yields a final empty line, and empty text yields one empty line.
std::vector<std::string> SplitLensListText(std::string_view text) {
    std::vector<std::string> lines;
    if (!IsAscii(text)) return lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string> ReadLensList(const std::filesystem::path& file) {
    try {
        bool ok = false;
        const std::string contents = ReadWholeFile(file, ok);
        if (!ok) return {};
        return SplitLensListText(contents);
    } catch (...) {
        return {};
    }
}

std::vector<std::string> ReadLensList() { return ReadLensList(LensListPath()); }

// Without "::" the whole line is the name.
std::string LensLineName(std::string_view line) { return std::string(line.substr(0, line.find("::"))); }

// "c:1" counts anywhere in the line, including inside the name.
bool LensLineAllowsCollimation(std::string_view line) { return line.find("c:1") != std::string_view::npos; }

std::string LensLineApertureToken(std::string_view line) {
    const size_t marker = line.find("f/");
    if (marker == std::string_view::npos) return {};
    const std::string_view rest = line.substr(marker + 2);
    // "f/2.8-4 c:1" yields "2.8-4"; with no space after it, the token runs to the end of the line.
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string LensZoomKey(std::string_view minZoom, std::string_view maxZoom) {
    // This matches what FindFocalLengths reads. The leading space keeps " 50mm" from matching
    // inside "150mm".
    if (minZoom == maxZoom) return " " + std::string(minZoom) + "mm";
    return std::string(minZoom) + "-" + std::string(maxZoom) + "mm";
}

std::string LensApertureKey(double maxAperture) {
    // Zero means the aperture is unknown, and gives no key.
    if (maxAperture == 0) return {};
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), maxAperture, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return {};
    std::string key = "f/" + std::string(buffer.data(), result.ptr);
    // Every ".0" is dropped, so 4.0 gives "f/4" and 10.0 gives "f/10", while 2.8 stays "f/2.8".
    for (size_t at = key.find(".0"); at != std::string::npos; at = key.find(".0", at)) key.erase(at, 2);
    return key;
}

bool LensLineMatches(std::string_view line, std::string_view zoomKey, double maxAperture) {
    // The zoom key may appear anywhere in the line, not only in the name.
    if (zoomKey.empty() || line.find(zoomKey) == std::string_view::npos) return false;
    // An unknown aperture matches any line with the zoom key, even one without "f/".
    if (maxAperture == 0) return true;
    if (line.find("f/") == std::string_view::npos) return false;
    const ApertureValue value = ApertureValueOf(LensLineApertureToken(line));
    if (!value.isRange) return NearlyEqual(value.first, maxAperture);
    // The range is inclusive at both ends, with NearlyEqual as a tolerance: "f/3.5-5.6" matches 4
    // and 5.6 but not 2.8.
    return (value.first <= maxAperture || NearlyEqual(value.first, maxAperture)) &&
           (maxAperture <= value.second || NearlyEqual(value.second, maxAperture));
}

std::vector<LensCandidate> MatchLensList(const std::vector<std::string>& lines, std::string_view minZoom,
                                         std::string_view maxZoom, double maxAperture) {
    std::vector<LensCandidate> candidates;
    const std::string zoomKey = LensZoomKey(minZoom, maxZoom);
    for (const std::string& line : lines) {
        if (!LensLineMatches(line, zoomKey, maxAperture)) continue;
        candidates.push_back({LensLineName(line), LensLineAllowsCollimation(line)});
    }
    return candidates;
}

LensListContents ParseLensList(const std::vector<std::string>& lines) {
    LensListContents contents;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (line.empty()) continue;
        // Numbers count from 1 and include skipped empty lines, so they point at the line as it
        // stands in the file.
        const size_t lineNumber = index + 1;
        auto skip = [&](const char* reason) { contents.skipped.push_back({lineNumber, line, reason}); };

        LensListEntry entry;
        entry.lineNumber = lineNumber;
        entry.name = LensLineName(line);
        entry.allowCollimation = LensLineAllowsCollimation(line);
        // Focal lengths are read from the name only, never from the part after "::".
        if (!FindFocalLengths(entry.name, entry.minFocalLength, entry.maxFocalLength)) {
            skip("no focal length in the name");
            continue;
        }
        if (entry.minFocalLength <= 0 || entry.maxFocalLength < entry.minFocalLength) {
            skip("focal length range is not valid");
            continue;
        }
        if (line.find("f/") == std::string::npos) {
            skip("no f/ aperture");
            continue;
        }
        const std::string token = LensLineApertureToken(line);
        const size_t dash = token.find('-');
        // Both halves of a range must start with a number, so "f/x" and "f/2.8-x" are rejected
        // before any value is read.
        if (!StartsWithNumber(token) ||
            (dash != std::string::npos && !StartsWithNumber(std::string_view(token).substr(dash + 1)))) {
            skip("aperture is not a number");
            continue;
        }
        const ApertureValue value = ApertureValueOf(token);
        // For a single value both fields are equal, so it must itself lie between 0.5 and 32.
        if (value.first < kSmallestFNumber || value.second > kLargestFNumber) {
            skip("aperture out of range");
            continue;
        }
        if (value.second < value.first) {
            skip("aperture range runs backwards");
            continue;
        }
        // The first value is the widest aperture, and the second is the one at the long end of the
        // zoom.
        entry.maxAperture = value.first;
        entry.apertureAtLong = value.second;
        contents.entries.push_back(std::move(entry));
    }
    return contents;
}

std::string DescribeLensListProblem(const LensListProblem& problem) {
    return "line " + std::to_string(problem.lineNumber) + ": " + problem.reason + ": " + problem.line;
}

}  // namespace vlx
