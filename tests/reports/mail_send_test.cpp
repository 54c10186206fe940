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

namespace vlx {
namespace {

using namespace std::chrono_literals;
using test::SmtpServer;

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
    EXPECT_FALSE(MailSend::IsEmailSentDirectly());
    // Nothing may reach the network: a mail server that would fail loudly.
    settings.Set(keys::kMailServer, std::string("127.0.0.1:1"));
    EXPECT_TRUE(MailSend::SendEmailWithUserMethod("support@vlx.example", "Device Diagnostics Report",
                                                  "Focus at \xE2\x88\x9E\nDone"));
    EXPECT_TRUE(MailSend::WaitForSends(0ms));
    ui.ProcessPending();
    EXPECT_EQ(ui.URLsOpened(), std::vector<std::string>{"mailto:support@vlx.example?SUBJECT=Device%20Diagnostics%"
                                                        "20Report&BODY=Focus%20at%20infinity%0ADone"});
    EXPECT_TRUE(ui.AlertsShown().empty());

    // A mail program that cannot be opened is the "Error" alert.
    ui.SetURLOpener([](const std::string&) { return false; });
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
    EXPECT_TRUE(MailSend::SendEmailWithUserMethod(MailSend::SupportAddress(), "Bug Report", body));
    EXPECT_TRUE(MailSend::SendEmailWithUserMethod(MailSend::SupportAddress(), "Second", "two"));
    ASSERT_TRUE(MailSend::WaitForSends(30s));
    ui.ProcessPending();
    EXPECT_TRUE(ui.AlertsShown().empty());
    EXPECT_TRUE(ui.URLsOpened().empty());
    const std::vector<std::string> messages = smtp.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string& first = messages[0].find("Subject: Bug Report") != std::string::npos ? messages[0] : messages[1];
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
    SmtpServer smtp(SmtpServer::Mode::NoStartTls);
    ASSERT_TRUE(smtp.Running());
    UseServer(smtp);
    // The caller has been told the message was handed on.
    EXPECT_TRUE(MailSend::SendEmailWithUserMethod(MailSend::SupportAddress(), "Bug Report", "body"));
    ASSERT_TRUE(MailSend::WaitForSends(30s));
    ASSERT_TRUE(ui.RunUntil([&] { return !ui.AlertsShown().empty(); }, 5s));
    ui.RunFor(50ms);
    const std::vector<AlertRequest> alerts = ui.AlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Network Error");
    EXPECT_EQ(alerts[0].text,
              "Your report was unable to be sent. There was an error while communicating with the server. Please try "
              "again later.");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(smtp.Messages().empty());

    const MailResult result = MailSend::SendEmailWithUserMethodAndWait("lab@vlx.example", "Again", "x");
    EXPECT_FALSE(result.sent);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(MailSendTest, AnUnusableServerSettingIsTheErrorAlert) {
    settings.Set(keys::kEmailMethodBruteForce, true);
    settings.Set(keys::kMailServer, std::string("host:notaport"));
    EXPECT_FALSE(MailSend::SendEmailWithUserMethod("support@vlx.example", "Bug Report", "x"));
    ASSERT_EQ(ui.AlertsShown().size(), 1u);
    EXPECT_EQ(ui.AlertsShown()[0].title, "Error");
    EXPECT_NE(ui.AlertsShown()[0].text.find("host:notaport"), std::string::npos);

    // Without the user's own address there is no sender: said before any
    // thread starts.
    settings.Set(keys::kMailServer, std::string("127.0.0.1:1"));
    settings.Set(keys::kUserEmail, std::string());
    EXPECT_FALSE(MailSend::SendEmailWithUserMethod("support@vlx.example", "Bug Report", "x"));
    EXPECT_TRUE(MailSend::WaitForSends(0ms));
    ASSERT_EQ(ui.AlertsShown().size(), 2u);
    EXPECT_NE(ui.AlertsShown()[1].text.find("your e-mail address is not set"), std::string::npos);
    EXPECT_FALSE(MailSend::SendEmailWithUserMethodAndWait("support@vlx.example", "Bug Report", "x").sent);
}

}  // namespace
}  // namespace vlx
