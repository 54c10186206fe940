// The update server's files fetched from a real HTTPS server on 127.0.0.1
// (a test CA made by openssl) and from a mirror folder: certificate and
// host-name checks, the second attempt, stalls, size caps; the version check
// as the update window shows it; the library download and the device update
// up to the hand-over.
#include "support/HttpsServer.h"
#include "updates/FirstRunNews.h"
#include "updates/UpdateController.h"
#include "updates/UpdateServer.h"
#include "updates/VersionFiles.h"
#include "util/HeadlessUI.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/VersionHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace vlx::updates {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::WriteTestFile;

// A property-list document holding one top-level dict, around the entries that Entry makes.
std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
           "</dict>\n</plist>\n";
}

// A key followed by a dict of string values, written without XML escaping: Entry("k", {{"a",
// "1"}}) gives "<key>k</key>\n<dict>\n<key>a</key><string>1</string>\n</dict>\n".
std::string Entry(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = "<key>" + key + "</key>\n<dict>\n";
    for (const auto& [k, v] : values) text += "<key>" + k + "</key><string>" + v + "</string>\n";
    return text + "</dict>\n";
}

// Reads the whole file as bytes.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The library image: a text header plus 3000 'L's, compared byte for byte after saving and after
// the hand-over to the device.
const std::string kImage = std::string("VLX library image for tests\n") + std::string(3000, 'L');

// A server folder: an application entry with the given version, the library
// versions file, release notes and a library image.
struct ServerFiles {
    // The check tests expect this version to be newer than the one running.
    std::string appVersion = "9.0.0";
    // Underscores stand for spaces here: the running name "Vorlix Lens Library" finds this entry.
    std::string libraryKey = "Vorlix_Lens_Library";
    // One above the 105 that Check reports as running, so the library shows as newer by default.
    std::string number = "106";
    std::string letter = "";
    // A relative address, resolved under the server's base with its spaces encoded as %20.
    std::string libraryURL = "library/Vorlix Lens Library v2.06.vlx";
    // Left empty, no sha256 key is written.
    std::string sha256;
    // Set to false, no notes file is written, and Read Release Notes is expected to stay off.
    bool releaseNotes = true;
    // Raw entries added after the application's entry in the same dict, such as MacAppMessages.
    std::string extraApp;

    // Each call writes the versions files again over the same root; a notes file from an earlier
    // call stays when releaseNotes is false, since nothing here removes it.
    void WriteTo(const std::string& root) const {
        // The space in the download address is kept so the tests can expect it encoded as %20.
        WriteTestFile(root, kAppVersionsPath,
                      Plist(Entry(kApplicationIdentifier,
                                  {{"version", appVersion}, {"downloadurl", "https://example.org/get it"}}) +
                            extraApp));
        // The filename value is the name the save dialog is expected to propose.
        std::vector<std::pair<std::string, std::string>> library = {{"numericalversion", number},
                                                                    {"letterversion", letter},
                                                                    {"downloadurl", libraryURL},
                                                                    {"filename", "VLX-206.vlx"}};
        if (!sha256.empty()) library.emplace_back("sha256", sha256);
        WriteTestFile(root, kLibraryVersionsPath, Plist(Entry(libraryKey, library)));
        if (releaseNotes) WriteTestFile(root, kReleaseNotesPath, "{\\rtf1 Notes}");
        WriteTestFile(root, "library/Vorlix Lens Library v2.06.vlx", kImage);
    }
};

class Updates : public ::testing::Test {
protected:
    // Installs the headless UI and an in-memory settings store with the application's defaults,
    // then makes a fresh root folder for the test's server files.
    void SetUp() override {
        InstallUIServices(&ui);
        settings.RegisterDefaults(ApplicationDefaults());
        InstallSettingsStore(&settings);
        root = test::MakeTempFolder("vlx-update-root");
    }
    // The controller goes first, then pending posted work runs while the UI services and settings
    // are still installed; only after that are they removed and the files deleted.
    void TearDown() override {
        controller.reset();
        ui.ProcessPending();
        InstallSettingsStore(nullptr);
        InstallUIServices(nullptr);
        std::filesystem::remove_all(root);
    }
    // The test CA lets the controller trust the local HTTPS server; the two domains are the names
    // RewriteDownloadURL swaps from backup to primary.
    ServerSettings Server(const std::string& base) const {
        ServerSettings server;
        server.baseURL = base;
        server.caFile = test::Certificates().caFile;
        server.primaryDomain = "updates.example.org";
        server.backupDomain = "backup.example.org";
        return server;
    }
    // Opens a window on base and waits for its check to end.
    void Check(const std::string& base, const std::string& libraryName = "Vorlix Lens Library", int number = 105,
               const std::string& letter = "", bool connected = true) {
        // A fresh model, so nothing from an earlier Check in the same test carries into this one.
        model = UpdateWindowModel{};
        controller = std::make_unique<UpdateController>(model, connected, Server(base));
        // The running library as the device reports it; a number of -1 is shown as "?" in the
        // table test below.
        controller->SetLibraryVersions(libraryName, number, letter);
        controller->Start(0);
        // The ASSERT here only ends this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
        // stop the test too.
        ASSERT_TRUE(ui.RunUntil([&] { return model.checkFinished; }, 20s));
    }

