// User reports: subjects, the body line by line, the composer's rules for
// the lens-data box and the boxes, the review text, and sending through the
// user's mail program; with the lens data gathered from the simulator.
#include "device/SessionFixture.h"
#include "reports/LensReport.h"
#include "reports/MailMessage.h"
#include "reports/MailSend.h"
#include "support/HttpsServer.h"
#include "support/SmtpServer.h"
#include "reports/ReportComposer.h"
#include "reports/UserReport.h"
#include "util/TextHelpers.h"

namespace vlx::test {
namespace {

// Each case sets the type, lens name and lens problem and gives the exact subject. A bug report
// ignores the lens fields. A lens report joins name and problem with "- " and no space before it,
// and with neither set it keeps a trailing space.
TEST(UserReport, Subjects) {
    struct Case {
        ReportType type;
        std::string lens, problem, subject;
    };
    for (const Case& c : std::vector<Case>{
             {ReportType::Bug, "EF50mm", "x", "Mac App - Bug Report"},
             {ReportType::Feature, "", "", "Mac App - Feature Request"},
             {ReportType::Lens, "", "", "Mac App - Lens Report "},
             {ReportType::Lens, "EF50mm f/1.4 USM", "", "Mac App - Lens Report - EF50mm f/1.4 USM"},
             {ReportType::Lens, "", "General Comment", "Mac App - Lens Report - General Comment"},
             {ReportType::Lens, "EF50mm", "General Comment", "Mac App - Lens Report - EF50mm- General Comment"},
             {ReportType::General, "", "", "Mac App - General Issue"},
             {ReportType::TovaroBug, "", "", "Tovaro Bug Report"},
             // Typed text stays on the subject's line.
             {ReportType::Lens, "EF50\r\nBcc: x@example.org", "a\n\nb",
              "Mac App - Lens Report - EF50 Bcc: x@example.org- a b"},
         }) {
        UserReport report;
        report.type = c.type;
        report.lensName = c.lens;
        report.lensProblem = c.problem;
        EXPECT_EQ(ReportSubject(report), c.subject);
    }
    EXPECT_EQ(ReportTypeFromNumber(4), ReportType::TovaroBug);
    // 4 maps to TovaroBug; 5 and negative numbers fall back to General.
    EXPECT_EQ(ReportTypeFromNumber(5), ReportType::General);
    EXPECT_EQ(ReportTypeFromNumber(-1), ReportType::General);
}

TEST(UserReport, BodyLineByLine) {
    const DeviceIdentity device{"Vorlix Lens Library v2.05", "5.1", "55", "VL5-20417"};
    UserReport report;
    // The placeholder comment counts as no comment and is written as "(None Specified)".
    report.comment = kCommentPlaceholder;
    // The lens-data argument does not appear in this bug report.
    EXPECT_EQ(ReportBody(report, "3.1.0", "OS : Debian\n", device, "ignored"),
              "User Generated Report from VLX Device Interface Mac Application\n\n"
              "Application Version : 3.1.0\n"
              "Report Type         : Bug Report\n\n"
              "System Info:\nOS : Debian\n"
              "\n\nDevice Info:\n"
              "Library/Status      : Vorlix Lens Library v2.05\n"
              "HW Rev              : 5.1\n"
              "Bootloader Rev      : 55\n"
              "Serial Number       : VL5-20417\n"
              "\nUser Comments:\n\n(None Specified)");

    report.type = ReportType::Lens;
    report.withLensData = true;
    report.comment = "It drifts.";
    // With an empty device identity, every identity label is still written with nothing after it.
    const std::string body = ReportBody(report, "3.1.0", "", {}, "ABCD");
    EXPECT_NE(body.find("Report Type         : Lens Report\n\n"), std::string::npos);
    EXPECT_NE(body.find("Library/Status      : \nHW Rev              : \n"), std::string::npos)
        << "identity lines stay without a device";
    // A lens report with lens data adds the name and summary lines after the identity, with an
    // empty problem written as "(None Specified)". The lens data comes after three line ends
    // following the comments.
    EXPECT_TRUE(
        body.ends_with("\nLens Name           : \n"
                       "Lens Summary        : (None Specified)\n"
                       "\nUser Comments:\n\nIt drifts."
                       "\n\n\nLens Data:\n\nABCD"))
        << body;
}

// Composer without a session; completion counts how often the composer finishes, so tests can
// check it closes exactly once.
class Composer : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        composer = std::make_unique<ReportComposer>(nullptr);
        composer->completion = [this] { ++completions; };
    }
    void TearDown() override {
        // The composer is destroyed before the session fixture it may use is torn down.
        composer.reset();
        SessionFixture::TearDown();
    }
    // The composer drops the text after "::" and skips empty entries, as the expected lensNames
    // shows.
    const std::vector<std::string> lensList = {"EF50mm f/1.4 USM::z:50,50 a:1.4", "", "EF24-70mm f/2.8L II USM"};
    std::unique_ptr<ReportComposer> composer;
    int completions = 0;
};

