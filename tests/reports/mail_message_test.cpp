// Reports as e-mail: the "mailto:" address handed to the user's mail
// program, and the message text for the mail server.
#include "reports/MailMessage.h"

#include <gtest/gtest.h>

namespace vlx {
namespace {

TEST(MailMessage, MailtoAddressesAreEncodedAsTheMailProgramExpects) {
    EXPECT_EQ(MailtoURL("support@vlx.example", "Device Diagnostics Report", "Line one\nLine two"),
              "mailto:support@vlx.example?SUBJECT=Device%20Diagnostics%20Report&BODY=Line%20one%0ALine%20two");
    // "∞" is written out; query characters stay, others are encoded as UTF-8.
    EXPECT_EQ(MailtoURL("a b@x.example", "f/2.8 @ 70mm?", "\xE2\x88\x9E & 50% \xC3\xA9"),
              "mailto:a%20b@x.example?SUBJECT=f/2.8%20@%2070mm?&BODY=infinity%20%26%2050%25%20%C3%A9");
    // Field separators inside a value would cut it short.
    EXPECT_EQ(MailtoURL("s@x.example", "a=b", "x&BODY=y"), "mailto:s@x.example?SUBJECT=a%3Db&BODY=x%26BODY%3Dy");
}

TEST(MailMessage, TheMessageTextHasItsHeadersAndCrlfLines) {
    MailMessage message;
    message.name = "Jane Doe";
    message.from = "jane@example.org";
    message.to = {"support@vlx.example", "lab@vlx.example"};
    message.subject = "Bug Report";
    message.body = "First\nSecond\r\n.\nlast\rline without end \xE2\x88\x9E";
    const std::time_t when = 1797161400;  // 2026-12-13 11:30:00 UTC
    EXPECT_EQ(MessageText(message, when),
              "From: Jane Doe <jane@example.org>\r\n"
              "To: support@vlx.example,lab@vlx.example\r\n"
              "Date: Sun, 13 Dec 2026 11:30:00 +0000\r\n"
              "Subject: Bug Report\r\n"
              "X-Mailer: VLXMacAppSMTPDirect v2\r\n"
              "X-Vorlix-App-Sent: true\r\n"
              "\r\n"
              "First\r\nSecond\r\n.\r\nlast\r\nline without end \xE2\x88\x9E\r\n");
    message.cc = {"copy@example.org"};
    message.body = "ends well\n";
    const std::string withCopy = MessageText(message, when);
    EXPECT_NE(withCopy.find("\r\nCc: copy@example.org\r\n"), std::string::npos);
    EXPECT_TRUE(withCopy.ends_with("\r\n\r\nends well\r\n"));
}

// A field that reaches a header carries no line break: neither a header of
// its own ("Bcc:") nor an early end of the header that starts a body.
TEST(MailMessage, HeaderFieldsStayOnTheirLine) {
    using namespace std::string_literals;
    struct Case {
        std::string given, line;
    };
    for (const Case& c : {Case{"Bug\r\nBcc: evil@example.org", "Bug Bcc: evil@example.org"},
                          Case{"a\n\nbody", "a body"}, Case{"a\rb", "a b"}, Case{"tab\tkept", "tab\tkept"},
                          Case{"nul\0\x1b[1m\x7f"s, "nul [1m "}, Case{"\xE2\x88\x9E plain", "\xE2\x88\x9E plain"}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(HeaderText(c.given), c.line);
    }

    MailMessage message;
    message.name = "Jane\r\nBcc: victim@example.org";
    message.from = "jane@example.org";
    message.to = {"support@vlx.example"};
    message.subject = "Lens Report\r\n\r\nforged body\nX-Extra: 1";
    message.body = "real body\n";
    const std::string text = MessageText(message, 1797161400);
    const std::string header = text.substr(0, text.find("\r\n\r\n") + 2);
    EXPECT_EQ(header,
              "From: Jane Bcc: victim@example.org <jane@example.org>\r\n"
              "To: support@vlx.example\r\n"
              "Date: Sun, 13 Dec 2026 11:30:00 +0000\r\n"
              "Subject: Lens Report forged body X-Extra: 1\r\n"
              "X-Mailer: VLXMacAppSMTPDirect v2\r\n"
              "X-Vorlix-App-Sent: true\r\n");
    EXPECT_TRUE(text.ends_with("\r\n\r\nreal body\r\n"));

    // The mail program's address: no encoded line break in the subject.
    EXPECT_EQ(MailtoURL("s@x.example", "a\r\nBcc: e@x.example", "b\nc"),
              "mailto:s@x.example?SUBJECT=a%20Bcc:%20e@x.example&BODY=b%0Ac");
}

}  // namespace
}  // namespace vlx