    HeadlessUI ui;
    MemorySettingsStore settings;
    std::string root;
    UpdateWindowModel model;
    std::unique_ptr<UpdateController> controller;
};

// Options with a size cap, kMaxVersionFileBytes by default, and the test CA.
FetchOptions TestOptions(std::size_t maxBytes = kMaxVersionFileBytes) {
    FetchOptions options;
    options.maxBytes = maxBytes;
    options.caFile = test::Certificates().caFile;
    return options;
}

TEST_F(Updates, FetchesCheckTheServerAndKeepWithinBounds) {
    // The ".fail-once" file beside flaky.txt has the test server fail the first request for it.
    WriteTestFile(root, "a.txt", "hello");
    WriteTestFile(root, "big.bin", std::string(5000, 'x'));
    WriteTestFile(root, "flaky.txt", "second time");
    WriteTestFile(root, "flaky.txt.fail-once", "");
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());

    FetchResult ok = Fetch(server.BaseURL() + "/a.txt", TestOptions());
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(std::string(ok.data.begin(), ok.data.end()), "hello");

    // Without the test CA the system's store does not know the server.
    FetchOptions systemStore = TestOptions();
    // With no CA file the system's store is used, and it doesn't know the test CA.
    systemStore.caFile.clear();
    EXPECT_FALSE(Fetch(server.BaseURL() + "/a.txt", systemStore).ok);

    EXPECT_FALSE(Fetch(server.BaseURL() + "/missing.txt", TestOptions()).ok);
    // 5000 bytes against a 4096-byte cap: refused, and the error names the cap.
    const FetchResult big = Fetch(server.BaseURL() + "/big.bin", TestOptions(4096));
    EXPECT_FALSE(big.ok);
    EXPECT_NE(big.error.find("larger than 4096"), std::string::npos) << big.error;
    // Plain http to the same port is refused.
    EXPECT_FALSE(Fetch("http://localhost:" + std::to_string(server.Port()) + "/a.txt", TestOptions()).ok)
        << "plain http is not fetched";

    // The second attempt gets what the first did not.
    EXPECT_FALSE(Fetch(server.BaseURL() + "/flaky.txt", TestOptions()).ok);
    // A fresh file with its own one-time failure, so FetchWithRetry's first attempt meets a
    // failure rather than one the plain Fetch above already used up.
    WriteTestFile(root, "flaky2.txt", "second time");
    WriteTestFile(root, "flaky2.txt.fail-once", "");
    const FetchResult retried = FetchWithRetry(server.BaseURL() + "/flaky2.txt", TestOptions());
    ASSERT_TRUE(retried.ok) << retried.error;
    EXPECT_EQ(std::string(retried.data.begin(), retried.data.end()), "second time");

    // A mirror folder reads the same, with the same cap.
    const FetchResult local = Fetch("file://" + root + "/a.txt", TestOptions());
    ASSERT_TRUE(local.ok) << local.error;
    EXPECT_EQ(std::string(local.data.begin(), local.data.end()), "hello");
    // The size cap holds for mirror files too.
    EXPECT_FALSE(Fetch("file://" + root + "/big.bin", TestOptions(4096)).ok);
    EXPECT_FALSE(Fetch("file://" + root, TestOptions()).ok) << "a folder is not a file";
}

