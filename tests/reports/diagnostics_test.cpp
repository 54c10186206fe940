// The device diagnostics window's logic on a session connected to the
// simulator on a pseudo-terminal: the memory usage as shown, the download
// and its hand-over to a file or the mail program, the erase that follows,
// and what goes out on the wire.
#include "device/SessionFixture.h"
#include "reports/DiagnosticsController.h"
#include "reports/MailMessage.h"
#include "reports/MailSend.h"
#include "support/HttpsServer.h"
#include "support/SmtpServer.h"

#include <cstdio>
#include <fstream>

namespace vlx::test {
namespace {

using Outcome = DiagnosticsController::Outcome;

// The reply carries free and total bytes as "m:free,total", and the percent shown is the used
// share rounded up. For "m:1,3", 2 of 3 used is 66.7%, shown as "67%". For "m:15000,16384", 1384
// of 16384 used is 8.4%, shown as "9%". Other fields such as "r:" and "t:", and a trailing CRLF,
// do not change the result.
TEST(DiagnosticsUsageReply, ShownAsThePercentUsedRoundedUp) {
    struct Case {
        const char* reply;
        const char* shown;
        bool holdsReports;
    };
    // "m:999,1000" shows how the rounding works: 1 byte used of 1000 is 0.1%, which is still shown
    // as "1%" and still counts as holding reports. Only a memory with no bytes used reads as
    // empty.
    for (const Case& c :
         {Case{"r:0 m:1000,1000", "0%", false}, Case{"m:999,1000", "1%", true}, Case{"r:3 m:1,3 t:flash", "67%", true},
          Case{"m:0,16384", "100%", true}, Case{"m:15000,16384\r\n", "9%", true}}) {
        SCOPED_TRACE(c.reply);
        const auto usage = ParseDiagnosticsUsage(c.reply);
        ASSERT_TRUE(usage.has_value());
        EXPECT_EQ(DiagnosticsUsageText(usage), c.shown);
        EXPECT_EQ(usage->HoldsReports(), c.holdsReports);
    }
    // No "m:", not exactly two numbers, or a memory of no size.
    for (const char* reply : {"", "?", "ERR1", "r:3 free:10,100", "m:10", "m:1,2,3", "m:0,0", "m:5,0 m:1,2"}) {
        SCOPED_TRACE(reply);
        EXPECT_FALSE(ParseDiagnosticsUsage(reply).has_value());
        // With no parsed usage, the text is the fixed "unable to read" line rather than a percent.
        EXPECT_EQ(DiagnosticsUsageText(ParseDiagnosticsUsage(reply)), "(unable to read memory usage)");
    }
}

// Connects a session to the simulator through SessionFixture and opens a DiagnosticsController on
// it. The fixture tracks every temporary file a test asks for so that TearDown can delete them.
class Diagnostics : public SessionFixture {
protected:
    void TearDown() override {
        // The controller is destroyed before the fixture's TearDown ends the session it was given.
        diagnostics.reset();
        SessionFixture::TearDown();
        for (const std::string& path : m_files) std::remove(path.c_str());
    }

