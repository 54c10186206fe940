// The manuals' source: the address from the application versions file of a
// file:// mirror made here, the PDF fetched from it, and the shipped copy
// (from a resources folder made here) whenever the server cannot supply it.
#include "updates/ManualSource.h"
#include "updates/UpdateServer.h"
#include "util/HeadlessUI.h"
#include "util/LensList.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vlx::updates {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

void WriteFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

// No percent-encoding is done here, so the versions file holds the raw space; the expected result
// in the first test shows that the code under test encodes it as %20.
std::string FileURL(const fs::path& path) { return "file://" + path.string(); }

// An application versions file with the given manual entries (key and
// address; an empty address leaves "downloadurl" out).
std::string VersionsFile(const std::vector<std::pair<std::string, std::optional<std::string>>>& manuals) {
    // Every file starts with an entry for the application itself, then gets one dict per manual
    // key. A nullopt address leaves that dict empty, which is the "entry without downloadurl"
    // case.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n"
        "<key>org.vlx.DeviceInterface</key><dict><key>version</key><string>0.1.0</string></dict>\n";
    for (const auto& [key, url] : manuals) {
        text += "<key>" + key + "</key><dict>";
        if (url) text += "<key>downloadurl</key><string>" + *url + "</string>";
        text += "</dict>\n";
    }
    return text + "</dict></plist>\n";
}

class ManualSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vlx-manuals-XXXXXX";
        // mkdtemp rewrites the X's in pattern in place, so pattern then holds the unique folder's
        // path.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        mirror = root / "mirror";
        resources = root / "resources";
        // The shipped copies live under the file names the code under test looks for, so the
        // offline cases can check shippedFile against these paths.
        WriteFile(resources / kApplicationManualFileName, kShippedApplication);
        WriteFile(resources / kLibraryManualFileName, kShippedLibrary);
        // Online copies, one in a folder with a space in its name.
        WriteFile(mirror / "online" / "App Manual.pdf", kOnlineApplication);
        // kOnlineLibrary starts with a newline, so this fetch passes only because a PDF header is
        // accepted after leading bytes.
        WriteFile(mirror / "online" / "library.pdf", kOnlineLibrary);
        // Lets the "address of a web page" case serve a file that exists but is not a PDF.
        WriteFile(mirror / "online" / "page.html", "<html>Not found</html>");
        // A manual that is not the mirror's own.
        WriteFile(root / "outside.pdf", kOnlineApplication);
        // The previous value is saved so TearDown can restore it or unset the variable, leaving
        // the environment as it was for later tests.
        if (const char* old = std::getenv(kResourcesDirVariable)) oldResources = old;
        ::setenv(kResourcesDirVariable, resources.c_str(), 1);
        settings.RegisterDefaults(ApplicationDefaults());
        // The store is installed because the code under test reads settings, for example the
        // update server address used when Start gets no base.
        InstallSettingsStore(&settings);
    }
    void TearDown() override {
        // Uninstalled before the settings member is destroyed, so no pointer to it outlives the
        // fixture.
        InstallSettingsStore(nullptr);
        if (oldResources)
            ::setenv(kResourcesDirVariable, oldResources->c_str(), 1);
        else
            ::unsetenv(kResourcesDirVariable);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void ServeVersions(const std::string& contents) { WriteFile(mirror / kAppVersionsPath, contents); }
    // Has no trailing slash; the settings test stores the same address with one, so both forms are
    // covered.
    std::string Base() const { return FileURL(mirror); }

    static constexpr const char* kShippedApplication = "%PDF-1.4 shipped application manual";
    static constexpr const char* kShippedLibrary = "%PDF-1.4 shipped library manual";
    static constexpr const char* kOnlineApplication = "%PDF-1.7 online application manual";
    static constexpr const char* kOnlineLibrary = "\n%PDF-1.7 online library manual";

    fs::path root, mirror, resources;
    std::optional<std::string> oldResources;
    MemorySettingsStore settings;
};