TEST_F(Updates, AServerWithACertificateForAnotherNameIsRefused) {
    WriteTestFile(root, "a.txt", "hello");
    // The true flag starts the server with a certificate for another host name; the CA still signs
    // it, so only the host-name check can refuse it.
    HttpsServer server(root, true);
    ASSERT_TRUE(server.Running());
    const FetchResult result = Fetch(server.BaseURL() + "/a.txt", TestOptions());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(Updates, AStalledTransferEndsWithinItsTimeOut) {
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    FetchOptions options = TestOptions();
    // The /stall/ path gets no data, so only the 2-second stall time-out can end the fetch.
    options.stallTimeout = 2s;
    const auto start = std::chrono::steady_clock::now();
    const FetchResult result = Fetch(server.BaseURL() + "/stall/x", options);
    EXPECT_FALSE(result.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "a loose bound on the 2 s stall time-out";
}

// The check as the window shows it, from the HTTPS server and from the same
// files in a mirror folder.
TEST_F(Updates, TheCheckShowsWhatTheServerSays) {
    ServerFiles files;
    files.WriteTo(root);
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    // The same files are checked over HTTPS and as a mirror folder, and every expectation below
    // must hold for both.
    for (const std::string& base : {server.BaseURL(), "file://" + root}) {
        SCOPED_TRACE(base);
        ASSERT_NO_FATAL_FAILURE(Check(base));
        EXPECT_EQ(model.currentAppVersion.text, "My Application Version: " + ApplicationVersionString());
        EXPECT_EQ(model.latestAppVersion.text, "Latest Application Version: 9.0.0");
        EXPECT_EQ(model.status.text, kAppNewer);
        // A newer application shows its status in red; an up-to-date one has no colour.
        EXPECT_EQ(model.status.color, "red");
        EXPECT_EQ(model.currentLibraryVersion.text, "My Library Version: 105");
        EXPECT_EQ(model.latestLibraryVersion.text, "Latest Library Version: 106");
        EXPECT_EQ(model.libraryStatus.text, kLibraryNewer);
        EXPECT_TRUE(model.downloadAppButton.enabled);
        EXPECT_TRUE(model.downloadLibraryButton.enabled);
        EXPECT_TRUE(model.updateDeviceButton.enabled);
        EXPECT_TRUE(model.readReleaseNotes.enabled);
        // The application's download address is taken as written, with its space encoded.
        EXPECT_EQ(controller->appDownloadURL(), "https://example.org/get%20it");
        // The relative library address is resolved under whichever base was checked.
        EXPECT_EQ(controller->libraryDownloadURL(), base + "/library/Vorlix%20Lens%20Library%20v2.06.vlx");
        // The notes address is the base itself; the loader adds the notes path.
        EXPECT_EQ(controller->releaseNotesURL(), base);
    }
}

// One library comparison: what the server lists, what the device runs, whether a device is
// connected, and the latest text, status and Update Device state expected.
struct LibraryCase {
    const char* name;
    std::string serverKey, serverNumber, serverLetter;
    std::string runningName;
    int runningNumber;
    std::string runningLetter;
    bool connected;
    std::string latest, status;
    bool updateEnabled;
};

TEST_F(Updates, LibraryVersionsAreComparedByNumberThenLetter) {
    // Numbers compare first, then letters: 106b is newer than 106 and 106a, while 106c and 107
    // count as up to date against 106b. A number is read from its leading digits after any spaces,
    // so " 107x" is 107 and "x107" is malformed. A library not listed leaves the status at
    // kContacting.
    const std::vector<LibraryCase> cases = {
        {"same number, server letter b", "Vorlix_Lens_Library", "106", "b", "Vorlix Lens Library", 106, "", true,
         "Latest Library Version: 106b", kLibraryNewer, true},
        {"running b, server none", "Vorlix_Lens_Library", "106", "", "Vorlix Lens Library", 106, "b", true,
         "Latest Library Version: 106", kLibraryUpToDate, true},
        {"running a, server b", "Vorlix_Lens_Library", "106", "b", "Vorlix Lens Library", 106, "a", true,
         "Latest Library Version: 106b", kLibraryNewer, true},
        {"running c, server b", "Vorlix_Lens_Library", "106", "b", "Vorlix Lens Library", 106, "c", true,
         "Latest Library Version: 106b", kLibraryUpToDate, true},
        {"running newer", "Vorlix_Lens_Library", "106", "", "Vorlix Lens Library", 107, "", true,
         "Latest Library Version: 106", kLibraryUpToDate, true},
        {"no controller", "Canon_ZR-904_Library", "106", "", "", -1, "", false, "Latest Library Version: 106",
         kLibraryNewer, false},
        {"found under the fallback name", "Canon_ZR-904_Library", "31", "a", "Other Library", 30, "a", true,
         "Latest Library Version: 31a", kLibraryNewer, true},
        {"not listed", "Someone_Else", "31", "", "Vorlix Lens Library", 105, "", true, kLibraryNotListed, kContacting,
         false},
        {"number not a number", "Vorlix_Lens_Library", "abc", "", "Vorlix Lens Library", 105, "", true, "",
         kLibraryMalformed, false},
        {"the leading digits are the number", "Vorlix_Lens_Library", " 107x", "", "Vorlix Lens Library", 106, "", true,
         "Latest Library Version: 107", kLibraryNewer, true},
        {"digits after a letter do not count", "Vorlix_Lens_Library", "x107", "", "Vorlix Lens Library", 106, "", true,
         "", kLibraryMalformed, false},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServerFiles files;
        files.libraryKey = c.serverKey;
        files.number = c.serverNumber;
        files.letter = c.serverLetter;
        // Both versions files are written again for each case on the same root.
        files.WriteTo(root);
        ASSERT_NO_FATAL_FAILURE(Check("file://" + root, c.runningName, c.runningNumber, c.runningLetter, c.connected));
        EXPECT_EQ(model.latestLibraryVersion.text, c.latest);
        EXPECT_EQ(model.libraryStatus.text, c.status);
        EXPECT_EQ(model.updateDeviceButton.enabled, c.updateEnabled);
        // With no device the running version shows "?", yet the library can still be downloaded.
        if (c.runningNumber == -1) {
            EXPECT_EQ(model.currentLibraryVersion.text, "My Library Version: ?");
            EXPECT_TRUE(model.downloadLibraryButton.enabled);
        }
    }
}

TEST_F(Updates, ApplicationVersionsAndServerFailures) {
    // Up to date with the running version itself.
    ServerFiles files;
    // The server lists the running version itself, which counts as up to date.
    files.appVersion = ApplicationVersionString();
    // The root is fresh in this test, so there is no notes file and Read Release Notes stays off.
    files.releaseNotes = false;
    files.WriteTo(root);
    ASSERT_NO_FATAL_FAILURE(Check("file://" + root));
    EXPECT_EQ(model.status.text, kAppUpToDate);
    EXPECT_EQ(model.status.color, "");
    EXPECT_FALSE(model.readReleaseNotes.enabled) << "no release notes on the server";

    // An application file without this application's entry.
    WriteTestFile(root, kAppVersionsPath, Plist(Entry("com.other.app", {{"version", "1.0"}})));
    // A property list without this application's entry shows as malformed and turns off Download
    // Application.
    ASSERT_NO_FATAL_FAILURE(Check("file://" + root));
    EXPECT_EQ(model.status.text, kAppMalformed);
    EXPECT_FALSE(model.downloadAppButton.enabled);

    // Files that are not property lists, and no server at all.
    WriteTestFile(root, kAppVersionsPath, "<html>not here</html>");
    // Files that don't read as property lists count as unreachable, not malformed.
    WriteTestFile(root, kLibraryVersionsPath, "{}");
    ASSERT_NO_FATAL_FAILURE(Check("file://" + root));
    EXPECT_EQ(model.status.text, kAppUnreachable);
    EXPECT_EQ(model.libraryStatus.text, kLibraryUnreachable);
    // A base with nothing under it is unreachable, and the library download is turned off.
    ASSERT_NO_FATAL_FAILURE(Check("file://" + root + "/nothing-here"));
    EXPECT_EQ(model.status.text, kAppUnreachable);
    EXPECT_FALSE(model.downloadLibraryButton.enabled);
}

TEST_F(Updates, ABackupServerAddressIsRewrittenToThePrimary) {
    // The backup host becomes the primary, http becomes https, and the space is encoded.
    EXPECT_EQ(RewriteDownloadURL("http://backup.example.org/lib/Lens Library.vlx", "backup.example.org",
                                 "updates.example.org"),
              "https://updates.example.org/lib/Lens%20Library.vlx");
    EXPECT_EQ(ResolveServerURL("file:///srv/mirror", "library/a b.vlx"), "file:///srv/mirror/library/a%20b.vlx");
    // An absolute https address stays as it is, even under a mirror base.
    EXPECT_EQ(ResolveServerURL("file:///srv/mirror", "https://x.example/a"), "https://x.example/a");
    ServerFiles files;
    // Written into the versions file, the backup address is rewritten by the check itself, with
    // the domains from Server().
    files.libraryURL = "http://backup.example.org/lib/v206.vlx";
    files.WriteTo(root);
    ASSERT_NO_FATAL_FAILURE(Check("file://" + root));
    EXPECT_EQ(controller->libraryDownloadURL(), "https://updates.example.org/lib/v206.vlx");
}

TEST_F(Updates, ClosingTheWindowWhileTheServerIsSlowChangesNothing) {
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    model = UpdateWindowModel{};
    // Every request under the /stall base gets no data, so the check stays in flight.
    controller = std::make_unique<UpdateController>(model, true, Server(server.BaseURL() + "/stall"));
    controller->SetLibraryVersions("Vorlix Lens Library", 105, "");
    controller->Start(0);
    ASSERT_TRUE(ui.RunUntil([&] { return model.status.text == kContacting; }, 10s));
    // The server's log shows a stalled request, so the fetch has started before the window closes.
    ASSERT_TRUE(ui.RunUntil([&] { return server.RequestLog().find("/stall/") != std::string::npos; }, 10s));
    controller->Close();
    // The model as it stood at Close; nothing that arrives later may change it.
    const UpdateWindowModel before = model;
    ui.RunFor(1500ms);
    EXPECT_EQ(model.status.text, before.status.text);
    EXPECT_EQ(model.libraryStatus.text, before.libraryStatus.text);
    // The check never reports that it finished.
    EXPECT_FALSE(model.checkFinished);
}

TEST_F(Updates, DownloadsAreCheckedSavedAndHandedOver) {
    ServerFiles files;
    // The image's real hash, so the check value matches.
    files.sha256 = Sha256Hex(std::vector<std::uint8_t>(kImage.begin(), kImage.end()));
    // Only messages whose specificversion equals the latest version, 9.0.0, are expected, in
    // number order: message1 before message2 though written after it, and message3 for 8.0.0 left
    // out.
    files.extraApp = Entry("MacAppMessages", {{"message2", "Second note"},
                                              {"specificversion2", "9.0.0"},
                                              {"message1", "First note"},
                                              {"specificversion1", "9.0.0"},
                                              {"message3", "Old note"},
                                              {"specificversion3", "8.0.0"}});
    files.WriteTo(root);
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    ASSERT_NO_FATAL_FAILURE(Check(server.BaseURL()));

    // The application: every message for the latest version, in order, then the page.
    controller->DownloadApp();
    // The page opens only after the alerts, so both must be in the list by then.
    ASSERT_TRUE(ui.RunUntil([&] { return !ui.URLsOpened().empty(); }, 10s));
    ASSERT_EQ(ui.AlertsShown().size(), 2u);
    EXPECT_EQ(ui.AlertsShown()[0].text, "First note");
    EXPECT_EQ(ui.AlertsShown()[1].text, "Second note");
    EXPECT_EQ(ui.URLsOpened().front(), "https://example.org/get%20it");

    // The library, saved where the user says, under the name offered.
    const std::string saved = root + "/saved/VLX-206.vlx";
    std::filesystem::create_directories(root + "/saved");
    // The scripted answer is the path the save dialog returns.
    ui.ScriptFileChoice(saved);
    controller->DownloadLibrary();
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->busy(); }, 10s));
    ASSERT_EQ(ui.SaveChoosersShown().size(), 1u);
    // The proposed name is the filename value from the library versions file.
    EXPECT_EQ(ui.SaveChoosersShown()[0].proposedName, "VLX-206.vlx");
    EXPECT_EQ(ReadAll(saved), kImage);

    // The device: confirmed, fetched, the window closed, the bytes handed over.
    bool closed = false;
    std::vector<std::uint8_t> handed;
    controller->closeWindow = [&] { closed = true; };
    // Supplies the "from" name in the confirmation text.
    controller->fullLibraryName = [] { return std::string("Vorlix Lens Library v2.05.1"); };
    // The first button confirms the update.
    ui.ScriptAlertAnswer(kAlertFirstButton);
    controller->UpdateDevice([&](std::vector<std::uint8_t> image) { handed = std::move(image); });
    ASSERT_TRUE(ui.RunUntil([&] { return closed; }, 10s));
    EXPECT_EQ(ui.AlertsShown().back().title, "Confirm Device Update");
    // The "to" name is the server library's name plus "v" and its number, 106.
    EXPECT_EQ(ui.AlertsShown().back().text,
              "Are you sure you want to update from Vorlix Lens Library v2.05.1 to Vorlix Lens Library v106?");
    EXPECT_EQ(std::string(handed.begin(), handed.end()), kImage);
}

