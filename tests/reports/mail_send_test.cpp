// The user's mail method through the settings: the "mailto:" address handed
// to the mail program, or the direct path to a real SMTP server with its
// single alert on failure.
#include "reports/MailSend.h"

#include "support/HttpsServer.h"
#include "support/SmtpServer.h"
#include "util/HeadlessUI.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using test::SmtpServer;

// Installs a headless UI and an in-memory settings store with a known user name and address for
// every test.
class MailSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallUIServices(&ui);
        settings.RegisterDefaults(ApplicationDefaults());
        InstallSettingsStore(&settings);
        settings.Set(keys::kUserName, std::string("Jane Doe"));
        settings.Set(keys::kUserEmail, std::string("jane@example.org"));
    }
    void TearDown() override {
        // Waits for any send still running before the UI and settings it uses are uninstalled.
        MailSend::WaitForSends(30s);
        InstallSettingsStore(nullptr);
        InstallUIServices(nullptr);
    }
    void UseServer(const SmtpServer& smtp) {
        settings.Set(keys::kEmailMethodBruteForce, true);
        settings.Set(keys::kMailServer, "localhost:" + std::to_string(smtp.Port()));
        settings.Set(keys::kMailCAFile, test::Certificates().caFile);
    }

    HeadlessUI ui;
    MemorySettingsStore settings;
};

TEST_F(MailSendTest, WithTheMethodOffTheMailProgramGetsTheAddress) {
    // With the registered defaults, direct sending is off.
    EXPECT_FALSE(MailSend::IsEmailSentDirectly());
    // Nothing may reach the network: a mail server that would fail loudly.
    settings.Set(keys::kMailServer, std::string("127.0.0.1:1"));
    EXPECT_TRUE(MailSend::SendEmailWithUserMethod("support@vlx.example", "Device Diagnostics Report",
                                                  "Focus at \xE2\x88\x9E\nDone"));
    // True with no wait means no send thread was started.
    EXPECT_TRUE(MailSend::WaitForSends(0ms));
    ui.ProcessPending();
    // "∞" is written out as "infinity", and the newline becomes %0A.
    EXPECT_EQ(ui.URLsOpened(), std::vector<std::string>{"mailto:support@vlx.example?SUBJECT=Device%20Diagnostics%"
                                                        "20Report&BODY=Focus%20at%20infinity%0ADone"});
    EXPECT_TRUE(ui.AlertsShown().empty());

    // A mail program that cannot be opened is the "Error" alert.
    ui.SetURLOpener([](const std::string&) { return false; });
    // A mail program that cannot be opened makes the call return false and raises one "Error"
    // alert.
    EXPECT_FALSE(MailSend::SendEmailWithUserMethod("support@vlx.example", "Bug Report", "x"));
    ASSERT_EQ(ui.AlertsShown().size(), 1u);
    EXPECT_EQ(ui.AlertsShown()[0].title, "Error");
}

TEST_F(MailSendTest, TheDirectMethodDeliversThroughTheConfiguredServer) {
    std::string reason;
    if (!SmtpServer::Available(&reason)) GTEST_SKIP() << reason;
    SmtpServer smtp;
    ASSERT_TRUE(smtp.Running());
    UseServer(smtp);
    EXPECT_TRUE(MailSend::IsEmailSentDirectly());
    const std::string body = "Focus at \xE2\x88\x9E\n";
    // The two sends may reach the server in either order, so the first message is picked by its
    // subject.
    EXPECT_TRUE(MailSend::SendEmailWithUserMethod(MailSend::SupportAddress(), "Bug Report", body));
    EXPECT_TRUE(MailSend::SendEmailWithUserMethod(MailSend::SupportAddress(), "Second", "two"));
    ASSERT_TRUE(MailSend::WaitForSends(30s));
    ui.ProcessPending();
    EXPECT_TRUE(ui.AlertsShown().empty());
    EXPECT_TRUE(ui.URLsOpened().empty());
    const std::vector<std::string> messages = smtp.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string& first = messages[0].find("Subject: Bug Report") != std::string::npos ? messages[0] : messages[1];
    // rfind with position 0 finds a match only at the very start, so this is a starts-with check.
    // SupportAddress is the To address shown.
    EXPECT_EQ(first.rfind("From: Jane Doe <jane@example.org>\r\nTo: support@vlx-device-interface.example\r\n", 0), 0u)
        << first;
    EXPECT_TRUE(first.ends_with("\r\n\r\nFocus at \xE2\x88\x9E\r\n"));

    // The waiting form gives the outcome itself.
    const MailResult result = MailSend::SendEmailWithUserMethodAndWait("lab@vlx.example", "Third", "three");
    EXPECT_TRUE(result.sent) << result.error;
    EXPECT_EQ(smtp.Messages().size(), 3u);
}