    // A session with the simulator's transcript, then the window opened as
    // the menu command does, with its first usage read.
    void OpenWindow(std::vector<std::string> simArguments, bool lens = false) {
        // Without a lens, the simulator is told to present none.
        if (!lens) simArguments.insert(simArguments.end(), {"--lens", "none"});
        // Every run records its wire traffic in the one transcript file, which Wire and ReportSent
        // read back.
        simArguments.insert(simArguments.end(), {"--transcript", Transcript()});
        ASSERT_NO_FATAL_FAILURE(ConnectToLens(simArguments, lens));
        diagnostics = std::make_unique<DiagnosticsController>(model, *session);
        // The finish code is kept so tests can check what Close reports. A normal close gives 1.
        diagnostics->Open([this](int code) { finishedCode = code; });
        // Open starts the first usage read without waiting for it, so the test pumps the loop
        // until the controller is no longer busy.
        ASSERT_TRUE(Idle());
    }
    bool Idle() {
        // Pumps the main loop until the controller is idle. It returns false if that has not
        // happened within 10 s.
        return RunUntil([&] { return !diagnostics->Busy(); }, 10s);
    }
    const std::string& Transcript() {
        // The path is created once per test. Through Temp, any stale file at that path is removed
        // and the path is registered for deletion.
        if (m_transcript.empty()) m_transcript = Temp("diag-transcript.txt");
        return m_transcript;
    }
    std::string Temp(const std::string& name) {
        const std::string path = vlxsim::test::TempPath(name);
        std::remove(path.c_str());
        m_files.push_back(path);
        return path;
    }
    // The transcript writes control characters as backslash escapes, so tests search for the two
    // characters "\r" and not for a carriage return.
    std::string Wire() { return ReceivedBySim(Transcript()); }
    // The report text the simulator sent, from "report:" on (without it) to
    // the end of its line, as the transcript records it.
    std::string ReportSent() {
        const std::string text = vlxsim::test::ReadFile(Transcript());
        const auto start = text.find(">> report:");
        if (start == std::string::npos) return {};
        // 10 is the length of ">> report:", so the text starts just after the colon.
        const auto from = start + 10;
        // If no escaped CRLF follows, find gives npos, and the subtraction makes substr run to the
        // end of the transcript.
        return text.substr(from, text.find("\\r\\n", from) - from);
    }
    int AlertCount(const std::string& title) const {
        int count = 0;
        // Each matching title adds 1, because the bool converts to 0 or 1.
        for (const AlertRequest& alert : ui.AlertsShown()) count += alert.title == title;
        return count;
    }
    bool ProgressHidden() const {
        // Hidden means that both widgets are invisible and that the bar has also been reset to 0,
        // so a later download starts from an empty bar.
        return !model.downloadProgress.visible && !model.downloadLabel.visible && model.downloadProgress.value == 0;
    }