TEST_F(Composer, OpensForTheTypeWithTheLensChosenOrTyped) {
    composer->initWindow(2, "EF50mm f/1.4 USM", lensList);
    const ReportComposerModel& m = composer->Model();
    EXPECT_EQ(m.typeTitles, ReportTypeTitles());
    EXPECT_EQ(m.lensNames, (std::vector<std::string>{"EF50mm f/1.4 USM", "EF24-70mm f/2.8L II USM"}));
    EXPECT_EQ(m.lensNameIndex, 0);
    // Ten lens problems are offered, and none is selected at first.
    EXPECT_EQ(m.lensProblems.size(), 10u);
    EXPECT_EQ(m.lensProblemIndex, -1);
    EXPECT_EQ(m.comment, "Type your comments here...");
    EXPECT_TRUE(m.commentSelected);
    EXPECT_EQ(m.reportType, 2);
    EXPECT_TRUE(m.sendLensInfo);
    EXPECT_FALSE(m.sendLensInfoEnabled) << "a lens report always carries the lens data";
    EXPECT_FALSE(m.reviewVisible);
    EXPECT_EQ(m.okToolTip.rfind("Create an email message", 0), 0u);

    ReportComposer other(nullptr);
    // The brute-force mail method shows the review button, changes the OK tooltip and, as later
    // tests show, sends through the mail server setting.
    settings.Set(keys::kEmailMethodBruteForce, true);
    other.initWindow(9, "Sigma 35mm", lensList);
    // Type 9 has no type, so it is shown as type 3.
    EXPECT_EQ(other.Model().reportType, 3) << "unknown numbers are a general issue";
    EXPECT_EQ(other.Model().lensNameIndex, -1);
    EXPECT_EQ(other.GetLensName(), "Sigma 35mm") << "typed text when not in the list";
    EXPECT_TRUE(other.Model().reviewVisible);
    EXPECT_EQ(other.Model().okToolTip.rfind("Press to email this report", 0), 0u);
}

TEST_F(Composer, LensDataBoxFollowsTheTypeAndTheUsersLastChoice) {
    composer->initWindow(0, "", lensList);
    const ReportComposerModel& m = composer->Model();
    EXPECT_FALSE(m.sendLensInfo) << "never touched: unticked";
    EXPECT_TRUE(m.sendLensInfoEnabled);
    composer->SendLensInfo(true);
    composer->SendLensInfo(false);
    // A lens report forces the box on and disables it. Going back to type 0 restores the user's
    // last choice, false, not the forced value.
    composer->ReportReason(2);
    EXPECT_TRUE(m.sendLensInfo);
    EXPECT_FALSE(m.sendLensInfoEnabled);
    composer->ReportReason(0);
    EXPECT_FALSE(m.sendLensInfo) << "back to the user's last state";
    EXPECT_TRUE(m.sendLensInfoEnabled);

    // Choosing a lens or a problem ticks it, and that is remembered.
    composer->LensIssueSelected(3);
    EXPECT_TRUE(m.sendLensInfo);
    EXPECT_EQ(composer->GetLensProblem(), "Neither Focus Nor Aperture Can Be Controlled");
    composer->ReportReason(1);
    EXPECT_TRUE(m.sendLensInfo);
    composer->LensIssueTyped("Squeaks");
    EXPECT_EQ(composer->GetLensProblem(), "Squeaks");
    composer->LensNameSelected(1);
    EXPECT_EQ(composer->GetLensName(), "EF24-70mm f/2.8L II USM");
}

TEST_F(Composer, OkHandsTheMailToTheMailProgramAndCloses) {
    composer->initWindow(0, "", lensList);
    // The default method opens one mailto URL with subject and body percent-encoded (space as %20,
    // line feed as %0A), then completes.
    composer->OKButton();
    ASSERT_EQ(ui.URLsOpened().size(), 1u);
    const std::string url = ui.URLsOpened()[0];
    EXPECT_EQ(url.rfind("mailto:support@vlx-device-interface.example?SUBJECT=Mac%20App%20-%20Bug%20Report&BODY=", 0),
              0u)
        << url;
    EXPECT_NE(url.find("User%20Comments:%0A%0A(None%20Specified)"), std::string::npos) << url;
    EXPECT_EQ(completions, 1);
    // Cancel after the composer has finished does not run completion again.
    composer->CancelButton();
    EXPECT_EQ(completions, 1) << "the completion runs once";
}