TEST_F(MailSendTest, AFailedDirectSendShowsOnlyTheNetworkErrorAlert) {
    std::string reason;
    if (!SmtpServer::Available(&reason)) GTEST_SKIP() << reason;
    // A server without STARTTLS makes the direct send fail after the call has already returned
    // true.
    SmtpServer smtp(SmtpServer::Mode::NoStartTls);
    ASSERT_TRUE(smtp.Running());
    UseServer(smtp);
    // The caller has been told the message was handed on.
    EXPECT_TRUE(MailSend::SendEmailWithUserMethod(MailSend::SupportAddress(), "Bug Report", "body"));
    ASSERT_TRUE(MailSend::WaitForSends(30s));
    ASSERT_TRUE(ui.RunUntil([&] { return !ui.AlertsShown().empty(); }, 5s));
    // An extra 50 ms lets a second alert appear, if any, before the single alert is checked.
    ui.RunFor(50ms);
    const std::vector<AlertRequest> alerts = ui.AlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Network Error");
    EXPECT_EQ(alerts[0].text,
              "Your report was unable to be sent. There was an error while communicating with the server. Please try "
              "again later.");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(smtp.Messages().empty());

    // The waiting form reports the same failure as a result with a reason.
    const MailResult result = MailSend::SendEmailWithUserMethodAndWait("lab@vlx.example", "Again", "x");
    EXPECT_FALSE(result.sent);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(MailSendTest, AnUnusableServerSettingIsTheErrorAlert) {
    settings.Set(keys::kEmailMethodBruteForce, true);
    // A server setting whose port is not a number fails at once with an "Error" alert that quotes
    // the setting.
    settings.Set(keys::kMailServer, std::string("host:notaport"));
    EXPECT_FALSE(MailSend::SendEmailWithUserMethod("support@vlx.example", "Bug Report", "x"));
    ASSERT_EQ(ui.AlertsShown().size(), 1u);
    EXPECT_EQ(ui.AlertsShown()[0].title, "Error");
    EXPECT_NE(ui.AlertsShown()[0].text.find("host:notaport"), std::string::npos);

    // Without the user's own address there is no sender: said before any
    // thread starts.
    settings.Set(keys::kMailServer, std::string("127.0.0.1:1"));
    settings.Set(keys::kUserEmail, std::string());
    // With no sender address, the call fails synchronously and no send thread starts.
    EXPECT_FALSE(MailSend::SendEmailWithUserMethod("support@vlx.example", "Bug Report", "x"));
    EXPECT_TRUE(MailSend::WaitForSends(0ms));
    ASSERT_EQ(ui.AlertsShown().size(), 2u);
    EXPECT_NE(ui.AlertsShown()[1].text.find("your e-mail address is not set"), std::string::npos);
    EXPECT_FALSE(MailSend::SendEmailWithUserMethodAndWait("support@vlx.example", "Bug Report", "x").sent);
}

// The completion carries the server's verdict: it runs on the main thread
// only once the server has answered, with the refusal when there is one.
TEST_F(MailSendTest, TheCompletionFollowsTheServersVerdict) {
    std::string reason;
    if (!SmtpServer::Available(&reason)) GTEST_SKIP() << reason;
    struct Case {
        SmtpServer::Mode mode;
        MailSend::Alerts alerts;
        bool sent;
        int networkErrors;
    };
    for (const Case& c : {Case{SmtpServer::Mode::Normal, MailSend::Alerts::Shown, true, 0},
                          Case{SmtpServer::Mode::RefuseMessage, MailSend::Alerts::Shown, false, 1},
                          Case{SmtpServer::Mode::RefuseMessage, MailSend::Alerts::LeftToCaller, false, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const std::size_t alertsBefore = ui.AlertsShown().size();
        SmtpServer smtp(c.mode);
        ASSERT_TRUE(smtp.Running());
        UseServer(smtp);
        std::vector<MailOutcome> outcomes;
        // 99 stays if the completion never runs.
        std::size_t messagesWhenDone = 99;
        MailSend::SendEmailWithUserMethodThen(
            "lab@vlx.example", "Crash Reports", "report",
            [&](const MailOutcome& outcome) {
                outcomes.push_back(outcome);
                // The message count at completion time shows whether the server had already
                // accepted the message.
                messagesWhenDone = smtp.Messages().size();
            },
            c.alerts);
        // On these cases the completion never runs inside the call; it waits for the server's
        // answer.
        EXPECT_TRUE(outcomes.empty()) << "nothing is known before the server answered";
        ASSERT_TRUE(ui.RunUntil([&] { return !outcomes.empty(); }, 30s));
        ASSERT_TRUE(MailSend::WaitForSends(5s));
        ui.RunFor(50ms);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].sent, c.sent);
        EXPECT_TRUE(outcomes[0].direct);
        EXPECT_EQ(messagesWhenDone, c.sent ? 1u : 0u);
        if (!c.sent) {
            EXPECT_NE(outcomes[0].error.find("554"), std::string::npos) << outcomes[0].error;
        }
        const std::vector<AlertRequest> alerts = ui.AlertsShown();
        // Shown adds a "Network Error" on refusal, while LeftToCaller adds no alert.
        ASSERT_EQ(alerts.size(), alertsBefore + c.networkErrors);
        if (c.networkErrors) {
            EXPECT_EQ(alerts.back().title, "Network Error");
        }
    }
}

// What fails before anything goes out reaches the completion before the call
// returns, with the reason; its alert only when asked for.
TEST_F(MailSendTest, FailuresFoundAtOnceReachTheCompletion) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool direct;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no mail program", [&] { ui.SetURLOpener([](const std::string&) { return false; }); }, false,
         "mail program could not be opened"},
        {"no sender",
         [&] {
             settings.Set(keys::kEmailMethodBruteForce, true);
             settings.Set(keys::kMailServer, std::string("127.0.0.1:1"));
             settings.Set(keys::kUserEmail, std::string());
         },
         true, "your e-mail address is not set"},
        {"unusable server",
         [&] {
             settings.Set(keys::kEmailMethodBruteForce, true);
             settings.Set(keys::kMailServer, std::string("host:notaport"));
         },
         true, "host:notaport"},
    };
    for (const Case& c : cases) {
        for (const MailSend::Alerts alerts : {MailSend::Alerts::Shown, MailSend::Alerts::LeftToCaller}) {
            SCOPED_TRACE(c.name);
            // Each pass resets direct sending, the sender and the mail program, because the
            // previous arrange may have changed them.
            settings.Set(keys::kEmailMethodBruteForce, false);
            settings.Set(keys::kUserEmail, std::string("jane@example.org"));
            ui.SetURLOpener([](const std::string&) { return true; });
            const std::size_t alertsBefore = ui.AlertsShown().size();
            c.arrange();
            std::vector<MailOutcome> outcomes;
            MailSend::SendEmailWithUserMethodThen(
                "s@vlx.example", "Subject", "body", [&](const MailOutcome& o) { outcomes.push_back(o); }, alerts);
            // The completion has already run once, before the call returned.
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_FALSE(outcomes[0].sent);
            EXPECT_EQ(outcomes[0].direct, c.direct);
            EXPECT_NE(outcomes[0].error.find(c.reason), std::string::npos) << outcomes[0].error;
            // Failures found up front start no send thread.
            EXPECT_TRUE(MailSend::WaitForSends(0ms)) << "no thread started";
            EXPECT_EQ(ui.AlertsShown().size(), alertsBefore + (alerts == MailSend::Alerts::Shown ? 1u : 0u));
        }
    }
}

