// How every report leaves the program: handed to the user's mail program as
// a "mailto:" address, or, with EmailMethodBruteForce on, sent to the mail
// server directly on a thread of its own. Failures are alerts; success of a
// direct send is silent.
#pragma once

#include "reports/MailMessage.h"
#include "reports/SmtpTransport.h"

#include <chrono>
#include <string>

namespace vlx {

class MailSend {
public:
    // True when the message was handed on (to the mail program, or to the
    // sending thread); false after the "Error" alert.
    static bool SendEmailWithUserMethod(const std::string& recipient, const std::string& subject,
                                        const std::string& body);
    // The same choice, waiting for the outcome and showing no alert: for
    // vlxctl, which reports the result itself.
    static MailResult SendEmailWithUserMethodAndWait(const std::string& recipient, const std::string& subject,
                                                     const std::string& body);
    static bool IsEmailSentDirectly();

    // Starts a sending thread and returns true at once; a failure shows the
    // "Network Error" alert on the main thread.
    static bool Send(const MailServer& server, const MailMessage& message);
    // Waits until every thread started by Send has ended, at most `limit`;
    // false when some are still running.
    static bool WaitForSends(std::chrono::milliseconds limit);

    // The mail server, CA file and support address of the settings. An
    // unreadable server setting gives a server with an empty host, which
    // fails when used.
    static MailServer ConfiguredServer();
    static std::string SupportAddress();
    // The message of a direct send: the user's name and address as sender.
    static MailMessage MessageFromUser(const std::string& recipient, const std::string& subject,
                                       const std::string& body);
};

}  // namespace vlx
