// A report as an e-mail: the "mailto:" address that hands it to the user's
// mail program, and the message text (headers and body) sent to the mail
// server directly.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace vlx {

struct MailMessage {
    std::string name;  // the sender's display name
    std::string from;  // the sender's address
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::string body;
};

// A header field's text on one line: every run of line breaks and other
// control characters (tab aside) becomes one blank, so that no field can end
// the header early, add a header of its own or start the body.
std::string HeaderText(const std::string& text);

// "mailto:<recipient>?SUBJECT=<subject>&BODY=<body>": recipient and subject
// as HeaderText, "∞" written as "infinity", then subject and body
// percent-encoded outside the URL query characters, the recipient only in
// its white space.
std::string MailtoURL(const std::string& recipient, const std::string& subject, const std::string& body);

// Every line end as CR LF (a bare LF or CR becomes CR LF; CR LF stays).
std::string WithCrlfLineEnds(const std::string& text);

// The message as it goes to the server: From, To, Cc (only with copy
// recipients), Date (RFC 5322, UTC), Subject (every field as HeaderText),
// the program's two X- headers,
// an empty line and the body with CR LF line ends, ending in one. The SMTP
// transport adds the dot-stuffing and the final ".".
std::string MessageText(const MailMessage& message, std::time_t now);

}  // namespace vlx