TEST_F(Updates, AnImageThatDoesNotMatchItsCheckValueIsRefused) {
    ServerFiles files;
    // 64 zeros, which is not the image's hash.
    files.sha256 = std::string(64, '0');
    files.WriteTo(root);
    ASSERT_NO_FATAL_FAILURE(Check("file://" + root));
    ui.ScriptFileChoice(root + "/never.vlx");
    controller->DownloadLibrary();
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->busy(); }, 10s));
    ASSERT_FALSE(ui.AlertsShown().empty());
    EXPECT_EQ(ui.AlertsShown().back().title, "Library File Refused");
    // The image is refused before any save dialog is shown, so the scripted choice is never used
    // and no file is written.
    EXPECT_TRUE(ui.SaveChoosersShown().empty());
    EXPECT_FALSE(std::filesystem::exists(root + "/never.vlx"));
    bool handed = false;
    // Even confirmed, a device update with this image hands nothing over.
    ui.ScriptAlertAnswer(kAlertFirstButton);
    controller->UpdateDevice([&](std::vector<std::uint8_t>) { handed = true; });
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->busy(); }, 10s));
    EXPECT_FALSE(handed);
}

TEST_F(Updates, AMismatchWarningReplacesTheConfirmationAndCancelFetchesNothing) {
    ServerFiles files;
    // Running "Other Library" finds this entry under the fallback name, yet the names differ,
    // which brings the mismatch warning.
    files.libraryKey = "Canon_ZR-904_Library";
    files.WriteTo(root);
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    ASSERT_NO_FATAL_FAILURE(Check(server.BaseURL(), "Other Library", 30, ""));
    // The second button cancels.
    ui.ScriptAlertAnswer(kAlertSecondButton);
    bool handed = false;
    controller->UpdateDevice([&](std::vector<std::uint8_t>) { handed = true; });
    ui.RunFor(300ms);
    ASSERT_FALSE(ui.AlertsShown().empty());
    EXPECT_EQ(ui.AlertsShown().back().title, "Warning - Library Mismatch");
    EXPECT_EQ(ui.AlertsShown().back().text,
              "Your library name is Other Library, while the server library is Canon ZR-904 Library. Are you sure you "
              "want to continue?");
    EXPECT_FALSE(handed);
    EXPECT_FALSE(controller->busy());
    // Cancelling at the warning means no request ever reached the library folder.
    EXPECT_EQ(server.RequestLog().find("/library/"), std::string::npos) << server.RequestLog();
}

}  // namespace
}  // namespace vlx::updates

