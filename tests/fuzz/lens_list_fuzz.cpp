// The lens list: splitting the file's text into lines, reading each line as a
// lens (focal lengths, aperture token, collimation), and matching lines
// against what a lens reports. The input is the file's text; the lens that
// is matched is made up from the input's first bytes.
#include "util/LensList.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace vlx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = SplitLensListText(text);

    const LensListContents contents = ParseLensList(lines);
    FUZZ_CHECK(contents.entries.size() + contents.skipped.size() <= lines.size());
    for (const LensListEntry& entry : contents.entries) {
        FUZZ_CHECK(entry.lineNumber >= 1 && entry.lineNumber <= lines.size());
        FUZZ_CHECK(entry.minFocalLength <= entry.maxFocalLength);
        FUZZ_CHECK(entry.maxAperture >= 0.5 && entry.maxAperture <= 32);
    }
    for (const LensListProblem& problem : contents.skipped) {
        FUZZ_CHECK(problem.lineNumber >= 1 && problem.lineNumber <= lines.size());
        DescribeLensListProblem(problem);
    }

    for (const std::string& line : lines) {
        FUZZ_CHECK(LensLineName(line).size() <= line.size());
        LensLineAllowsCollimation(line);
        LensLineApertureToken(line);
    }

    // A lens as identification describes it: zoom texts and an aperture taken
    // from the input, and one from the first parsed entry.
    const unsigned char a = size > 0 ? data[0] : 0;
    const unsigned char b = size > 1 ? data[1] : 0;
    const std::string minZoom = std::to_string(a % 50 * 5);
    const std::string maxZoom = std::to_string(a % 50 * 5 + b % 4 * 50);
    const double aperture = (b >> 2) / 4.0;
    const std::string zoomKey = LensZoomKey(minZoom, maxZoom);
    LensApertureKey(aperture);
    const std::vector<LensCandidate> found = MatchLensList(lines, minZoom, maxZoom, aperture);
    FUZZ_CHECK(found.size() <= lines.size());
    for (const std::string& line : lines) LensLineMatches(line, zoomKey, aperture);
    if (!contents.entries.empty()) {
        const LensListEntry& entry = contents.entries.front();
        MatchLensList(lines, std::to_string(entry.minFocalLength), std::to_string(entry.maxFocalLength),
                      entry.maxAperture);
    }
    return 0;
}