TEST_F(ManualSourceTest, EachManualComesFromItsOwnEntry) {
    ServeVersions(VersionsFile({{"AppUserManual", FileURL(mirror / "online" / "App Manual.pdf")},
                                {"LibraryUserManual", FileURL(mirror / "online" / "library.pdf")}}));
    // The size cap for a manual comes from kMaxManualBytes.
    const FetchOptions options = DefaultFetchOptions(kMaxManualBytes);

    EXPECT_EQ(downloadManual(Base(), true, options), FileURL(mirror / "online" / "App%20Manual.pdf"));
    const ManualDocument application = LoadManual(Base(), true, options);
    EXPECT_FALSE(application.offline) << application.error;
    EXPECT_EQ(application.data, Bytes(kOnlineApplication));
    // An empty shippedFile shows that the manual came from the network and not the fallback.
    EXPECT_TRUE(application.shippedFile.empty());

    const ManualDocument library = LoadManual(Base(), false, options);
    EXPECT_FALSE(library.offline) << library.error;
    EXPECT_EQ(library.data, Bytes(kOnlineLibrary));
}

// Whatever goes wrong on the way, the shipped copy of the right manual is
// shown, offline.
TEST_F(ManualSourceTest, ShippedCopyWhenTheServerCannotSupplyTheManual) {
    const std::string online = FileURL(mirror / "online" / "App Manual.pdf");
    struct Case {
        const char* what;
        std::optional<std::string> versionsFile;  // nothing: no file on the mirror
        bool applicationManual;
    };
    const Case cases[] = {
        {"no server", std::nullopt, false},
        {"no server", std::nullopt, true},
        {"no AppUserManual entry", VersionsFile({{"LibraryUserManual", online}}), true},
        {"no LibraryUserManual entry", VersionsFile({{"AppUserManual", online}}), false},
        {"entry without downloadurl", VersionsFile({{"AppUserManual", std::nullopt}}), true},
        {"address of a missing file", VersionsFile({{"AppUserManual", FileURL(mirror / "online" / "gone.pdf")}}), true},
        {"address of a web page", VersionsFile({{"AppUserManual", FileURL(mirror / "online" / "page.html")}}), true},
        {"plain http address", VersionsFile({{"AppUserManual", "http://127.0.0.1:1/manual.pdf"}}), true},
        {"a file outside the mirror", VersionsFile({{"AppUserManual", FileURL(root / "outside.pdf")}}), true},
        {"a way out of the mirror", VersionsFile({{"AppUserManual", "../outside.pdf"}}), true},
        {"malformed versions file", std::string("<plist><dict><key>AppUserManual"), true},
        {"versions file not a dictionary", std::string("<plist><array/></plist>"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Cleared on every pass so a nullopt case really finds no versions file, even after an
        // earlier case wrote one.
        fs::remove(mirror / kAppVersionsPath, ignored);
        if (c.versionsFile) ServeVersions(*c.versionsFile);
        const ManualDocument document = LoadManual(Base(), c.applicationManual, DefaultFetchOptions(kMaxManualBytes));
        EXPECT_TRUE(document.offline);
        EXPECT_TRUE(document.data.empty());
        EXPECT_FALSE(document.error.empty());
        // Every case must fall back to the shipped copy of the manual that was asked for, not the
        // other one.
        EXPECT_EQ(document.shippedFile,
                  resources / (c.applicationManual ? kApplicationManualFileName : kLibraryManualFileName));
    }
}

TEST_F(ManualSourceTest, ShippedCopyIsLookedForInTheResourcesFolder) {
    EXPECT_EQ(ShippedManualPath(true), resources / kApplicationManualFileName);
    EXPECT_EQ(ShippedManualPath(false), resources / kLibraryManualFileName);
    // Not there: only the build's own folder is left, which holds the
    // generated manual or nothing.
    fs::remove(resources / kLibraryManualFileName);
    // With the resources copy gone the lookup may return nothing, so the path is only checked when
    // it is non-empty.
    const fs::path elsewhere = ShippedManualPath(false);
    if (!elsewhere.empty()) {
        EXPECT_EQ(elsewhere.filename(), kLibraryManualFileName);
        EXPECT_NE(elsewhere.parent_path(), resources);
    }
}

TEST(ManualSourcePdf, RecognisesAPdfByItsHeader) {
    EXPECT_TRUE(LooksLikePdf(Bytes("%PDF-1.4\n...")));
    // A header at offset 1000 is accepted but one at offset 1020 is not, which places the search
    // limit between those two offsets; empty data is rejected.
    EXPECT_TRUE(LooksLikePdf(Bytes(std::string(1000, ' ') + "%PDF-1.4")));
    EXPECT_FALSE(LooksLikePdf(Bytes(std::string(1020, ' ') + "%PDF-1.4")));
    EXPECT_FALSE(LooksLikePdf(Bytes("<html>%PD")));
    EXPECT_FALSE(LooksLikePdf({}));
}

class ManualSourceThreadTest : public ManualSourceTest {
protected:
    void SetUp() override {
        ManualSourceTest::SetUp();
        // UI services are installed after the base SetUp and removed before the base TearDown, in
        // reverse order.
        InstallUIServices(&ui);
        // Only the application manual has an entry, so every source in these tests is built with
        // true.
        ServeVersions(VersionsFile({{"AppUserManual", FileURL(mirror / "online" / "App Manual.pdf")}}));
    }
    void TearDown() override {
        InstallUIServices(nullptr);
        ManualSourceTest::TearDown();
    }
    HeadlessUI ui;
};

TEST_F(ManualSourceThreadTest, ResultArrivesOnTheMainThreadOnce) {
    ManualSource source(true);
    int calls = 0;
    bool onMainThread = false;
    ManualDocument received;
    EXPECT_TRUE(source.Start(
        [&](ManualDocument document) {
            ++calls;
            onMainThread = ui.IsMainThread();
            received = std::move(document);
        },
        Base()));
    // A second Start while the first fetch is still running is refused. Its callback would also
    // raise calls, so the final count of 1 shows it never ran.
    EXPECT_FALSE(source.Start([&](ManualDocument) { ++calls; }, Base()));
    ASSERT_TRUE(ui.RunUntil([&] { return calls > 0; }, std::chrono::seconds(10)));
    // The extra 100 ms gives a duplicate delivery time to arrive before the count is checked.
    ui.RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(received.offline);
    EXPECT_EQ(received.data, Bytes(kOnlineApplication));
}

TEST_F(ManualSourceThreadTest, SettingsServerIsUsedWhenNoneIsGiven) {
    // Start is given no base here, so the fetch must use this setting; the trailing slash has to
    // be handled.
    settings.Set(keys::kUpdateServerURL, Base() + "/");
    ManualSource source(true);
    std::optional<ManualDocument> received;
    source.Start([&](ManualDocument document) { received = std::move(document); });
    ASSERT_TRUE(ui.RunUntil([&] { return received.has_value(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(received->offline) << received->error;
}

TEST_F(ManualSourceThreadTest, GoneSourceDeliversNothing) {
    bool called = false;
    {
        ManualSource source(true);
        source.Start([&](ManualDocument) { called = true; }, Base());
        // The fetch of a local file may well have ended and posted its
        // result by now; it must still not arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop runs after the source is destroyed, so any result it posted would be dispatched
    // now; called must still stay false.
    ui.RunFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vlx::updates

namespace vlx::updates {
namespace {

// The demonstration's mirror names manuals it holds itself, so they are
// shown from it, not as the offline copy.
TEST(ShippedMirror, HoldsTheManualsItNames) {
    // The mirror shipped with the build, not one made by the fixture, so this test only holds once
    // the generated resources exist.
    const std::filesystem::path mirror = GeneratedResourcePath("update-mirror");
    ASSERT_FALSE(mirror.empty());
    for (const bool application : {true, false}) {
        const ManualDocument document =
            LoadManual("file://" + PercentEncodeWhitespace(mirror.string()), application, FetchOptions{});
        EXPECT_FALSE(document.offline) << document.error;
        EXPECT_TRUE(LooksLikePdf(document.data));
    }
}

}  // namespace
}  // namespace vlx::updates