// Fields typed by the user reach the headers on one line: what the server
// receives has no forged header and no forged body.
TEST_F(MailSendTest, NoFieldAddsAHeaderOrABody) {
    std::string reason;
    if (!SmtpServer::Available(&reason)) GTEST_SKIP() << reason;
    SmtpServer smtp;
    ASSERT_TRUE(smtp.Running());
    UseServer(smtp);
    // The user name carries a line break and a header of its own, which must stay on the From
    // line.
    settings.Set(keys::kUserName, std::string("Jane\r\nBcc: victim@example.org"));
    const MailResult result = MailSend::SendEmailWithUserMethodAndWait(
        "lab@vlx.example", "Lens Report - EF50\r\nBcc: evil@example.org\r\n\r\nforged body", "the body\n");
    ASSERT_TRUE(result.sent) << result.error;
    ASSERT_EQ(smtp.Messages().size(), 1u);
    const std::string message = smtp.Messages()[0];
    const std::size_t end = message.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << message;
    std::vector<std::string> names;
    // Walks the header lines up to the blank line. end + 2 includes the last header's CRLF, and
    // each name is the text before its colon.
    for (std::size_t at = 0; at < end + 2;) {
        const std::size_t lineEnd = message.find("\r\n", at);
        const std::string line = message.substr(at, lineEnd - at);
        names.push_back(line.substr(0, line.find(':')));
        at = lineEnd + 2;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Date", "Subject", "X-Mailer", "X-Vorlix-App-Sent"}))
        << message;
    EXPECT_NE(message.find("\r\nSubject: Lens Report - EF50 Bcc: evil@example.org forged body\r\n"), std::string::npos)
        << message;
    EXPECT_EQ(message.substr(end), "\r\n\r\nthe body\r\n");
    std::vector<std::string> recipients;
    for (const std::string& command : smtp.Commands())
        if (command.starts_with("RCPT")) recipients.push_back(command);
    // Only the real recipient is sent in an RCPT command; the Bcc text inside the subject adds
    // none.
    EXPECT_EQ(recipients, std::vector<std::string>{"RCPT TO:<lab@vlx.example>"});
}

}  // namespace
}  // namespace vlx