    DiagnosticsWindowModel model;
    std::unique_ptr<DiagnosticsController> diagnostics;
    int finishedCode = 0;
    std::vector<std::string> m_files;
    std::string m_transcript;
};

TEST_F(Diagnostics, MemoryUsageAsShownAndEmptyMemoryRefusesBothButtons) {
    const std::string oneByte = Temp("diag-one-byte");
    // The simulator serves this one-byte file as its stored diagnostics. In a 1000-byte memory,
    // that is 1 byte used, shown as "1%" with level 1.
    std::ofstream(oneByte, std::ios::binary) << "x";
    struct Case {
        std::vector<std::string> sim;
        const char* shown;
        double level;
        bool available;
    };
    for (const Case& c : {Case{{"--diag-memory", "1000"}, "0%", 0, false},
                          Case{{"--diag-memory", "1000", "--diag-file", oneByte}, "1%", 1, true},
                          Case{{"--no-diag"}, "(unable to read memory usage)", 0, false}}) {
        SCOPED_TRACE(c.shown);
        model = DiagnosticsWindowModel();  // a new window each time
        ASSERT_NO_FATAL_FAILURE(OpenWindow(c.sim));
        EXPECT_EQ(model.memoryPercent.text, c.shown);
        EXPECT_EQ(model.memoryLevel.value, c.level);
        EXPECT_EQ(diagnostics->DiagnosticsAvailable(), c.available);
        EXPECT_TRUE(ProgressHidden());
        if (!c.available) {
            // Both the mail and save buttons give the same "empty" alert, so the count must rise
            // by exactly 2.
            const int before = AlertCount("Diagnostics Memory Empty");
            diagnostics->EmailReport();
            diagnostics->SaveReport();
            EXPECT_EQ(AlertCount("Diagnostics Memory Empty"), before + 2);
            EXPECT_EQ(ui.AlertsShown().back().text, "There are currently no diagnostics reports in the device.");
            EXPECT_FALSE(diagnostics->Busy());
            EXPECT_TRUE(ProgressHidden());
            // Waits 300 ms so that any late command would reach the transcript. Searching for
            // "diag\r" also matches "ediag\r", so this checks for both a download and an erase.
            RunUntil([] { return false; }, 300ms);
            EXPECT_EQ(Wire().find("diag\\r"), std::string::npos) << "nothing downloaded or erased: " << Wire();
        }
        // Close succeeds when idle and reports 1 through the callback given to Open.
        EXPECT_TRUE(diagnostics->Close());
        EXPECT_EQ(finishedCode, 1);
        // Each case gets its own controller, session and simulator. The shared transcript file is
        // deleted so that the next case's Wire shows only its own traffic.
        diagnostics.reset();
        session.reset();
        sim.reset();
        std::remove(Transcript().c_str());
    }
}

TEST_F(Diagnostics, SaveWritesTheReportAsReceivedThenErasesTheMemory) {
    // With a lens, whose status polls stop while the window is open.
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--diag-reports", "4"}, true));
    // The session's lens status polling is switched off for as long as the window is open.
    EXPECT_FALSE(session->lensPollEnabled());
    ASSERT_TRUE(diagnostics->DiagnosticsAvailable());
    EXPECT_NE(model.memoryPercent.text, "0%");
    const std::string path = Temp("diag-saved.ediag");
    // Supplies the path that the save chooser will return once the download has finished.
    ui.ScriptFileChoice(path);
    diagnostics->SaveReport();
    // SaveReport returns at once. The download runs while the test pumps the loop.
    EXPECT_TRUE(diagnostics->Busy());
    EXPECT_TRUE(model.downloadProgress.visible && model.downloadLabel.visible) << "progress shows while downloading";
    EXPECT_FALSE(model.saveButton.enabled || model.emailButton.enabled);
    // While busy, only the Close button stays enabled, labelled "Cancel".
    EXPECT_TRUE(model.closeButton.enabled && model.closeButton.text == "Cancel") << "Close cancels the download";
    ASSERT_TRUE(Idle());
    EXPECT_EQ(model.closeButton.text, "Close");

    EXPECT_EQ(diagnostics->LastOutcome(), Outcome::Saved);
    ASSERT_EQ(ui.SaveChoosersShown().size(), 1u);
    // The name proposed in the chooser ends in ".ediag".
    EXPECT_EQ(ui.SaveChoosersShown()[0].proposedName.substr(ui.SaveChoosersShown()[0].proposedName.size() - 6),
              ".ediag");
    const std::string sent = ReportSent();
    // More than 16 characters ensures that a real report was sent and not an empty line.
    ASSERT_GT(sent.size(), 16u);
    EXPECT_EQ(vlxsim::test::ReadFile(path), sent) << "the file holds the report text exactly as received";
    // Erased, and the usage read again.
    EXPECT_EQ(model.memoryPercent.text, "0%");
    EXPECT_FALSE(diagnostics->DiagnosticsAvailable());
    ASSERT_TRUE(diagnostics->Usage().has_value());
    // Free bytes equal to total bytes is what the second usage read gives after the erase.
    EXPECT_EQ(diagnostics->Usage()->freeBytes, diagnostics->Usage()->totalBytes);
    EXPECT_TRUE(ProgressHidden());
    EXPECT_TRUE(model.saveButton.enabled && model.closeButton.enabled);
    // Exactly these commands, in this order, on the wire: the usage, the
    // download, the erase and the usage again. Polling has stopped, so
    // nothing comes between.
    const std::string wire = Wire();
    const auto usage = wire.find("\\rdtype\\r");
    ASSERT_NE(usage, std::string::npos) << wire;
    // find takes the first usage read, so the remaining text must match exactly. Any command
    // between the opening read and the final read would break the match.
    EXPECT_EQ(wire.substr(usage), "\\rdtype\\rdiag\\r\\rediag\\r\\rdtype\\r");

    EXPECT_TRUE(diagnostics->Close());
    EXPECT_EQ(finishedCode, 1);
    // Closing the window turns the lens poll back on.
    EXPECT_TRUE(session->lensPollEnabled()) << "polling resumes after the window";
}

TEST_F(Diagnostics, CancellingTheSaveChooserErasesNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--diag-reports", "2"}));
    const std::string shown = model.memoryPercent.text;
    diagnostics->SaveReport();  // no file scripted: the chooser is cancelled
    ASSERT_TRUE(Idle());
    EXPECT_EQ(diagnostics->LastOutcome(), Outcome::SaveCancelled);
    // The chooser is offered only after a complete download; the failing download tests see none.
    // Here the report arrived and was dropped when the chooser was cancelled.
    EXPECT_EQ(ui.SaveChoosersShown().size(), 1u);
    EXPECT_TRUE(ProgressHidden());
    EXPECT_EQ(model.memoryPercent.text, shown);
    EXPECT_TRUE(diagnostics->DiagnosticsAvailable());
    RunUntil([] { return false; }, 300ms);
    // Without a saved file there is no erase command.
    EXPECT_EQ(Wire().find("ediag"), std::string::npos);
}

TEST_F(Diagnostics, MailHandsTheReportToTheMailProgramThenErases) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--diag-reports", "1"}));
    // A mail program that cannot be started: the report stays in the device.
    ui.SetURLOpener([](const std::string&) { return false; });
    diagnostics->EmailReport();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(diagnostics->LastOutcome(), Outcome::MailFailed);
    // The refused mail program gives the window's "Email Error" alert, and the memory is left
    // untouched.
    EXPECT_EQ(AlertCount("Email Error"), 1);
    EXPECT_TRUE(diagnostics->DiagnosticsAvailable());
    EXPECT_TRUE(ProgressHidden());