namespace vlx::updates {
namespace {

TEST_F(Updates, TheFirstStartOfAVersionShowsItsNewsOnce) {
    const std::string version = ApplicationVersionString();
    ServerFiles files;
    // Only startmessage entries whose specificversion equals the running version count; 0.0.0 and
    // the empty version are skipped, the missing number 3 doesn't stop the search, and of 4 and 5
    // only 4 is shown.
    files.extraApp = Entry("MacAppMessages", {{"startmessage1", "For an older version"},
                                              {"specificversion1", "0.0.0"},
                                              {"startmessage2", "Empty version"},
                                              {"specificversion2", ""},
                                              {"startmessage4", "Welcome"},
                                              {"specificversion4", version},
                                              {"startmessage5", "Only one is shown"},
                                              {"specificversion5", version}});
    files.WriteTo(root);
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    FirstRunNews news;
    bool done = false;
    news.DoFirstRunMessage(Server(server.BaseURL()), [&] { done = true; });
    ASSERT_TRUE(ui.RunUntil([&] { return done; }, 10s));
    ASSERT_EQ(ui.AlertsShown().size(), 1u);
    EXPECT_EQ(ui.AlertsShown()[0].title, "Latest News");
    EXPECT_EQ(ui.AlertsShown()[0].text, "Welcome");
    // The first-run flag is cleared once the news has been shown.
    EXPECT_FALSE(settings.GetBool(FirstRunKey(), true));

    // Once per version: not again.
    done = false;
    // With the flag cleared the call finishes at once, with no main-loop run and no new alert.
    news.DoFirstRunMessage(Server(server.BaseURL()), [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(ui.AlertsShown().size(), 1u);

    // No server: silence, and the flag is cleared all the same.
    settings.Set(FirstRunKey(), true);
    done = false;
    // With no server, no alert is shown, yet the flag is cleared.
    news.DoFirstRunMessage(Server("file://" + root + "/nowhere"), [&] { done = true; });
    ASSERT_TRUE(ui.RunUntil([&] { return done; }, 10s));
    EXPECT_EQ(ui.AlertsShown().size(), 1u);
    EXPECT_FALSE(settings.GetBool(FirstRunKey(), true));
}

}  // namespace
}  // namespace vlx::updates

namespace vlx::updates {
namespace {

// True when part occurs anywhere in text.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a versions file names is fetched only when a server may name it: an
// https:// address, or a mirror folder's own file. A symbolic link and ".."
// do not lead out of the mirror.
TEST_F(Updates, AServerNamesOnlyHttpsAddressesAndAMirrorOnlyItsOwnFiles) {
    const std::string mirror = root + "/mirror";
    WriteTestFile(mirror, "library/a b.vlx", "inside");
    WriteTestFile(root, "secret.txt", "outside");
    // A file link inside the mirror pointing to a file outside it, and below a folder link back to
    // the root, so paths can leave the mirror without "..".
    std::filesystem::create_symlink(root + "/secret.txt", mirror + "/library/link.vlx");
    std::filesystem::create_symlink(root, mirror + "/up");
    const std::string base = "file://" + mirror;
    struct Case {
        // An empty expected address means the URL must be refused, with a reason.
        std::string base, url, expected;  // expected empty: refused
    };
    // Under an https base, relative and absolute https addresses are accepted and every other
    // scheme is refused. Under a mirror base, relative paths and file addresses inside it come
    // back in the base's form; "..", encoded dots, an encoded NUL, either link, files outside and
    // an empty URL are refused.
    const std::vector<Case> cases = {
        {"https://h.example", "lib/a.vlx", "https://h.example/lib/a.vlx"},
        {"https://h.example", "https://other.example/a.vlx", "https://other.example/a.vlx"},
        {"https://h.example", "file:///etc/passwd", ""},
        {"https://h.example", "file://localhost/etc/passwd", ""},
        {"https://h.example", "http://h.example/a.vlx", ""},
        {"https://h.example", "ftp://h.example/a.vlx", ""},
        {base, "library/a b.vlx", base + "/library/a%20b.vlx"},
        {base, "file://" + mirror + "/library/a%20b.vlx", base + "/library/a%20b.vlx"},
        {base, "https://h.example/a.vlx", "https://h.example/a.vlx"},
        {base, "../secret.txt", ""},
        {base, "library/%2e%2e/%2E%2E/secret.txt", ""},
        {base, "file://" + root + "/secret.txt", ""},
        {base, "file:///etc/passwd", ""},
        {base, "file:///etc/passwd%00/../../" + mirror.substr(1) + "/library/a%20b.vlx", ""},
        {base, "library/link.vlx", ""},
        {base, "up/secret.txt", ""},
        {base, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " names " + c.url);
        std::string why;
        EXPECT_EQ(ResolveServerURL(c.base, c.url, &why), c.expected);
        // A reason is given exactly when the URL is refused.
        EXPECT_EQ(why.empty(), !c.expected.empty()) << why;
    }
}

// A served versions file naming local files: the check refuses the library
// and says why, nothing local is read, and Download Application opens
// nothing but an https:// page.
TEST_F(Updates, LocalAddressesFromAServerAreNeitherFetchedNorOpened) {
    // The secret file sits in its own temporary folder, apart from the served root.
    const std::string secret = test::MakeTempFolder("vlx-secret") + "/secret.txt";
    // With "/" as the root, the absolute path of secret is where the file is written.
    WriteTestFile("/", secret, "not for the controller");
    ServerFiles files;
    files.libraryURL = "file://" + secret;
    files.WriteTo(root);
    // The application's download address names the same local file.
    WriteTestFile(root, kAppVersionsPath,
                  Plist(Entry(kApplicationIdentifier, {{"version", "9.0.0"}, {"downloadurl", "file://" + secret}})));
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    ASSERT_NO_FATAL_FAILURE(Check(server.BaseURL()));
    EXPECT_EQ(model.libraryStatus.text, kLibraryMalformed);
    // The reason names both the server's base and the address it refused.
    EXPECT_TRUE(Has(model.libraryReason.text, server.BaseURL())) << model.libraryReason.text;
    EXPECT_TRUE(Has(model.libraryReason.text, "file://" + secret)) << model.libraryReason.text;
    EXPECT_FALSE(model.downloadLibraryButton.enabled);
    EXPECT_FALSE(model.updateDeviceButton.enabled);
    EXPECT_TRUE(controller->libraryDownloadURL().empty());

    controller->DownloadApp();
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->busy(); }, 10s));
    // The local address is never opened; an error alert is shown instead.
    EXPECT_TRUE(ui.URLsOpened().empty());
    ASSERT_FALSE(ui.AlertsShown().empty());
    EXPECT_EQ(ui.AlertsShown().back().title, "Server Error");
    EXPECT_TRUE(Has(ui.AlertsShown().back().text, "https://")) << ui.AlertsShown().back().text;
    std::filesystem::remove_all(std::filesystem::path(secret).parent_path());
}

TEST_F(Updates, ASaveIsOfferedOnlyUnderAPlainFileName) {
    // A name is proposed only when it is a plain file name; path separators of either kind, "..",
    // control characters and the empty name all give "".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"VLX-206.vlx", "VLX-206.vlx"},
        {"Lens Library v2.06.vlx", "Lens Library v2.06.vlx"},
        {"../../.bashrc", ""},
        {"sub/VLX.vlx", ""},
        {"/etc/cron.d/vlx", ""},
        {"..\\VLX.vlx", ""},
        {"VLX\n.vlx", ""},
        {std::string("VLX\x1b[2J.vlx"), ""},
        {"..", ""},
        {"", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(ProposedFileName(name), expected) << name;

    // The dialog is not steered out of the documents folder.
    ServerFiles files;
    files.WriteTo(root);
    const std::string library = ReadAll(root + "/" + kLibraryVersionsPath);
    std::string steered = library;
    // 11 is the length of "VLX-206.vlx", so the filename value is replaced by a path that climbs
    // out.
    steered.replace(steered.find("VLX-206.vlx"), 11, "../../.bashrc");
    WriteTestFile(root, kLibraryVersionsPath, steered);
    ASSERT_NO_FATAL_FAILURE(Check("file://" + root));
    ui.ScriptFileChoice(root + "/chosen.vlx");
    controller->DownloadLibrary();
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->busy(); }, 10s));
    ASSERT_EQ(ui.SaveChoosersShown().size(), 1u);
    // The steered name is not proposed; the dialog opens with an empty name.
    EXPECT_EQ(ui.SaveChoosersShown()[0].proposedName, "");
    EXPECT_EQ(ReadAll(root + "/chosen.vlx"), kImage) << "the user's own choice is still saved";
}

