// Property lists and keyed archives: round trips in both forms, files
// exchanged with Python's plistlib (an implementation of its own), and
// damaged input that must fail cleanly.
#include "util/Base64.h"
#include "util/KeyedArchive.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace vlx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

PlistValue SampleTree() {
    PlistArray many;
    for (int i = 0; i < 300; ++i) many.emplace_back(i * 1000);  // over 255 objects: two-byte references
    return PlistDictionary{
        {"Settings2", PlistData{0x00, 0xFF, 0x10, 0x80, 0x7F}},
        {"Settings8", PlistData{1, 2, 3, 4}},
        {"Settings5", "ABC-1234"},
        {"Settings4", true},
        {"flag", false},
        {"negative", std::int64_t{-5}},
        {"large", std::int64_t{1} << 40},
        {"real", 2.5},
        {"text with marks", "<a & b> \"quoted\""},
        {"accents", "Objektiv für Fokus – 50 mm ƒ/1.4 😀"},
        {"empty text", ""},
        {"empty data", PlistData{}},
        {"empty list", PlistArray{}},
        {"empty dictionary", PlistDictionary{}},
        {"nested", PlistArray{PlistDictionary{{"inner", PlistArray{1, "two", 3.0}}}}},
        {"many", std::move(many)},
    };
}

TEST(PropertyListTest, BothFormsGiveBackWhatWasWritten) {
    const PlistValue tree = SampleTree();
    const auto xml = WriteXmlPropertyList(tree);
    ASSERT_TRUE(xml.has_value());
    EXPECT_EQ(ReadXmlPropertyList(*xml), tree);
    EXPECT_EQ(ReadBinaryPropertyList(WriteBinaryPropertyList(tree)), tree);

    const PlistValue withUid = PlistDictionary{{"root", PlistUid{7}}};
    EXPECT_EQ(ReadBinaryPropertyList(WriteBinaryPropertyList(withUid)), withUid);
    EXPECT_FALSE(WriteXmlPropertyList(withUid).has_value()) << "the XML form has no UIDs";
}

TEST(PropertyListTest, XmlReaderTakesWhatOtherWritersProduce) {
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- written by hand -->
<plist version="1.0">
<dict>
	<key>Settings2</key>
	<data>
	AAEC
	Aw==
	</data>
	<key>Settings5</key>
	<string/>
	<key>entities</key>
	<string>&#x41;&#66;&amp;&lt;&gt;&quot;&apos;</string>
	<key>Settings4</key>
	<false/>
</dict>
</plist>
)";
    const auto value = ReadXmlPropertyList(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value->Find("Settings2")->As<PlistData>(), (PlistData{0, 1, 2, 3}));
    EXPECT_EQ(*value->Find("Settings5")->As<std::string>(), "");
    EXPECT_EQ(*value->Find("entities")->As<std::string>(), "AB&<>\"'");
    EXPECT_EQ(*value->Find("Settings4")->As<bool>(), false);

    const std::map<std::string, std::string> broken = {
        {"no plist element", "<dict></dict>"},
        {"unclosed dictionary", "<plist><dict><key>a</key><true/></plist>"},
        {"value without key", "<plist><dict><true/></dict></plist>"},
        {"bad base64", "<plist><data>A*==</data></plist>"},
        {"unknown entity", "<plist><string>&nbsp;</string></plist>"},
        {"integer with letters", "<plist><integer>12a</integer></plist>"},
        {"unknown element", "<plist><set/></plist>"},
        {"text after the end", "<plist><true/></plist><plist/>"},
        {"deep nesting",
         [] {
             std::string document = "<plist>";
             for (int i = 0; i < 200; ++i) document += "<array>";
             return document;
         }()},
    };
    for (const auto& [name, document] : broken) EXPECT_FALSE(ReadXmlPropertyList(document).has_value()) << name;
}

TEST(PropertyListTest, DamagedBinaryListsFailCleanly) {
    const Bytes good = WriteBinaryPropertyList(SampleTree());
    for (std::size_t cut : {std::size_t{0}, std::size_t{8}, good.size() / 2, good.size() - 1})
        EXPECT_FALSE(ReadBinaryPropertyList(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))))
            << cut;
    // A list that holds itself.
    const Bytes loop = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 0x08,  // [ref 0]
                        0,   0,   0,   0,   0,   0,   1,   1,   0,    0,    0,    0, 0, 0, 0, 1,
                        0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0, 0, 0, 0, 10};
    EXPECT_FALSE(ReadBinaryPropertyList(loop).has_value());

    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = good;
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        (void)ReadBinaryPropertyList(damaged);  // must not crash; the sanitizer build checks every access
    }
}

