// How every report leaves the program: handed to the user's mail program as
// a "mailto:" address, or, with EmailMethodBruteForce on, sent to the mail
// server directly on a thread of its own. A report counts as sent only once
// the mail program has it or the server accepted it: callers that drop their
// copy (crash reports, the device's diagnostics memory, the composer's text)
// do so in the completion, never when the send merely started.
#pragma once

#include "reports/MailMessage.h"
#include "reports/SmtpTransport.h"

#include <chrono>
#include <functional>
#include <string>

namespace vlx {

// How a send through the user's method ended.
struct MailOutcome {
    bool sent = false;    // the server accepted the message, or the mail program has it
    bool direct = false;  // it went (or was to go) to the mail server, not the mail program
    std::string error;    // why not, in words for the user
};

class MailSend {
public:
    // Whether the alerts of a failed send are shown here ("Error" for one
    // found at once, "Network Error" for the server's) or by the caller.
    enum class Alerts { Shown, LeftToCaller };

    // Sends with the user's method and runs done on the main thread with the
    // outcome. A mail program that opens, and every failure found before
    // anything goes out (no mail program, no sender address, no usable
    // server), run done before this returns; a direct send runs on a
    // sending thread (WaitForSends counts it) and done follows the server's
    // verdict, posted to the main thread. Main thread.
    static void SendEmailWithUserMethodThen(const std::string& recipient, const std::string& subject,
                                            const std::string& body, std::function<void(const MailOutcome&)> done,
                                            Alerts alerts = Alerts::Shown);
    // The same without a completion: true when the message went to the mail
    // program or to the sending thread; false after the "Error" alert.
    static bool SendEmailWithUserMethod(const std::string& recipient, const std::string& subject,
                                        const std::string& body);
    // The same choice, waiting for the outcome and showing no alert: for
    // vlxctl, which reports the result itself.
    static MailResult SendEmailWithUserMethodAndWait(const std::string& recipient, const std::string& subject,
                                                     const std::string& body);
    static bool IsEmailSentDirectly();

    // Starts a sending thread and returns true at once; a failure shows the
    // "Network Error" alert on the main thread (with Alerts::Shown), and
    // done, when given, runs on the main thread with the server's verdict.
    static bool Send(const MailServer& server, const MailMessage& message,
                     std::function<void(const MailResult&)> done = {}, Alerts alerts = Alerts::Shown);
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