// A server that sends a byte every half second never stalls, yet the fetch
// ends within the limit its size cap gives it, and is not tried again.
TEST_F(Updates, AFetchFromADrippingServerEndsWithinItsOverallLimit) {
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    // A 4096-byte cap with a 1-second connect time-out gives an overall limit the next line checks
    // is under 7 seconds.
    FetchOptions options = TestOptions(4096);
    options.connectTimeout = 1s;
    ASSERT_LT(TotalTimeLimit(options), 7s);
    const auto start = std::chrono::steady_clock::now();
    // The /drip/ path sends a byte every half second, so the stall time-out never fires.
    const FetchResult result = FetchWithRetry(server.BaseURL() + "/drip/versions.txt", options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.ok);
    // Running out of time is reported in its own flag, besides the error text.
    EXPECT_TRUE(result.outOfTime);
    EXPECT_TRUE(Has(result.error, "longer than")) << result.error;
    // The fetch must last almost its whole limit, with half a second of slack, showing the limit
    // ended it rather than some other failure.
    EXPECT_GE(took, TotalTimeLimit(options) - 500ms);
    EXPECT_LT(took, 15s);
    std::string log = server.RequestLog();
    // One request line in the log: a fetch that ran out of time is not tried again.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "no second attempt: " << log;
    // The cap sets the limit: a larger file may take longer.
    EXPECT_GT(TotalTimeLimit(DefaultFetchOptions(kMaxManualBytes)),
              TotalTimeLimit(DefaultFetchOptions(kMaxVersionFileBytes)));
}