// A send that fails leaves the composer open with what was typed, whether it
// fails at once (no mail program, no sender address) or at the mail server;
// it closes once the mail program has the report or the server accepted it.
TEST_F(Composer, AFailedSendKeepsTheWindowAndItsText) {
    composer->initWindow(0, "EF50mm f/1.4 USM", lensList);  // no lens data: the body is made at once
    composer->CommentChanged("Focus hunts at 50mm.");
    const ReportComposerModel& m = composer->Model();

    // An opener that returns false makes the mailto send fail: an Error alert, no completion, and
    // sending back to false.
    ui.SetURLOpener([](const std::string&) { return false; });
    composer->OKButton();
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(AlertShown("Error"));
    EXPECT_FALSE(m.sending);

    settings.Set(keys::kEmailMethodBruteForce, true);
    // Brute-force sending without the user's address fails at once and keeps the comment and lens
    // name.
    settings.Set(keys::kUserEmail, std::string());
    composer->OKButton();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(m.comment, "Focus hunts at 50mm.");
    EXPECT_EQ(composer->GetLensName(), "EF50mm f/1.4 USM");

    std::string why;
    if (!SmtpServer::Available(&why)) GTEST_SKIP() << why;
    settings.Set(keys::kUserEmail, std::string("ann@example.org"));
    settings.Set(keys::kMailCAFile, Certificates().caFile);
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        SmtpServer server(accepted ? SmtpServer::Mode::Normal : SmtpServer::Mode::RefuseMessage);
        ASSERT_TRUE(server.Running());
        settings.Set(keys::kMailServer, "localhost:" + std::to_string(server.Port()));
        composer->OKButton();
        // The SMTP send runs in the background, so sending stays true after OKButton returns.
        // Cancel and a second OK during the send neither close the composer nor send again.
        EXPECT_TRUE(m.sending) << "working until the server has answered";
        composer->CancelButton();
        composer->OKButton();  // no second send
        EXPECT_EQ(completions, 0);
        // Completions and messages are counted only after the composer stops sending and
        // MailSend's sends have ended.
        ASSERT_TRUE(RunUntil([&] { return !m.sending; }, 30s));
        ASSERT_TRUE(MailSend::WaitForSends(5s));
        EXPECT_EQ(completions, accepted ? 1 : 0);
        EXPECT_EQ(server.Messages().size(), accepted ? 1u : 0u);
        if (!accepted) {
            EXPECT_TRUE(AlertShown("Network Error"));
            EXPECT_EQ(m.comment, "Focus hunts at 50mm.");
        } else {
            EXPECT_NE(server.Messages()[0].find("Focus hunts at 50mm."), std::string::npos);
        }
    }
}

TEST_F(Composer, ReviewShowsTheBodyThatWouldBeSent) {
    composer->initWindow(3, "", lensList);
    composer->CommentChanged("Line one\nLine two");
    // Review builds the same body the send would use. The URL must hold the percent-encoded first
    // 40 characters of the review text.
    composer->ReviewButton();
    const ReportComposerModel& m = composer->Model();
    ASSERT_TRUE(m.reviewOpen);
    EXPECT_EQ(m.reviewText.rfind("User Generated Report from VLX Device Interface Mac Application\n\n", 0), 0u);
    EXPECT_TRUE(m.reviewText.ends_with("\nUser Comments:\n\nLine one\nLine two")) << m.reviewText;
    composer->ReviewCloseButton();
    EXPECT_FALSE(m.reviewOpen);
    EXPECT_TRUE(ui.URLsOpened().empty());
    composer->ReviewButton();
    composer->ReviewSendButton();
    EXPECT_FALSE(m.reviewOpen);
    ASSERT_EQ(ui.URLsOpened().size(), 1u);
    EXPECT_NE(ui.URLsOpened()[0].find(PercentEncodeQuery(m.reviewText.substr(0, 40))), std::string::npos);
    EXPECT_EQ(completions, 1);
}

TEST_F(Composer, LensReportCarriesTheLensDataOfTheConnectedUnit) {
    // Starts the simulator as a legacy unit with serial 31337; that serial is needed later to
    // decipher the lens data.
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--unit", "legacy", "--serial", "31337"}));
    ReportComposer withDevice(session.get());
    withDevice.initWindow(2, session->GetSelectedLensName(), lensList);
    withDevice.ReviewButton();
    EXPECT_TRUE(withDevice.Model().working) << "the lens data is gathered on a worker";
    ASSERT_TRUE(RunUntil([&] { return withDevice.Model().reviewOpen; }, 30s));
    EXPECT_FALSE(withDevice.Model().working);
    const std::string& body = withDevice.Model().reviewText;
    EXPECT_NE(body.find("Serial Number       : " + view.serialNumber.text + "\n"), std::string::npos);
    EXPECT_NE(body.find("Library/Status      : " + view.detectedUnit.text + "\n"), std::string::npos);
    const auto data = body.find("\n\n\nLens Data:\n\n");
    ASSERT_NE(data, std::string::npos) << body;
    // 15 is the length of "\n\n\nLens Data:\n\n" (3 + 10 + 2). Deciphering what follows with the
    // same serial must give the lens's zoom range.
    const auto text = DecipherLensReport(body.substr(data + 15), 31337);
    ASSERT_TRUE(text.has_value()) << body.substr(data);
    EXPECT_NE(text->find("Zoom Range          : 24mm,70mm\n"), std::string::npos) << *text;
}

}  // namespace
}  // namespace vlx::test