// A binary string marked ASCII must hold only ASCII: other bytes would make
// text that is not UTF-8 and comes back changed when the list is written again.
TEST(PropertyListTest, AsciiStringsWithOtherBytesAreRefused) {
    const auto list = [](std::uint8_t last) {
        return Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x54, 'c', 'a', 'f', last,  // "caf?"
                     8,                                                                  // offset table
                     0,   0,   0,   0,   0,   0,   1,   1,   0,    0,   0,   0,   0,    0, 0, 1,
                     0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,   0,    0, 0, 13};
    };
    const auto plain = ReadBinaryPropertyList(list('e'));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, PlistValue(std::string("cafe")));
    EXPECT_FALSE(ReadBinaryPropertyList(list(0xE9)).has_value());
}

// Markup that is opened and never closed: the reader once stayed in place
// at "<!" without a ">" after it, spinning for ever.
TEST(PropertyListTest, XmlCutShortInItsPrologIsRefused) {
    const std::string saved = *WriteXmlPropertyList(PlistDictionary{{"Settings5", "ABC"}});
    ASSERT_GT(saved.find("<plist"), 100u) << "the first 100 bytes end inside the document type";
    for (const std::string& document :
         {saved.substr(0, 100), std::string("<!"), std::string("<!DOCTYPE plist PUBLIC"), std::string("<?xml"),
          std::string("<!-- no end"), std::string("<plist><!"), std::string("<plist><array><!DOCTYPE"),
          std::string("<plist><dict><key>a</key><!"), std::string("<plist><true/></plist><!"),
          std::string("<!DOCTYPE plist [<!ENTITY a 'b'>")})
        EXPECT_FALSE(ReadXmlPropertyList(document).has_value()) << document;

    // A document type with an internal subset holding ">" is skipped whole.
    const auto withSubset =
        ReadXmlPropertyList("<!DOCTYPE plist [<!ENTITY a 'b'> <!-- > -->]>\n<plist version=\"1.0\"><true/></plist>");
    ASSERT_TRUE(withSubset.has_value());
    EXPECT_EQ(*withSubset, PlistValue(true));
}

// A binary list of `levels` arrays, each holding `fanout` references to the
// next, the last referring to a text of leafSize bytes: a few bytes per
// level that stand for fanout^levels copies of the text.
Bytes ReferenceBomb(int levels, int fanout, std::size_t leafSize) {
    Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    const auto put = [&out](std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    std::vector<std::uint64_t> offsets;
    for (int level = 0; level < levels; ++level) {
        offsets.push_back(out.size());
        out.push_back(0xAF);  // an array, its length in the integer after
        out.push_back(0x11);
        put(static_cast<std::uint64_t>(fanout), 2);
        for (int i = 0; i < fanout; ++i) put(static_cast<std::uint64_t>(level + 1), 2);
    }
    offsets.push_back(out.size());
    out.push_back(0x5F);  // an ASCII text, its length in the integer after
    out.push_back(0x12);
    put(leafSize, 4);
    out.insert(out.end(), leafSize, 'x');
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) put(offset, 4);
    out.insert(out.end(), 6, 0);
    out.push_back(4);  // offset size
    out.push_back(2);  // reference size
    put(offsets.size(), 8);
    put(0, 8);  // the top object
    put(table, 8);
    return out;
}

TEST(PropertyListTest, SharedReferencesAreCountedAsTheyExpand) {
    // 20 arrays of two references each over 64 KiB of text: 64 GiB once
    // expanded. 1000 references to 1000 references to 1 KiB: 1 GiB.
    EXPECT_FALSE(ReadBinaryPropertyList(ReferenceBomb(20, 2, 64 * 1024)).has_value());
    EXPECT_FALSE(ReadBinaryPropertyList(ReferenceBomb(2, 1000, 1024)).has_value());
    EXPECT_FALSE(ReadBinaryPropertyList(ReferenceBomb(40, 2, 1)).has_value()) << "a trillion values of one byte";

    // Sharing that stays small is read, each reference as a copy.
    const auto small = ReadBinaryPropertyList(ReferenceBomb(3, 2, 10));
    ASSERT_TRUE(small.has_value());
    const PlistValue text(std::string(10, 'x'));
    const PlistValue pair(PlistArray{text, text});
    const PlistValue twoPairs(PlistArray{pair, pair});
    EXPECT_EQ(*small, PlistValue(PlistArray{twoPairs, twoPairs}));
}

TEST(Base64Test, KnownValuesAndDamagedText) {
    const std::vector<std::pair<std::string, std::string>> known = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"},
                                                                    {std::string("\x00\xFF\xFE", 3), "AP/+"}};
    for (const auto& [plain, encoded] : known) {
        const Bytes bytes(plain.begin(), plain.end());
        EXPECT_EQ(Base64Encode(bytes), encoded);
        EXPECT_EQ(Base64Decode(encoded), bytes) << encoded;
    }
    EXPECT_EQ(Base64Decode(" Zm9v\n\tYmFy\r\n"), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'})) << "white space is skipped";
    for (const std::string& bad :
         std::vector<std::string>{"Z", "Zm9vY", "Zg===", "Zg==Zg==", "Zm9*", std::string("Zm\0v", 4), "Zm-v"})
        EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
}