// A FIFO named as the CA file neither blocks the fetch nor is read.
TEST_F(Updates, ACAFileThatIsNotARegularFileIsRefusedAtOnce) {
    WriteTestFile(root, "a.txt", "hello");
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    const std::string fifo = root + "/ca.pem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a folder and a missing file are all refused as the CA file.
    for (const std::string& caFile : {fifo, root, root + "/missing.pem"}) {
        SCOPED_TRACE(caFile);
        FetchOptions options = TestOptions();
        options.caFile = caFile;
        // The fetch runs on its own thread so a blocked open can't hang the test.
        auto fetch = std::async(std::launch::async, [&] { return Fetch(server.BaseURL() + "/a.txt", options); });
        if (fetch.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the fetch waits on the CA file";
            // A writer that comes and goes lets a blocked open go on.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // Opening and closing the write end releases a reader blocked on the FIFO, so
            // fetch.get() below returns.
            if (writer >= 0) ::close(writer);
        }
        const FetchResult result = fetch.get();
        EXPECT_FALSE(result.ok);
        // The error says the CA file is the problem.
        EXPECT_TRUE(Has(result.error, "CA file")) << result.error;
    }
}

// Every failure of the check says why, with the server's address, under the
// window's own text.
TEST_F(Updates, AFailedCheckSaysWhy) {
    ServerFiles files;
    files.WriteTo(root);
    HttpsServer otherName(root, true);
    ASSERT_TRUE(otherName.Running());
    ASSERT_NO_FATAL_FAILURE(Check(otherName.BaseURL()));
    EXPECT_EQ(model.status.text, kAppUnreachable);
    // The reason starts with the server's base and a colon.
    EXPECT_TRUE(Has(model.statusReason.text, otherName.BaseURL() + ": ")) << model.statusReason.text;
    EXPECT_TRUE(Has(controller->appProblem(), "certificate") || Has(controller->appProblem(), "SSL"))
        << controller->appProblem();
    EXPECT_EQ(model.libraryStatus.text, kLibraryUnreachable);
    // The library fetch fails against the same server too, and says why.
    EXPECT_FALSE(controller->libraryProblem().empty());

    struct Case {
        const char* name;
        std::string appFile, libraryFile;
        std::string appReason, libraryReason;
    };
    // 1048576 + 1 spaces is over the cap, which the message names in bytes; "{}" is not a property
    // list. A library number of "x" names the library with spaces in place of the key's
    // underscores.
    const std::vector<Case> cases = {
        {"too large", std::string(kMaxVersionFileBytes + 1, ' '), "{}", "larger than 1048576", "not a property list"},
        {"no entry", Plist(Entry("com.other.app", {{"version", "1.0"}})),
         Plist(Entry("Vorlix_Lens_Library", {{"numericalversion", "x"}})), kApplicationIdentifier,
         "Vorlix Lens Library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTestFile(root, kAppVersionsPath, c.appFile);
        WriteTestFile(root, kLibraryVersionsPath, c.libraryFile);
        ASSERT_NO_FATAL_FAILURE(Check("file://" + root));
        EXPECT_TRUE(Has(controller->appProblem(), c.appReason)) << controller->appProblem();
        EXPECT_TRUE(Has(controller->libraryProblem(), c.libraryReason)) << controller->libraryProblem();
        // Under either failure the status reason starts with the mirror base and a colon.
        EXPECT_TRUE(Has(model.statusReason.text, "file://" + root + ": ")) << model.statusReason.text;
    }

    // A library download that fails says so, with the address and why.
    files.WriteTo(root);
    HttpsServer server(root);
    ASSERT_TRUE(server.Running());
    ASSERT_NO_FATAL_FAILURE(Check(server.BaseURL()));
    // A good check leaves no reason under the status.
    EXPECT_TRUE(model.statusReason.text.empty());
    // Removing the image after a good check makes the download itself fail with a 404.
    std::filesystem::remove(root + "/library/Vorlix Lens Library v2.06.vlx");
    controller->DownloadLibrary();
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->busy(); }, 20s));
    ASSERT_FALSE(ui.AlertsShown().empty());
    // A copy, so the alert stays valid however the list changes later.
    const AlertRequest alert = ui.AlertsShown().back();
    EXPECT_EQ(alert.title, "Server Error");
    EXPECT_TRUE(Has(alert.text, "The library file was unable to be downloaded.")) << alert.text;
    EXPECT_TRUE(Has(alert.text, controller->libraryDownloadURL())) << alert.text;
    // The alert includes the server's 404 status, along with the address.
    EXPECT_TRUE(Has(alert.text, "404")) << alert.text;
}

}  // namespace
}  // namespace vlx::updates