    ui.SetURLOpener([](const std::string&) { return true; });
    diagnostics->EmailReport();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(diagnostics->LastOutcome(), Outcome::Mailed);
    // Both attempts are recorded, the refused one included, so the successful one is the last
    // entry.
    ASSERT_EQ(ui.URLsOpened().size(), 2u);
    // The body of the mailto address is the report text exactly as the simulator sent it.
    EXPECT_EQ(ui.URLsOpened().back(),
              MailtoURL("support@vlx-device-interface.example", "Device Diagnostics Report", ReportSent()));
    EXPECT_EQ(AlertCount("Email Successfully created"), 1);
    EXPECT_EQ(model.memoryPercent.text, "0%");
    EXPECT_FALSE(diagnostics->DiagnosticsAvailable());
    // The erase follows only the successful hand-over.
    EXPECT_NE(Wire().find("\\rediag\\r"), std::string::npos);
}

// Sent directly: the mail server gets the report as the device sent it.
TEST_F(Diagnostics, MailSentDirectlyReachesTheServer) {
    std::string why;
    // Skipped where the local SMTP test server cannot run.
    if (!SmtpServer::Available(&why)) GTEST_SKIP() << why;
    SmtpServer server;
    ASSERT_TRUE(server.Running());
    // This setting switches mail from the mail program to direct SMTP. The CA file lets the client
    // trust the test server's certificate.
    settings.Set(keys::kEmailMethodBruteForce, true);
    settings.Set(keys::kUserEmail, std::string("ann@example.org"));
    settings.Set(keys::kMailServer, "localhost:" + std::to_string(server.Port()));
    settings.Set(keys::kMailCAFile, Certificates().caFile);
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--diag-reports", "2"}));
    diagnostics->EmailReport();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(diagnostics->LastOutcome(), Outcome::Mailed);
    // Direct sending gives "Email Successful", while the mail-program path gives "Email
    // Successfully created".
    EXPECT_EQ(AlertCount("Email Successful"), 1);
    // Sending runs off the main thread. Once it has finished, pending work is processed so that
    // any network alert it queued would appear before the check.
    ASSERT_TRUE(MailSend::WaitForSends(30s));
    ui.ProcessPending();
    EXPECT_EQ(AlertCount("Network Error"), 0);
    ASSERT_EQ(server.Messages().size(), 1u);
    const std::string message = server.Messages()[0];
    EXPECT_NE(message.find("Subject: Device Diagnostics Report\r\n"), std::string::npos) << message;
    // The report sits after the blank line that ends the headers and is closed by CRLF.
    EXPECT_NE(message.find("\r\n\r\n" + ReportSent() + "\r\n"), std::string::npos) << message;
    EXPECT_TRUE(ui.URLsOpened().empty());
    EXPECT_EQ(model.memoryPercent.text, "0%");
}

// A mail server that refuses the report: no "Email Successful", no erase;
// the alert says it was not sent and the reports stay in the device. The
// window works (no second send, no close) until the server has answered.
TEST_F(Diagnostics, AMailTheServerRefusesKeepsTheMemory) {
    std::string why;
    if (!SmtpServer::Available(&why)) GTEST_SKIP() << why;
    // This server refuses the message itself, and its refusal carries code 554.
    SmtpServer server(SmtpServer::Mode::RefuseMessage);
    ASSERT_TRUE(server.Running());
    settings.Set(keys::kEmailMethodBruteForce, true);
    settings.Set(keys::kUserEmail, std::string("ann@example.org"));
    settings.Set(keys::kMailServer, "localhost:" + std::to_string(server.Port()));
    settings.Set(keys::kMailCAFile, Certificates().caFile);
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--diag-reports", "2"}));
    const std::string shown = model.memoryPercent.text;
    ASSERT_NE(shown, "0%");
    diagnostics->EmailReport();
    // WaitForSends(0ms) is false while a send is still running. The wait therefore ends once the
    // send is under way, or once the error has already been shown. The busy checks apply only in
    // the first case.
    ASSERT_TRUE(RunUntil([&] { return MailSend::WaitForSends(0ms) == false || AlertCount("Email Error") > 0; }, 10s));
    if (AlertCount("Email Error") == 0) {
        EXPECT_TRUE(diagnostics->Busy()) << "working while the server is asked";
        EXPECT_FALSE(model.emailButton.enabled);
        // Close is refused while the server has not yet answered.
        EXPECT_FALSE(diagnostics->Close());
    }
    ASSERT_TRUE(Idle());
    EXPECT_EQ(diagnostics->LastOutcome(), Outcome::MailFailed);
    EXPECT_EQ(AlertCount("Email Successful"), 0);
    ASSERT_EQ(AlertCount("Email Error"), 1);
    EXPECT_NE(ui.AlertsShown().back().text.find("554"), std::string::npos) << ui.AlertsShown().back().text;
    EXPECT_NE(ui.AlertsShown().back().text.find("still in the device"), std::string::npos);
    EXPECT_EQ(AlertCount("Network Error"), 0) << "one alert, the window's own";
    RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(model.memoryPercent.text, shown);
    EXPECT_TRUE(diagnostics->DiagnosticsAvailable());
    // A refused mail leaves the erase unsent.
    EXPECT_EQ(Wire().find("ediag"), std::string::npos) << Wire();
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_TRUE(model.emailButton.enabled);
    EXPECT_TRUE(diagnostics->Close());
}

TEST_F(Diagnostics, ADownloadThatStopsEndsWithTheTimeoutAlert) {
    // The unit stops after a part of its report.
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--diag-reports", "3", "--diag-stall", "100"}));
    // With 400 ms of silence allowed, the stalled unit ends the download quickly.
    diagnostics->SetInactivityMs(400);
    diagnostics->SaveReport();
    // The bar advances on the partial bytes before the timeout ends the download.
    ASSERT_TRUE(RunUntil([&] { return model.downloadProgress.value > 0; }, 5s)) << "progress from the bytes that came";
    ASSERT_TRUE(Idle());
    EXPECT_EQ(diagnostics->LastOutcome(), Outcome::DownloadFailed);
    ASSERT_EQ(AlertCount("Download Error"), 1);
    EXPECT_EQ(ui.AlertsShown().back().text, "Timeout while trying to download data.");
    EXPECT_TRUE(ProgressHidden());
    // No save chooser appears for a download that did not complete.
    EXPECT_TRUE(ui.SaveChoosersShown().empty());
    EXPECT_TRUE(diagnostics->DiagnosticsAvailable());
    EXPECT_EQ(Wire().find("ediag"), std::string::npos);
    // Back to ordinary replies afterwards.
    diagnostics->ReadMemoryUsage();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(diagnostics->UsageRead());
    EXPECT_TRUE(diagnostics->Close());
}

// The report's CRC-32 does not match its bytes: nothing is saved or
// handed on, and the reports stay in the device.
TEST_F(Diagnostics, ADamagedDownloadIsNeitherKeptNorErased) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow({"--diag-reports", "2", "--diag-bad-crc"}));
    const std::string path = Temp("diag-damaged.ediag");
    // Both kinds go through DownloadReport directly: one saves to a file, the other mails the
    // report.
    for (const int kind : {DiagnosticsController::kFileReport, DiagnosticsController::kEmailReport}) {
        SCOPED_TRACE(kind);
        // The chooser and mail program are scripted to accept, so any hand-over would be recorded
        // and would fail the checks below.
        ui.ScriptFileChoice(path);
        ui.SetURLOpener([](const std::string&) { return true; });
        const int before = AlertCount("Download Error");
        diagnostics->DownloadReport(kind);
        ASSERT_TRUE(Idle());
        EXPECT_EQ(diagnostics->LastOutcome(), Outcome::DownloadDamaged);
        ASSERT_EQ(AlertCount("Download Error"), before + 1);
        EXPECT_NE(ui.AlertsShown().back().text.find("damaged"), std::string::npos) << ui.AlertsShown().back().text;
        EXPECT_TRUE(ui.SaveChoosersShown().empty());
        EXPECT_TRUE(ui.URLsOpened().empty());
        // The scripted path must still not exist.
        EXPECT_FALSE(std::ifstream(path).good()) << "no file written";
        EXPECT_TRUE(ProgressHidden());
        EXPECT_TRUE(diagnostics->DiagnosticsAvailable());
        EXPECT_TRUE(model.closeButton.enabled && model.saveButton.enabled);
    }
    RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(Wire().find("ediag"), std::string::npos) << "nothing erased: " << Wire();
    EXPECT_TRUE(diagnostics->Close());
}

