// Crash reports found at start: the listing, the question, mailing them in
// one message (the mailto: path) and deleting them, in a scratch folder.
#include "reports/CrashReporter.h"
#include "reports/MailSend.h"
#include "support/HttpsServer.h"
#include "support/SmtpServer.h"
#include "util/HeadlessUI.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace vlx {
namespace {

namespace fs = std::filesystem;

// Drives crash report handling against a scratch folder: listing reports, parsing a listing back
// into paths, asking the user, building one mail of all reports, and deleting what was handed on.
// The fixture installs a HeadlessUI, which records alerts and opened URLs and answers with
// scripted buttons, and an in-memory settings store with a support address. A mailto: result is
// taken apart with DecodeMailto and PercentDecode, and the expected body is built with Part. Where
// a mail server is used, the reports stay until its answer arrives on the UI loop.
const std::string kStars(100, '*');

// Each "%XY" becomes the byte with hex value XY. The check i + 2 < size requires both digits to
// exist, so a '%' near the end is copied as it is; for example, "a%41" decodes to "aA". A '+' is
// kept and not read as a space.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Mail {
    std::string subject;
    std::string body;
};

// The subject and body of a "mailto:...?SUBJECT=...&BODY=..." address.
Mail DecodeMailto(const std::string& url) {
    // The offsets 9 and 6 are the lengths of "?SUBJECT=" and "&BODY=". The subject runs up to the
    // body marker, and if either marker is missing an empty Mail is returned, so the comparisons
    // that follow fail.
    const std::size_t subject = url.find("?SUBJECT=");
    const std::size_t body = url.find("&BODY=");
    if (subject == std::string::npos || body == std::string::npos) return {};
    return {PercentDecode(url.substr(subject + 9, body - subject - 9)), PercentDecode(url.substr(body + 6))};
}

// The banner before each report is a line of 100 stars, a title line with the report's number n
// counted from 1, another line of stars, and two blank lines, followed directly by the content
// with no separator after it.
std::string Part(unsigned n, const std::string& content) {
    return kStars + "\n***************************************** CRASH REPORT " + std::to_string(n) +
           " ******************************************\n" + kStars + "\n\n\n" + content;
}

class CrashReports : public ::testing::Test {
protected:
    // The UI and the settings are installed before any reporter call uses them. Defaults are
    // registered first, so the support address set next overrides them, and the report folder
    // starts empty.
    void SetUp() override {
        InstallUIServices(&ui);
        settings.RegisterDefaults(ApplicationDefaults());
        settings.Set(keys::kSupportAddress, std::string("support@vlx.example"));
        InstallSettingsStore(&settings);
        root = test::MakeTempFolder("vlx-crash-reports");
        folder = fs::path(root) / "crash-reports";
        fs::create_directories(folder);
    }
    void TearDown() override {
        // Background sends get up to 30 seconds to end, and their pending UI work runs while the
        // services are still installed; only then are the services removed and the folder deleted.
        MailSend::WaitForSends(std::chrono::seconds(30));
        ui.ProcessPending();
        InstallSettingsStore(nullptr);
        InstallUIServices(nullptr);
        fs::remove_all(root);
    }
    // Switches the settings to sending straight to the local test SMTP server, with a sender
    // address and the test CA file used for TLS.
    void UseServer(const test::SmtpServer& smtp) {
        settings.Set(keys::kEmailMethodBruteForce, true);
        settings.Set(keys::kUserEmail, std::string("jane@example.org"));
        settings.Set(keys::kMailServer, "localhost:" + std::to_string(smtp.Port()));
        settings.Set(keys::kMailCAFile, test::Certificates().caFile);
    }
    // Binary mode writes the text byte for byte, including NUL and high bytes, and the path is
    // returned so a call can be used inline.
    fs::path Write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    HeadlessUI ui;
    MemorySettingsStore settings;
    std::string root;
    fs::path folder;
};

