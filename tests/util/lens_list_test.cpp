/*
 * Tests the lens list helpers: splitting and reading list text, taking a name, collimation flag
 * and aperture token from a line, building zoom and aperture keys, matching lines against what a
 * lens reports, and parsing lines into checked entries while reporting skipped ones. They also
 * cover finding the resources folder through an environment variable. ResourcesDirOverride and
 * ScratchFolder give each test its own variable value and files, and restore or remove them when
 * they leave scope. The shipped-list tests read the real file with the variable unset and hold it
 * to stricter rules than ParseLensList applies itself.
 */
#include "util/LensList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vlx {
namespace {

namespace fs = std::filesystem;

// Sets or clears VLX_RESOURCES_DIR for one test and puts the old value back.
class ResourcesDirOverride {
public:
    // Remembers the current value before changing it so the destructor can restore it. A null
    // value removes the variable rather than setting it empty.
    explicit ResourcesDirOverride(const char* value) {
        if (const char* old = std::getenv(kResourcesDirVariable)) m_old = old;
        if (value) {
            ::setenv(kResourcesDirVariable, value, 1);
        } else {
            ::unsetenv(kResourcesDirVariable);
        }
    }
    // Puts the saved value back, or removes the variable if it did not exist at construction.
    ~ResourcesDirOverride() {
        if (m_old) {
            ::setenv(kResourcesDirVariable, m_old->c_str(), 1);
        } else {
            ::unsetenv(kResourcesDirVariable);
        }
    }
    // Copying is deleted so the old value is restored exactly once.
    ResourcesDirOverride(const ResourcesDirOverride&) = delete;
    ResourcesDirOverride& operator=(const ResourcesDirOverride&) = delete;

private:
    // Empty when the variable did not exist, which the destructor tells apart from an existing
    // empty value.
    std::optional<std::string> m_old;
};

class ScratchFolder {
public:
    // The path holds the process id and the current test's name, so parallel processes and
    // separate tests get separate folders. Leftovers from an earlier run are removed first.
    ScratchFolder()
        : m_path(fs::path(::testing::TempDir()) / ("vlx_lens_list_" + std::to_string(::getpid()) + "_" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    // The error_code overload makes a failed removal be ignored instead of throwing out of a
    // destructor.
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& Path() const { return m_path; }
    fs::path Write(const std::string& name, const std::string& contents) const {
        const fs::path file = m_path / name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is returned.
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

private:
    fs::path m_path;
};

// The list as shipped, found the way a run from the build tree finds it.
std::vector<std::string> ShippedLensList() {
    // With the variable unset, ReadLensList falls back to its default location, which
    // WithoutTheVariableFindsTheShippedList checks as well. The override restores the caller's
    // value on return.
    const ResourcesDirOverride unset(nullptr);
    return ReadLensList();
}

std::vector<std::string> NamesOf(const std::vector<LensCandidate>& candidates) {
    std::vector<std::string> names;
    for (const auto& candidate : candidates) names.push_back(candidate.name);
    return names;
}

TEST(ShippedLensListTest, EveryLineIsAWellFormedLens) {
    const std::vector<std::string> lines = ShippedLensList();
    // An empty result means the file was missing or held non-ASCII bytes, so the path is printed
    // to help locate it.
    ASSERT_FALSE(lines.empty()) << "lens list not found at " << LensListPath();

    const LensListContents contents = ParseLensList(lines);
    // Any line the parser skipped fails the test, described by line number, reason and text.
    for (const auto& problem : contents.skipped) ADD_FAILURE() << DescribeLensListProblem(problem);
    EXPECT_GE(contents.entries.size(), 40u);

    std::set<std::string> names;
    for (const auto& entry : contents.entries) {
        SCOPED_TRACE(entry.name);
        // std::set::insert gives false in second for a name already seen.
        EXPECT_TRUE(names.insert(entry.name).second) << "listed twice";
        EXPECT_GT(entry.minFocalLength, 0);
        EXPECT_LE(entry.minFocalLength, entry.maxFocalLength);
        EXPECT_LE(entry.maxFocalLength, 1200);
        EXPECT_GE(entry.maxAperture, 1.0);
        EXPECT_LE(entry.maxAperture, entry.apertureAtLong);
        EXPECT_LE(entry.apertureAtLong, 8.0);

        // Entry line numbers start at 1, so the source line sits one index lower.
        const std::string& line = lines[entry.lineNumber - 1];
        // Stricter than the reader: the token ends in a space, the name starts
        // with the mount and "c:1" stays out of what the user sees.
        const std::string token = LensLineApertureToken(line);
        // For the token 2.8L this looks for "f/2.8L " in the line. A token that ends the line
        // fails here, although LensLineMatches accepts it.
        EXPECT_NE(line.find("f/" + token + " "), std::string::npos) << "aperture token not followed by a space";
        EXPECT_TRUE(entry.name.starts_with("EF ") || entry.name.starts_with("EF-S "));
        EXPECT_EQ(entry.name.find("c:1"), std::string::npos);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_NE(entry.name.back(), ' ') << "name ends in a space";
    }
}

TEST(ShippedLensListTest, CoversPrimesZoomsAndCropLenses) {
    const LensListContents contents = ParseLensList(ShippedLensList());
    int primes = 0, zooms = 0, crop = 0, collimatable = 0;
    for (const auto& entry : contents.entries) {
        (entry.minFocalLength == entry.maxFocalLength ? primes : zooms) += 1;
        if (entry.name.starts_with("EF-S ")) ++crop;
        // Collimation may be offered only on primes, and not on a name containing Fisheye.
        if (entry.allowCollimation) {
            ++collimatable;
            EXPECT_EQ(entry.minFocalLength, entry.maxFocalLength) << entry.name << ": collimation offered for a zoom";
            EXPECT_EQ(entry.name.find("Fisheye"), std::string::npos) << entry.name;
        }
    }
    EXPECT_GE(primes, 20);
    EXPECT_GE(zooms, 20);
    EXPECT_GE(crop, 5);
    EXPECT_GT(collimatable, 0);
}

// What a lens reports (zoom texts without "mm", widest aperture now) and what
// the shipped list offers for it, in order.
TEST(ShippedLensListTest, IdentifiesCommonLenses) {
    const std::vector<std::string> lines = ShippedLensList();
    // Each case gives the zoom texts and aperture a lens reports, and the names MatchLensList must
    // return in file order.
    const struct {
        const char* minZoom;
        const char* maxZoom;
        double aperture;
        std::vector<std::string> expected;
    } cases[] = {
        {"50", "50", 1.8, {"EF 50mm f/1.8 STM", "EF 50mm f/1.8 II"}},
        {"50", "50", 1.4, {"EF 50mm f/1.4 USM"}},
        {"24", "70", 2.8, {"EF 24-70mm f/2.8L II USM", "EF 24-70mm f/2.8L USM"}},
        {"24", "70", 4.0, {"EF 24-70mm f/4L IS USM"}},
        {"70", "200", 4.0, {"EF 70-200mm f/4L IS II USM", "EF 70-200mm f/4L IS USM", "EF 70-200mm f/4L USM"}},
        {"18",
         "55",
         4.0,
         {"EF-S 18-55mm f/3.5-5.6 IS STM", "EF-S 18-55mm f/3.5-5.6 IS II", "EF-S 18-55mm f/4-5.6 IS STM"}},
        {"18", "55", 3.5, {"EF-S 18-55mm f/3.5-5.6 IS STM", "EF-S 18-55mm f/3.5-5.6 IS II"}},
        {"100", "100", 2.8, {"EF 100mm f/2.8L Macro IS USM", "EF 100mm f/2.8 Macro USM"}},
        {"100", "400", 5.0, {"EF 100-400mm f/4.5-5.6L IS II USM", "EF 100-400mm f/4.5-5.6L IS USM"}},
        {"28", "300", 4.5, {"EF 28-300mm f/3.5-5.6L IS USM"}},
        {"200", "200", 2.8, {"EF 200mm f/2.8L II USM"}},
        {"150", "150", 2.8, {}},
        {"50", "50", 2.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.minZoom) + "-" + c.maxZoom + " f/" + std::to_string(c.aperture));
        // At 18-55 and 4.0, both 3.5-5.6 lines and the 4-5.6 line match, since 4.0 lies in each
        // range. At 3.5 only the two ranges starting at 3.5 remain. 150mm f/2.8 and 50mm f/2 find
        // nothing.
        EXPECT_EQ(NamesOf(MatchLensList(lines, c.minZoom, c.maxZoom, c.aperture)), c.expected);
    }
}

// Text is cut only at line feeds. A carriage return stays on its line, a trailing line feed leaves
// a final empty line, empty text gives one empty line, and any non-ASCII byte empties the whole
// result.
TEST(LensListReadTest, SplitsAtLineFeedsOnly) {
    const struct {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"EF 50mm f/1.8 STM", {"EF 50mm f/1.8 STM"}},
        {"a\nb\n", {"a", "b", ""}},
        {"a\r\nb", {"a\r", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"", {""}},
        {"EF 50mm f/1.8 \xc2\xb5", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitLensListText(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(LensListReadTest, ReadsAFileAndGivesNothingForMissingOrNonAsciiFiles) {
    const ScratchFolder folder;
    // A file goes through the same split: the first line keeps its carriage return, and the final
    // line feed leaves an empty last line.
    EXPECT_EQ(ReadLensList(folder.Write("list.txt", "EF 50mm f/1.8 STM\r\nEF 85mm f/1.8 USM\n")),
              (std::vector<std::string>{"EF 50mm f/1.8 STM\r", "EF 85mm f/1.8 USM", ""}));
    // One non-ASCII byte anywhere in the file empties the whole result, not just its own line.
    EXPECT_TRUE(ReadLensList(folder.Write("latin1.txt", "EF 50mm f/1.8 STM\nObjektiv f\xfcr EF\n")).empty());
    EXPECT_TRUE(ReadLensList(folder.Path() / "missing.txt").empty());
    // A path naming a folder reads as nothing, just as a missing file does.
    EXPECT_TRUE(ReadLensList(folder.Path()).empty()) << "a folder is not a list";
}

TEST(LensListLineTest, NameCollimationAndApertureToken) {
    const struct {
        const char* line;
        const char* name;
        bool collimation;
        const char* token;
    } cases[] = {
        {"EF 50mm f/1.8 STM", "EF 50mm f/1.8 STM", false, "1.8"},
        {"EF 50mm f/1.8 STM::c:1", "EF 50mm f/1.8 STM", true, "1.8"},
        {"EF 24-70mm f/2.8L II USM::r:5::c:1", "EF 24-70mm f/2.8L II USM", true, "2.8L"},
        {"EF 35mm f/2 IS USM c:1", "EF 35mm f/2 IS USM c:1", true, "2"},
        {"EF 85mm f/1.8", "EF 85mm f/1.8", false, "1.8"},
        {"EF-S 18-55mm f/3.5-5.6 IS STM", "EF-S 18-55mm f/3.5-5.6 IS STM", false, "3.5-5.6"},
        {"::c:1", "", true, ""},
        {"Mystery lens", "Mystery lens", false, ""},
        {"", "", false, ""},
    };
    // The name ends at the first "::". c:1 sets collimation whether it follows "::" or sits inside
    // the name itself, as the 35mm case shows. The token is the text after the first f/ up to a
    // space or the end of the line, and it is empty when there is no f/.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(LensLineName(c.line), c.name);
        EXPECT_EQ(LensLineAllowsCollimation(c.line), c.collimation);
        EXPECT_EQ(LensLineApertureToken(c.line), c.token);
    }
}

TEST(LensListMatchTest, ZoomAndApertureKeys) {
    // Equal texts give the prime form with a leading space, and different texts give a hyphenated
    // range. Two empty texts count as equal and give " mm".
    EXPECT_EQ(LensZoomKey("50", "50"), " 50mm");
    EXPECT_EQ(LensZoomKey("24", "70"), "24-70mm");
    EXPECT_EQ(LensZoomKey("", ""), " mm");

    const struct {
        double aperture;
        const char* key;
    } apertures[] = {
        {2.8, "f/2.8"}, {4.0, "f/4"}, {3.5, "f/3.5"}, {1.0, "f/1"}, {10.0, "f/10"}, {22.0, "f/22"}, {0.0, ""},
    };
    // Whole numbers lose their decimal part, so 4.0 becomes f/4 and 22.0 becomes f/22. 0.0 gives
    // an empty key.
    for (const auto& a : apertures) EXPECT_EQ(LensApertureKey(a.aperture), a.key) << a.aperture;
}

TEST(LensListMatchTest, LineMatchesZoomKeyAndApertureToken) {
    // The 70-200 zoom key "70-200mm" is not found in a 200mm prime. The 200-200 key " 200mm" needs
    // a space before 200, so it misses "70-200mm".
    const struct {
        const char* line;
        const char* minZoom;
        const char* maxZoom;
        double aperture;
        bool matches;
    } cases[] = {
        // A prime's key has a leading space, so 50mm is not found inside 150mm.
        {"EF 50mm f/1.8 STM", "50", "50", 1.8, true},
        {"EF 50mm f/1.8 STM", "150", "150", 1.8, false},
        {"EF 150mm f/1.8 X", "50", "50", 1.8, false},
        {"EF 200mm f/2.8L II USM", "70", "200", 2.8, false},
        {"EF 70-200mm f/2.8L USM", "200", "200", 2.8, false},
        // The token's number is read from its start; letters after it do not count.
        {"EF 24-70mm f/2.8L II USM", "24", "70", 2.8, true},
        {"EF 24-70mm f/4L IS USM", "24", "70", 2.8, false},
        {"EF 24-70mm f/4L IS USM", "24", "70", 4.0, true},
        {"EF 24-70mm f/4L IS USM", "24", "70", 4.0005, true},
        {"EF 24-70mm f/4L IS USM", "24", "70", 4.1, false},
        // A range holds every aperture between its ends, both included.
        {"EF-S 18-55mm f/3.5-5.6 IS STM", "18", "55", 4.0, true},
        {"EF-S 18-55mm f/3.5-5.6 IS STM", "18", "55", 3.5, true},
        {"EF-S 18-55mm f/3.5-5.6 IS STM", "18", "55", 5.6, true},
        {"EF-S 18-55mm f/3.5-5.6 IS STM", "18", "55", 2.8, false},
        {"EF-S 18-55mm f/3.5-5.6 IS STM", "18", "55", 6.3, false},
        {"EF 28-300mm f/3.5-5.6L IS USM", "28", "300", 5.6, true},
        // An unknown aperture matches on the zoom key alone.
        {"EF 24-70mm f/4L IS USM", "24", "70", 0.0, true},
        {"EF 24-70mm standard zoom", "24", "70", 0.0, true},
        // Without an f/ token the aperture cannot be confirmed.
        {"EF 24-70mm standard zoom", "24", "70", 2.8, false},
        // A token at the line's end (no space after it) is still read.
        {"EF 85mm f/1.8", "85", "85", 1.8, true},
        {"EF 85mm f/1.8\r", "85", "85", 1.8, true},
        // Only the first f/ counts.
        {"EF 85mm f/1.8 USM::was f/1.2", "85", "85", 1.2, false},
        {"", "50", "50", 0.0, false},
    };
    for (const auto& c : cases) {
        // 4.0005 passes and 4.1 fails against f/4, so the aperture comparison allows a small
        // difference rather than demanding exact equality.
        EXPECT_EQ(LensLineMatches(c.line, LensZoomKey(c.minZoom, c.maxZoom), c.aperture), c.matches)
            << '"' << c.line << "\" for " << c.minZoom << "-" << c.maxZoom << " f/" << c.aperture;
    }
}

TEST(LensListMatchTest, CandidatesKeepFileOrderNamesAndCollimationFlags) {
    const std::vector<std::string> lines = {
        "EF 70-200mm f/4L USM",
        "",
        "EF 70-200mm f/2.8L IS II USM::c:1",
        "EF 70-200mm f/2.8L USM",
        "EF 200mm f/2.8L II USM::c:1",
        "EF 70-200mm f/2.8L IS III USM c:1::note",
    };
    // Only the three f/2.8 lines carrying "70-200mm" match. The f/4 line fails on aperture and the
    // 200mm prime lacks the zoom key. Names lose everything from "::" on, while a c:1 before "::"
    // stays in the name and still sets the flag.
    EXPECT_EQ(MatchLensList(lines, "70", "200", 2.8),
              (std::vector<LensCandidate>{{"EF 70-200mm f/2.8L IS II USM", true},
                                          {"EF 70-200mm f/2.8L USM", false},
                                          {"EF 70-200mm f/2.8L IS III USM c:1", true}}));
    // With aperture 0.0, the f/4 line joins on the zoom key alone, giving four.
    EXPECT_EQ(MatchLensList(lines, "70", "200", 0.0).size(), 4u);
    EXPECT_TRUE(MatchLensList({}, "70", "200", 2.8).empty());
}

TEST(LensListParseTest, DamagedLinesAreSkippedAndReported) {
    const std::vector<std::string> lines = {
        "EF 50mm f/1.8 STM::c:1",
        "",
        "Mystery lens f/2.8 USM",
        "EF 24-70mm f/2.8L USM",
        "EF50mm f/1.8 STM",
        "EF 70-24mm f/2.8L USM",
        "EF 85mm USM",
        "EF 85mm f/L USM",
        "EF 85mm f/-1.8 USM",
        "EF 85mm f/0.4 USM",
        "EF 85mm f/45 USM",
        "EF-S 18-55mm f/5.6-3.5 IS",
        "EF-S 18-55mm f/3.5- IS",
        "EF 0mm f/2 USM",
        "EF 99999999999mm f/2 USM",
        "EF-S 10-18mm f/4.5-5.6 IS STM",
    };
    // The empty second line is neither an entry nor a skip. Every other line becomes an entry or
    // is reported, in file order, with its 1-based number, reason and original text.
    const LensListContents contents = ParseLensList(lines);

    // ASSERT ends the test before the indexing below could run past the end.
    ASSERT_EQ(contents.entries.size(), 3u);
    const LensListEntry& prime = contents.entries[0];
    EXPECT_EQ(prime.lineNumber, 1u);
    EXPECT_EQ(prime.name, "EF 50mm f/1.8 STM");
    EXPECT_EQ(prime.minFocalLength, 50);
    EXPECT_EQ(prime.maxFocalLength, 50);
    EXPECT_DOUBLE_EQ(prime.maxAperture, 1.8);
    EXPECT_DOUBLE_EQ(prime.apertureAtLong, 1.8);
    EXPECT_TRUE(prime.allowCollimation);

    const LensListEntry& zoom = contents.entries[1];
    EXPECT_EQ(zoom.lineNumber, 4u);
    EXPECT_EQ(zoom.minFocalLength, 24);
    EXPECT_EQ(zoom.maxFocalLength, 70);
    EXPECT_DOUBLE_EQ(zoom.maxAperture, 2.8);
    EXPECT_FALSE(zoom.allowCollimation);

    const LensListEntry& variable = contents.entries[2];
    EXPECT_EQ(variable.lineNumber, 16u);
    EXPECT_EQ(variable.minFocalLength, 10);
    EXPECT_EQ(variable.maxFocalLength, 18);
    EXPECT_DOUBLE_EQ(variable.maxAperture, 4.5);
    // For a range, the first aperture becomes maxAperture and the second apertureAtLong. For the
    // prime above, both hold its single value.
    EXPECT_DOUBLE_EQ(variable.apertureAtLong, 5.6);

    // A zero, an overlong number and a reversed range all count as an invalid focal range. An
    // aperture ending in a bare hyphen counts as not a number.
    const struct {
        size_t lineNumber;
        const char* reason;
    } expectedSkips[] = {
        {3, "no focal length in the name"},      {5, "no focal length in the name"},
        {6, "focal length range is not valid"},  {7, "no f/ aperture"},
        {8, "aperture is not a number"},         {9, "aperture is not a number"},
        {10, "aperture out of range"},           {11, "aperture out of range"},
        {12, "aperture range runs backwards"},   {13, "aperture is not a number"},
        {14, "focal length range is not valid"}, {15, "focal length range is not valid"},
    };
    ASSERT_EQ(contents.skipped.size(), std::size(expectedSkips));
    for (size_t i = 0; i < contents.skipped.size(); ++i) {
        EXPECT_EQ(contents.skipped[i].lineNumber, expectedSkips[i].lineNumber);
        EXPECT_EQ(contents.skipped[i].reason, expectedSkips[i].reason) << contents.skipped[i].line;
        EXPECT_EQ(contents.skipped[i].line, lines[expectedSkips[i].lineNumber - 1]);
    }
    // The description joins the line number, the reason and the line's text.
    EXPECT_EQ(DescribeLensListProblem(contents.skipped[0]),
              "line 3: no focal length in the name: Mystery lens f/2.8 USM");
}

TEST(ResourcesFolderTest, HonoursTheEnvironmentVariable) {
    const ScratchFolder folder;
    folder.Write(kLensListFileName, "EF 40mm f/2.8 STM::c:1\n");
    {
        const ResourcesDirOverride set(folder.Path().c_str());
        // With the variable set, the folder is taken as given, and the list path is that folder
        // joined with kLensListFileName.
        EXPECT_EQ(ResourcesFolder(), folder.Path());
        EXPECT_EQ(LensListPath(), folder.Path() / "Canon EF Lens List.txt");
        // The line feed the test wrote shows up as a final empty line.
        EXPECT_EQ(ReadLensList(), (std::vector<std::string>{"EF 40mm f/2.8 STM::c:1", ""}));
    }
    {
        // A variable naming a folder that does not exist gives an empty list, so there is no
        // fallback to the shipped file.
        const ResourcesDirOverride set((folder.Path() / "nowhere").c_str());
        EXPECT_TRUE(ReadLensList().empty());
    }
}

TEST(ResourcesFolderTest, WithoutTheVariableFindsTheShippedList) {
    // A null value unsets the variable and an empty string sets it empty, and both must fall back
    // to the shipped list.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        const ResourcesDirOverride set(value);
        EXPECT_TRUE(fs::is_regular_file(LensListPath())) << LensListPath();
        EXPECT_FALSE(ReadLensList().empty());
    }
}

}  // namespace
}  // namespace vlx