// A unit that sends one character now and then, never quiet for the
// inactivity time: the download ends at its limits, or when the
// window's Close (which reads "Cancel" meanwhile) is pressed.
TEST_F(Diagnostics, ADrippingDownloadEndsAtItsLimitOrOnCancel) {
    struct Case {
        const char* name;
        bool cancel;
        Outcome outcome;
    };
    for (const Case& c : {Case{"Cancelled", true, Outcome::DownloadCancelled},
                          Case{"TooSlowForTheLine", false, Outcome::DownloadFailed}}) {
        SCOPED_TRACE(c.name);
        model = DiagnosticsWindowModel();
        ASSERT_NO_FATAL_FAILURE(OpenWindow({"--diag-reports", "3", "--diag-drip", "50"}));
        // A 5 s inactivity time is never reached by the dripping unit. Only the download limit or
        // a cancel can end this download.
        diagnostics->SetInactivityMs(5000);
        // In the failing case, the 3000 ms limit ends the download well within Idle's 10 s.
        if (!c.cancel) diagnostics->SetDownloadFloorMs(3000);
        ui.ScriptFileChoice(Temp("diag-drip.ediag"));
        const int alerts = AlertCount("Download Error");
        diagnostics->SaveReport();
        ASSERT_TRUE(RunUntil([&] { return model.downloadProgress.value > 0; }, 5s));
        EXPECT_TRUE(diagnostics->Downloading());
        EXPECT_EQ(model.closeButton.text, "Cancel");
        EXPECT_TRUE(model.closeButton.enabled);
        if (c.cancel) {
            // Pressing Close while downloading cancels the download and returns false. The window
            // itself stays open.
            EXPECT_FALSE(diagnostics->Close()) << "the window stays; the download ends";
        }
        ASSERT_TRUE(Idle()) << "still downloading a report that drips";
        EXPECT_EQ(diagnostics->LastOutcome(), c.outcome);
        // A cancel ends quietly, while hitting the limit adds one "Download Error".
        EXPECT_EQ(AlertCount("Download Error"), alerts + (c.cancel ? 0 : 1));
        EXPECT_EQ(model.closeButton.text, "Close");
        EXPECT_TRUE(ProgressHidden());
        EXPECT_TRUE(ui.SaveChoosersShown().empty());
        EXPECT_EQ(Wire().find("ediag"), std::string::npos);
        EXPECT_TRUE(diagnostics->Close());
        EXPECT_EQ(finishedCode, 1);
        diagnostics.reset();
        session.reset();
        sim.reset();
        std::remove(Transcript().c_str());
    }
}

}  // namespace
}  // namespace vlx::test
