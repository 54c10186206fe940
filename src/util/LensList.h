#pragma once

// The lens list: the plain-text resource "Canon EF Lens List.txt", one lens
// per line. A line reads
//
//     <name>[::<anything>]
//
// where the name holds the lens's focal-length text exactly as identification
// builds it ("70-200mm" for a zoom, " 50mm" with a leading space for a prime)
// and an aperture token: "f/", the maximum aperture ("2.8", "4") or the range
// of a variable-aperture lens ("3.5-5.6"), then a space. Letters after the
// number ("2.8L") are part of the token but not of its value. "c:1" anywhere
// in the line offers collimation for that lens. What follows the first "::"
// plays no part except for "c:1"; the shipped list puts "c:1" there so it does
// not show in the name. The shipped list offers collimation for autofocus
// primes (fisheyes excepted) and not for zooms.
//
// Nothing here throws: a missing or unreadable file is an empty list, and a
// line that does not follow the format is skipped and reported.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

inline constexpr const char* kLensListFileName = "Canon EF Lens List.txt";
// Overrides where the program looks for its resources.
inline constexpr const char* kResourcesDirVariable = "VLX_RESOURCES_DIR";

// The program's resource folder: $VLX_RESOURCES_DIR when set and not empty;
// else <folder of the running executable>/../share/vlx-device-interface when
// that folder exists; else the source tree's resources folder (for runs from
// the build tree).
std::filesystem::path ResourcesFolder();

// A resource the build makes (the manuals, the update mirror): in
// ResourcesFolder(), or for runs from the build tree, in the build's own
// resources folder.
std::filesystem::path GeneratedResourcePath(const std::string& name);

// ResourcesFolder() / "Canon EF Lens List.txt".
std::filesystem::path LensListPath();

// The lines of the lens list in file order, split at "\n" only (a "\r" at a
// line end stays part of that line; a final "\n" gives a last, empty line).
// Empty when the file is missing, cannot be read or is not ASCII.
std::vector<std::string> ReadLensList();
std::vector<std::string> ReadLensList(const std::filesystem::path& file);
// The same split for text already in memory; empty when it is not ASCII.
std::vector<std::string> SplitLensListText(std::string_view text);

// The lens name of a line: the text before the first "::", or the whole line.
std::string LensLineName(std::string_view line);
// The line contains "c:1".
bool LensLineAllowsCollimation(std::string_view line);
// The text after the first "f/" up to the next space (or the line's end);
// empty when the line has no "f/".
std::string LensLineApertureToken(std::string_view line);

// The focal-length text identification looks for: " <min>mm" when the two
// zoom texts are equal, else "<min>-<max>mm". The texts are used as given
// (without "mm").
std::string LensZoomKey(std::string_view minZoom, std::string_view maxZoom);
// "f/<maxAperture>" with one decimal and every ".0" removed ("f/2.8", "f/4");
// empty when maxAperture is 0.
std::string LensApertureKey(double maxAperture);

// A line is a candidate when it contains zoomKey and, when maxAperture is not
// 0, its aperture token matches: a single number within 0.001 of
// maxAperture, or a range "a-b" with a <= maxAperture <= b (ends within
// 0.001). Numbers are read from the start of their text. A line without "f/"
// is not a candidate while an aperture is known.
bool LensLineMatches(std::string_view line, std::string_view zoomKey, double maxAperture);

struct LensCandidate {
    std::string name;
    bool allowCollimation = false;
    bool operator==(const LensCandidate&) const = default;
};

// Every candidate line of lines for a lens reporting minZoom..maxZoom (texts
// without "mm") at maxAperture (0 when unknown), in file order.
std::vector<LensCandidate> MatchLensList(const std::vector<std::string>& lines, std::string_view minZoom,
                                         std::string_view maxZoom, double maxAperture);

// One lens of the list, read from its line.
struct LensListEntry {
    size_t lineNumber = 0;  // 1-based
    std::string name;
    int minFocalLength = 0;  // mm; equal to maxFocalLength for a prime
    int maxFocalLength = 0;
    double maxAperture = 0;     // widest aperture (at the short end of a zoom)
    double apertureAtLong = 0;  // widest aperture at the long end; equal for a constant aperture
    bool allowCollimation = false;
};

// A line that was skipped, and why.
struct LensListProblem {
    size_t lineNumber = 0;  // 1-based
    std::string line;
    std::string reason;
};

struct LensListContents {
    std::vector<LensListEntry> entries;
    std::vector<LensListProblem> skipped;
};

// Reads every non-empty line as a lens. A line is skipped (and listed with
// the reason) when its name holds no focal-length text ("<n>mm" after a space,
// or "<a>-<b>mm" with a <= b), when it has no "f/" token, when the token's
// value is not a number between 0.5 and 32, or when a range runs backwards.
// Empty lines are neither lenses nor problems.
LensListContents ParseLensList(const std::vector<std::string>& lines);

// "line <n>: <reason>: <line>" for the debug log.
std::string DescribeLensListProblem(const LensListProblem& problem);

}  // namespace vlx