TEST(KeyedArchiveTest, ListsOfNumbersAndTextsComeBack) {
    const std::vector<ArchiveItem> header = {true, std::int64_t{255}, std::int64_t{115200}, std::string("ABC-1234"),
                                             false};
    const Bytes archived = ArchiveList(header);
    EXPECT_EQ(UnarchiveList(archived, ArchiveTexts::Accepted), header);
    EXPECT_FALSE(UnarchiveList(archived, ArchiveTexts::Refused).has_value()) << "a text where only numbers may be";

    const std::vector<ArchiveItem> table = {std::int64_t{12}, std::int64_t{268}, std::int64_t{330}, 1.5};
    EXPECT_EQ(UnarchiveList(ArchiveList(table), ArchiveTexts::Refused), table);
    EXPECT_EQ(UnarchiveList(ArchiveList({}), ArchiveTexts::Refused), std::vector<ArchiveItem>{});

    // Not an archive of a list.
    EXPECT_FALSE(UnarchiveList(WriteBinaryPropertyList(PlistArray{1, 2}), ArchiveTexts::Accepted).has_value());
    EXPECT_FALSE(UnarchiveList(Bytes{1, 2, 3}, ArchiveTexts::Accepted).has_value());
}

// ---- Against Python's plistlib ----

class PlistlibPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
        folder = fs::path(::testing::TempDir()) / ("vlx_plist_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Runs a Python script with IN and OUT naming two files in the folder.
    void Python(const std::string& script) {
        fs::remove(folder / "out");
        std::ofstream(folder / "script.py") << "import plistlib, sys\nIN, OUT = sys.argv[1], sys.argv[2]\n" << script;
        const std::string command = "python3 '" + (folder / "script.py").string() + "' '" + (folder / "in").string() +
                                    "' '" + (folder / "out").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << script;
    }
    void Write(const Bytes& bytes) {
        std::ofstream out(folder / "in", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Read() {
        std::ifstream in(folder / "out", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path folder;
};

TEST_F(PlistlibPeer, PlistlibReadsOurFormsAndWeReadItsOnes) {
    const PlistValue tree = SampleTree();
    // Ours in binary, read by plistlib and written back as XML and as binary.
    Write(WriteBinaryPropertyList(tree));
    Python(
        "v = plistlib.load(open(IN, 'rb'))\nplistlib.dump(v, open(OUT, 'wb'), fmt=plistlib.FMT_XML, "
        "sort_keys=False)\n");
    const Bytes xml = Read();
    EXPECT_EQ(ReadXmlPropertyList(std::string(xml.begin(), xml.end())), tree);
    Python(
        "v = plistlib.load(open(IN, 'rb'))\nplistlib.dump(v, open(OUT, 'wb'), fmt=plistlib.FMT_BINARY, "
        "sort_keys=False)\n");
    EXPECT_EQ(ReadBinaryPropertyList(Read()), tree);
    // Ours in XML, read by plistlib.
    const std::string ourXml = *WriteXmlPropertyList(tree);
    Write(Bytes(ourXml.begin(), ourXml.end()));
    Python(
        "v = plistlib.load(open(IN, 'rb'))\nplistlib.dump(v, open(OUT, 'wb'), fmt=plistlib.FMT_BINARY, "
        "sort_keys=False)\n");
    EXPECT_EQ(ReadBinaryPropertyList(Read()), tree);
}

TEST_F(PlistlibPeer, KeyedArchivesInEitherDirection) {
    // An archive laid out as other archivers write it: a mutable list, a text
    // kept as an object of its own, the class after the items.
    Python(R"(U = plistlib.UID
archive = {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': U(1)},
  '$objects': ['$null',
    {'NS.objects': [U(2), U(3), U(4), U(5), U(3)], '$class': U(7)},
    True, 2, 115200, {'NS.string': 'XY-77', '$class': U(6)},
    {'$classname': 'NSMutableString', '$classes': ['NSMutableString', 'NSString', 'NSObject']},
    {'$classname': 'NSMutableArray', '$classes': ['NSMutableArray', 'NSArray', 'NSObject']}]}
plistlib.dump(archive, open(OUT, 'wb'), fmt=plistlib.FMT_BINARY)
)");
    EXPECT_EQ(
        UnarchiveList(Read(), ArchiveTexts::Accepted),
        (std::vector<ArchiveItem>{true, std::int64_t{2}, std::int64_t{115200}, std::string("XY-77"), std::int64_t{2}}));

    // Ours, checked by plistlib against the layout.
    Write(ArchiveList({false, std::string("SN-1"), true}));
    Python(R"(a = plistlib.load(open(IN, 'rb'))
assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000
objects = a['$objects']
assert objects[0] == '$null'
root = objects[a['$top']['root'].data]
assert [objects[u.data] for u in root['NS.objects']] == [False, 'SN-1', True]
assert objects[root['$class'].data]['$classname'] == 'NSArray'
open(OUT, 'w').write('ok')
)");
    EXPECT_EQ(Read(), (Bytes{'o', 'k'}));
}

}  // namespace
}  // namespace vlx