TEST_F(CrashReports, TheListingNamesEachReportOnceInNameOrder) {
    // An empty folder and a missing folder both give an empty listing.
    EXPECT_EQ(CrashReportListing(folder), "");
    EXPECT_EQ(CrashReportListing(folder / "missing"), "");
    // The reports are written in reverse order so the listing must sort by name. The entries that
    // lack the "VLXDeviceInterface_" prefix are skipped, and so is a directory that has it.
    Write(folder / "VLXDeviceInterface_2026-12-13-113001_20.crash", "second");
    Write(folder / "VLXDeviceInterface_2026-12-13-113000_10.crash", "first");
    Write(folder / "other.crash", "not ours");
    Write(folder / "VLXDeviceInterfac.crash", "not ours either");
    fs::create_directory(folder / "VLXDeviceInterface_folder");
    const std::string a = (folder / "VLXDeviceInterface_2026-12-13-113000_10.crash").string();
    const std::string b = (folder / "VLXDeviceInterface_2026-12-13-113001_20.crash").string();
    EXPECT_EQ(CrashReportListing(folder), a + "\n" + b + "\n");

    // A link is listed with " -> target" as the shell shows it, and ReportPaths drops that part.
    fs::create_symlink("other.crash", folder / "VLXDeviceInterface_link.crash");
    const std::string listing = CrashReportListing(folder);
    const std::string link = (folder / "VLXDeviceInterface_link.crash").string();
    EXPECT_EQ(listing, a + "\n" + b + "\n" + link + " -> other.crash\n");
    EXPECT_EQ(CrashReporter::ReportPaths(listing), (std::vector<std::string>{a, b, link}));
    // A line of the shell's long listing gives the same path.
    EXPECT_EQ(CrashReporter::ReportPaths("lrwxr-xr-x 1 u s 11 Dec 13 11:30 " + link + " -> other.crash\nno path\n"),
              std::vector<std::string>{link});
}

TEST_F(CrashReports, TheListingKeepsWholeLinesWithinItsLimit) {
    // 100 names of more than 200 characters each exceed kMaxCrashListingBytes. The listing must
    // stop at a line boundary, ending with a newline, and within about one line of the limit, and
    // every path in it must exist, so no line is half written.
    const std::string longName = "VLXDeviceInterface_" + std::string(200, 'x');
    for (int i = 0; i < 100; ++i) Write(folder / (longName + std::to_string(100 + i)), "r");
    const std::string listing = CrashReportListing(folder);
    EXPECT_LE(listing.size(), kMaxCrashListingBytes);
    EXPECT_GT(listing.size(), kMaxCrashListingBytes - 300);
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing.back(), '\n');
    for (const std::string& path : CrashReporter::ReportPaths(listing)) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(CrashReports, OkMailsEveryReportInOneMessageAndDeletesThemOnceHandedOn) {
    Write(folder / "VLXDeviceInterface_1.crash", "report one\n");
    Write(folder / "VLXDeviceInterface_2.crash", "report two\n");
    Write(folder / "unrelated.txt", "stays");
    ui.ScriptAlertAnswer(kAlertFirstButton);
    // Here the message goes out as a single URL opened through the UI.
    EXPECT_EQ(DoCrashReports(folder), CrashPromptResult::Sent);

    const std::vector<AlertRequest> alerts = ui.AlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Crash Reports");
    EXPECT_EQ(alerts[0].text,
              "     Crash reports for VLX Device Interface have been found on your computer. Would you like to send "
              "them to Vorlix Engineering? It will help us diagnose and fix problems.");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));

    const std::vector<std::string> urls = ui.URLsOpened();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_TRUE(urls[0].starts_with("mailto:support@vlx.example?"));
    const Mail mail = DecodeMailto(urls[0]);
    EXPECT_EQ(mail.subject, "Mac App - Crash Reports - 2 Report(s) Enclosed");
    EXPECT_EQ(mail.body, Part(1, "report one\n") + Part(2, "report two\n"));

    EXPECT_FALSE(fs::exists(folder / "VLXDeviceInterface_1.crash"));
    EXPECT_FALSE(fs::exists(folder / "VLXDeviceInterface_2.crash"));
    EXPECT_TRUE(fs::exists(folder / "unrelated.txt"));
    // The reports are gone, so a second run returns NoReports without asking again, and the alert
    // count stays at 1.
    EXPECT_EQ(DoCrashReports(folder), CrashPromptResult::NoReports);
    EXPECT_EQ(ui.AlertsShown().size(), 1u);
}

TEST_F(CrashReports, AFailedHandOverKeepsTheReports) {
    Write(folder / "VLXDeviceInterface_1.crash", "report one\n");
    // An opener that returns false makes the hand-over fail, so the result is NotSent, the report
    // is kept, and an "Error" alert follows the question.
    ui.SetURLOpener([](const std::string&) { return false; });
    ui.ScriptAlertAnswer(kAlertFirstButton);
    EXPECT_EQ(DoCrashReports(folder), CrashPromptResult::NotSent);
    EXPECT_EQ(ui.URLsOpened().size(), 1u);
    EXPECT_TRUE(fs::exists(folder / "VLXDeviceInterface_1.crash"));
    const std::vector<AlertRequest> alerts = ui.AlertsShown();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].title, "Error");
}

