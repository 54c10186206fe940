/*
 * Sends a report by the method the settings choose: a mailto: address handed to the user's mail
 * program, or a direct SMTP send to the configured server. The direct path checks the sender
 * address and the server before it starts. Send then runs the SMTP exchange on a detached thread
 * counted in a shared Senders record and posts its verdict back to the main thread. WaitForSends
 * blocks until that count reaches zero. The public variants differ in how the caller learns the
 * result: a callback, an immediate bool, or a blocking call.
 */
#include "reports/MailSend.h"
#include "util/ThreadSignalStack.h"

#include "util/SettingsStore.h"
#include "util/UIServices.h"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace vlx {

namespace {

constexpr const char* kNetworkErrorText =
    "Your report was unable to be sent. There was an error while communicating with the server. Please try again "
    "later.";

constexpr const char* kNoSenderText = "your e-mail address is not set (Preferences, Reports)";

// The sending threads still running: the application waits for them (a
// while) before it ends, vlxctl and the tests until they are done.
struct Senders {
    std::mutex lock;
    std::condition_variable idle;
    // Changed and read only under lock; idle is notified when it drops to 0.
    int running = 0;
};

Senders& RunningSenders() {
    static Senders* senders = new Senders;  // outlives any thread still sending at exit
    return *senders;
}

void ShowSendError(const std::string& reason) {
    ShowAlert("Error",
              "Your report was unable to be sent. Error: " + reason +
                  ". If you were trying to send reports using the brute-force method, please try using your default "
                  "email program.",
              "OK");
}

}  // namespace

bool MailSend::IsEmailSentDirectly() { return Settings().GetBool(keys::kEmailMethodBruteForce); }

MailServer MailSend::ConfiguredServer() {
    MailServer server = ParseMailServer(Settings().GetString(keys::kMailServer)).value_or(MailServer{});
    server.caFile = Settings().GetString(keys::kMailCAFile);
    return server;
}

std::string MailSend::SupportAddress() { return Settings().GetString(keys::kSupportAddress); }

MailMessage MailSend::MessageFromUser(const std::string& recipient, const std::string& subject,
                                      const std::string& body) {
    MailMessage message;
    message.from = Settings().GetString(keys::kUserEmail);
    message.name = Settings().GetString(keys::kUserName);
    message.to.push_back(recipient);
    message.subject = subject;
    message.body = body;
    return message;
}

void MailSend::SendEmailWithUserMethodThen(const std::string& recipient, const std::string& subject,
                                           const std::string& body, std::function<void(const MailOutcome&)> done,
                                           Alerts alerts) {
    // done is captured by reference, so finish is used only on the paths before done is moved into
    // the direct send's verdict.
    const auto finish = [&done](MailOutcome outcome) {
        if (done) done(outcome);
    };
    const auto failAtOnce = [&](bool direct, const std::string& reason) {
        if (alerts == Alerts::Shown) ShowSendError(reason);
        finish({false, direct, reason});
    };
    if (!IsEmailSentDirectly()) {
        // Success here means only that the mail program was opened, not that anything was sent.
        if (Services().OpenURL(MailtoURL(recipient, subject, body)))
            finish({true, false, {}});
        else
            failAtOnce(false, "the mail program could not be opened");
        return;
    }
    // Checked before the server, so a missing sender address is reported first.
    if (Settings().GetString(keys::kUserEmail).empty()) {
        failAtOnce(true, kNoSenderText);
        return;
    }
    const MailServer server = ConfiguredServer();
    if (server.host.empty()) {
        failAtOnce(true, "the mail server setting \"" + Settings().GetString(keys::kMailServer) + "\" is not usable");
        return;
    }
    std::function<void(const MailResult&)> verdict;
    // The verdict exists only when a caller asked for one, and it marks the outcome as a direct
    // send.
    if (done) verdict = [done = std::move(done)](const MailResult& result) { done({result.sent, true, result.error}); };
    Send(server, MessageFromUser(recipient, subject, body), std::move(verdict), alerts);
}

bool MailSend::SendEmailWithUserMethod(const std::string& recipient, const std::string& subject,
                                       const std::string& body) {
    // Only a failure found at once is known when this returns; a direct
    // send's verdict comes later and is not waited for.
    const auto failed = std::make_shared<bool>(false);
    // The flag is shared so that a later direct verdict writes to memory that is still alive after
    // this returns.
    SendEmailWithUserMethodThen(recipient, subject, body, [failed](const MailOutcome& outcome) {
        if (!outcome.sent) *failed = true;
    });
    return !*failed;
}

MailResult MailSend::SendEmailWithUserMethodAndWait(const std::string& recipient, const std::string& subject,
                                                    const std::string& body) {
    // The same checks in the same order as the callback form, but with no alert and no thread; the
    // SMTP exchange runs on the calling thread.
    if (!IsEmailSentDirectly()) {
        if (Services().OpenURL(MailtoURL(recipient, subject, body))) return {true, {}};
        return {false, "the mail program could not be opened"};
    }
    if (Settings().GetString(keys::kUserEmail).empty()) return {false, kNoSenderText};
    const MailServer server = ConfiguredServer();
    if (server.host.empty())
        return {false, "the mail server setting \"" + Settings().GetString(keys::kMailServer) + "\" is not usable"};
    return SendBySmtp(server, MessageFromUser(recipient, subject, body));
}

bool MailSend::Send(const MailServer& server, const MailMessage& message, std::function<void(const MailResult&)> done,
                    Alerts alerts) {
    Senders& senders = RunningSenders();
    {
        std::lock_guard<std::mutex> lock(senders.lock);
        // Counted before the thread starts, so a WaitForSends right after this call already sees
        // it.
        ++senders.running;
    }
    // The thread works on its own copies of server and message, so the caller's may go away.
    std::thread([server, message, done = std::move(done), alerts, &senders] {
        const ThreadSignalStack signalStack;
        const MailResult result = SendBySmtp(server, message);
        // The verdict goes to the main thread; with no main loop left
        // (the program is ending) nobody is waiting for it.
        if (HasUIServices() && (done || (!result.sent && alerts == Alerts::Shown))) {
            Services().PostToMain([result, done, alerts] {
                if (!result.sent && alerts == Alerts::Shown) ShowAlert("Network Error", kNetworkErrorText, "OK");
                if (done) done(result);
            });
        }
        // Decremented after the post, so waiters are released only once the verdict has been
        // handed to the main thread.
        std::lock_guard<std::mutex> lock(senders.lock);
        if (--senders.running == 0) senders.idle.notify_all();
    }).detach();
    // Always true: the outcome arrives only through done.
    return true;
}

bool MailSend::WaitForSends(std::chrono::milliseconds limit) {
    Senders& senders = RunningSenders();
    std::unique_lock<std::mutex> lock(senders.lock);
    // True when the count reached 0 within limit, false on timeout; the predicate also covers
    // spurious wake-ups.
    return senders.idle.wait_for(lock, limit, [&] { return senders.running == 0; });
}

}  // namespace vlx