TEST_F(CrashReports, AnUnreadableReportKeepsItsBannerAndIsDeletedWithTheOthers) {
    Write(folder / "VLXDeviceInterface_1.crash", "one\n");
    // One link dangles and one leads to a FIFO, which would block a reader until a writer
    // appeared. Each still gets a banner with empty content and counts in the subject, so four
    // reports are sent and all four entries are deleted.
    fs::create_symlink(folder / "gone.crash", folder / "VLXDeviceInterface_2.crash");  // leads nowhere
    ::mkfifo((folder / "pipe").c_str(), 0600);
    fs::create_symlink(folder / "pipe", folder / "VLXDeviceInterface_3.crash");  // never read: it would wait
    Write(folder / "VLXDeviceInterface_4.crash", "four\n");
    const std::string listing = CrashReportListing(folder);
    EXPECT_EQ(CrashReporter::EmailCrashReports(listing, folder), CrashMailResult::Sent);
    ASSERT_EQ(ui.URLsOpened().size(), 1u);
    const Mail mail = DecodeMailto(ui.URLsOpened()[0]);
    EXPECT_EQ(mail.subject, "Mac App - Crash Reports - 4 Report(s) Enclosed");
    EXPECT_EQ(mail.body, Part(1, "one\n") + Part(2, "") + Part(3, "") + Part(4, "four\n"));
    EXPECT_EQ(CrashReportListing(folder), "");
    // The pipe is no regular file, so it is not removed through the link.
    EXPECT_TRUE(fs::exists(folder / "pipe"));
}

// Every link is deleted, but its target is deleted only when it lies in the folder, even when
// reached through a directory alias; a target outside the folder stays.
TEST_F(CrashReports, ALinkGoesWithItsTargetOnlyWhenTheTargetIsInTheFolder) {
    const fs::path outside = Write(fs::path(root) / "keep-me.txt", "a file of the user's");
    Write(folder / "inside.txt", "an old report");
    fs::create_symlink(outside, folder / "VLXDeviceInterface_out.crash");
    fs::create_symlink("inside.txt", folder / "VLXDeviceInterface_in.crash");
    // The folder reached through a link of its own still counts as the folder.
    fs::create_directory_symlink(folder, fs::path(root) / "alias");
    fs::create_symlink(fs::path(root) / "alias" / "inside2.txt", folder / "VLXDeviceInterface_in2.crash");
    Write(folder / "inside2.txt", "another");

    CrashReporter::DeleteCrashReports(CrashReportListing(folder), folder);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "VLXDeviceInterface_out.crash")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "VLXDeviceInterface_in.crash")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "VLXDeviceInterface_in2.crash")));
    EXPECT_FALSE(fs::exists(folder / "inside.txt"));
    EXPECT_FALSE(fs::exists(folder / "inside2.txt"));
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(CrashReports, OnlyEntriesOfTheFolderAreTouched) {
    const fs::path elsewhere = fs::path(root) / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path stranger = Write(elsewhere / "VLXDeviceInterface_x.crash", "not in the folder");
    const fs::path other = Write(folder / "notes.txt", "not a report");
    Write(folder / "VLXDeviceInterface_1.crash", "one\n");
    // Extra listing lines name a report outside the folder, a non-report inside it, and a ".."
    // path that leaves the folder. Only the one real report is mailed and deleted.
    const std::string listing = CrashReportListing(folder) + stranger.string() + "\n" + other.string() + "\n" +
                                (folder / ".." / "elsewhere" / "VLXDeviceInterface_x.crash").string() + "\n";
    EXPECT_EQ(CrashReporter::EmailCrashReports(listing, folder), CrashMailResult::Sent);
    const Mail mail = DecodeMailto(ui.URLsOpened().at(0));
    EXPECT_EQ(mail.subject, "Mac App - Crash Reports - 1 Report(s) Enclosed");
    EXPECT_EQ(mail.body, Part(1, "one\n"));
    EXPECT_FALSE(fs::exists(folder / "VLXDeviceInterface_1.crash"));
    EXPECT_TRUE(fs::exists(stranger));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(CrashReports, PathsWithSpacesAreRemoved) {
    // Spaces appear in both the folder and the file names, so the listing must carry them through
    // intact for both deletions to work.
    const fs::path spaced = fs::path(root) / "state dir" / "crash reports";
    fs::create_directories(spaced);
    Write(spaced / "VLXDeviceInterface_a b.crash", "spaced\n");
    Write(spaced / "VLXDeviceInterface_plain.crash", "plain\n");
    const std::string listing = CrashReportListing(spaced);
    EXPECT_EQ(CrashReporter::ReportPaths(listing).size(), 2u);
    CrashReporter::DeleteCrashReports(listing, spaced);
    EXPECT_TRUE(fs::is_empty(spaced));
}

TEST_F(CrashReports, CancelDeletesUnsentAndTheSettingCanTurnTheQuestionOff) {
    Write(folder / "VLXDeviceInterface_1.crash", "one\n");
    // With kSendCrashReports false, nothing is asked and the report is kept. With the setting back
    // on, answering Cancel deletes the report without opening any URL.
    settings.Set(keys::kSendCrashReports, false);
    EXPECT_EQ(DoCrashReports(folder), CrashPromptResult::Off);
    EXPECT_TRUE(ui.AlertsShown().empty());
    EXPECT_TRUE(fs::exists(folder / "VLXDeviceInterface_1.crash"));

    settings.Set(keys::kSendCrashReports, true);
    ui.ScriptAlertAnswer(kAlertSecondButton);
    EXPECT_EQ(DoCrashReports(folder), CrashPromptResult::Deleted);
    EXPECT_EQ(ui.AlertsShown().size(), 1u);
    EXPECT_TRUE(ui.URLsOpened().empty());
    EXPECT_FALSE(fs::exists(folder / "VLXDeviceInterface_1.crash"));
}

TEST_F(CrashReports, LargeReportsAreCutAndTheMessageStaysBounded) {
    // Each of the first five reports is over kMaxCrashReportBytes, so each is cut to that size and
    // followed by a note giving both sizes. Only three fit within kMaxCrashMailBytes, so reports
    // 4, 5 and 6 are neither sent nor deleted.
    const std::string big(kMaxCrashReportBytes + 5000, 'x');
    for (int i = 1; i <= 5; ++i) Write(folder / ("VLXDeviceInterface_" + std::to_string(i) + ".crash"), big);
    // The 13 bytes include two high bytes and a NUL, and each of these three arrives in the body
    // as '?'.
    Write(folder / "VLXDeviceInterface_6.crash", std::string("bad \xFF\xFE byte\0s", 13));
    EXPECT_EQ(CrashReporter::EmailCrashReports(CrashReportListing(folder), folder), CrashMailResult::Sent);
    const Mail mail = DecodeMailto(ui.URLsOpened().at(0));
    EXPECT_LE(mail.body.size(), kMaxCrashMailBytes);
    const std::string cut = "\n[This report is longer than " + std::to_string(kMaxCrashReportBytes) + " bytes (" +
                            std::to_string(big.size()) + " bytes); the rest is left out.]\n";
    EXPECT_EQ(mail.subject, "Mac App - Crash Reports - 3 Report(s) Enclosed");
    EXPECT_EQ(mail.body, Part(1, big.substr(0, kMaxCrashReportBytes) + cut) +
                             Part(2, big.substr(0, kMaxCrashReportBytes) + cut) +
                             Part(3, big.substr(0, kMaxCrashReportBytes) + cut));
    // What did not fit stays for the next start.
    const std::vector<std::string> left = CrashReporter::ReportPaths(CrashReportListing(folder));
    ASSERT_EQ(left.size(), 3u);
    EXPECT_TRUE(left[0].ends_with("VLXDeviceInterface_4.crash"));

    CrashReporter::DeleteCrashReports(CrashReportListing(folder), folder);
    // After the leftovers are deleted, the odd report is sent alone; its URL is the second one
    // opened.
    Write(folder / "VLXDeviceInterface_6.crash", std::string("bad \xFF\xFE byte\0s", 13));
    EXPECT_EQ(CrashReporter::EmailCrashReports(CrashReportListing(folder), folder), CrashMailResult::Sent);
    EXPECT_EQ(DecodeMailto(ui.URLsOpened().at(1)).body, Part(1, "bad ?? byte?s"));
}

// Sent to the mail server directly: the reports stay until the server has
// accepted the message, and a refusal keeps them for the next start.
TEST_F(CrashReports, ReportsGoOnlyOnceTheMailServerAcceptedThem) {
    std::string reason;
    // The test is skipped, with the reason printed, when the test SMTP server cannot run here.
    if (!test::SmtpServer::Available(&reason)) GTEST_SKIP() << reason;
    struct Case {
        test::SmtpServer::Mode mode;
        bool accepted;
    };
    // The refusal runs first. Its report stays, is written again for the accepted pass, and is
    // sent then; alert counts are taken relative to alertsBefore.
    for (const Case& c :
         {Case{test::SmtpServer::Mode::RefuseMessage, false}, Case{test::SmtpServer::Mode::Normal, true}}) {
        SCOPED_TRACE(c.accepted ? "accepted" : "refused");
        test::SmtpServer smtp(c.mode);
        ASSERT_TRUE(smtp.Running());
        UseServer(smtp);
        Write(folder / "VLXDeviceInterface_1.crash", "report one\n");
        const std::size_t alertsBefore = ui.AlertsShown().size();
        ui.ScriptAlertAnswer(kAlertFirstButton);
        // Sending is returned at once, and the report is kept until the completion runs on the UI
        // loop after the server answers.
        EXPECT_EQ(DoCrashReports(folder), CrashPromptResult::Sending);
        EXPECT_TRUE(fs::exists(folder / "VLXDeviceInterface_1.crash")) << "not before the server's answer";
        ASSERT_TRUE(MailSend::WaitForSends(std::chrono::seconds(30)));
        ui.RunFor(std::chrono::milliseconds(100));
        EXPECT_EQ(fs::exists(folder / "VLXDeviceInterface_1.crash"), !c.accepted);
        const std::vector<AlertRequest> alerts = ui.AlertsShown();
        ASSERT_EQ(alerts.size(), alertsBefore + (c.accepted ? 1u : 2u));  // the question, and a refusal
        if (!c.accepted) {
            EXPECT_EQ(alerts.back().title, "Network Error");
        }
        EXPECT_EQ(smtp.Messages().size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            // SMTP carries the message with CRLF line ends, so the expected part is converted
            // before the search.
            EXPECT_NE(smtp.Messages()[0].find(WithCrlfLineEnds(Part(1, "report one\n"))), std::string::npos);
        }
    }

    // The completion tells the caller how it ended.
    test::SmtpServer refusing(test::SmtpServer::Mode::RefuseMessage);
    UseServer(refusing);
    std::vector<bool> finished;
    // After the accepted pass the folder is empty, so NothingToSend is returned. With a report
    // present and a refusing server, the completion is later called with false and the report is
    // kept.
    EXPECT_EQ(CrashReporter::EmailCrashReports(CrashReportListing(folder), folder,
                                               [&](bool sent) { finished.push_back(sent); }),
              CrashMailResult::NothingToSend);
    Write(folder / "VLXDeviceInterface_2.crash", "report two\n");
    EXPECT_EQ(CrashReporter::EmailCrashReports(CrashReportListing(folder), folder,
                                               [&](bool sent) { finished.push_back(sent); }),
              CrashMailResult::Sending);
    // Pumps the UI loop for up to 30 seconds until the completion has run.
    ASSERT_TRUE(ui.RunUntil([&] { return !finished.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_TRUE(fs::exists(folder / "VLXDeviceInterface_2.crash"));
}

// A symbolic link in the folder is not read through, wherever it leads: only
// the regular files of the folder itself go into the mail.
TEST_F(CrashReports, LinksAreNotReadThrough) {
    const fs::path secret = Write(fs::path(root) / "secret.txt", "the user's private text\n");
    Write(folder / "inside.txt", "an inside file\n");
    // Links to a file outside the folder and to a file inside it both get empty parts; only the
    // regular file is read, and the outside file survives.
    fs::create_symlink(secret, folder / "VLXDeviceInterface_1.crash");
    fs::create_symlink("inside.txt", folder / "VLXDeviceInterface_2.crash");
    Write(folder / "VLXDeviceInterface_3.crash", "three\n");
    EXPECT_EQ(CrashReporter::EmailCrashReports(CrashReportListing(folder), folder), CrashMailResult::Sent);
    const Mail mail = DecodeMailto(ui.URLsOpened().at(0));
    EXPECT_EQ(mail.body, Part(1, "") + Part(2, "") + Part(3, "three\n"));
    EXPECT_TRUE(fs::exists(secret));

    // Named through a linked alias of the folder, a report is still read
    // from the folder itself.
    fs::create_directory_symlink(folder, fs::path(root) / "alias");
    Write(folder / "VLXDeviceInterface_4.crash", "four\n");
    // The listing names the report through an alias of the folder, yet its content is still read
    // and mailed.
    const std::string listing = (fs::path(root) / "alias" / "VLXDeviceInterface_4.crash").string() + "\n";
    EXPECT_EQ(CrashReporter::EmailCrashReports(listing, folder), CrashMailResult::Sent);
    EXPECT_EQ(DecodeMailto(ui.URLsOpened().at(1)).body, Part(1, "four\n"));
}

}  // namespace
}  // namespace vlx
