/*
 * Builds a user report from the options and the device, then prints it, hands it to the desktop
 * mail program, or sends it over SMTP. The slow steps, gathering the lens data and the SMTP
 * exchange, run on a worker thread through OnWorker while the session's main loop keeps serving
 * what they post, so the device stays usable meanwhile. OpenWithDesktop starts xdg-open with a
 * mailto URL and judges success from its exit status, or from it still running after a while. Each
 * failure notes its reason through out::NoteF and returns an exit status.
 */
#include "ReportCommand.h"
#include "Output.h"

#include "device/VLXInterface.h"
#include "reports/LensReport.h"
#include "reports/MailSend.h"
#include "reports/ReportComposer.h"
#include "reports/SystemInformation.h"
#include "reports/UserReport.h"
#include "util/VersionHelpers.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vlx::cli {

namespace {

using namespace std::chrono_literals;

// Longer than any lens-data dialogue or mail exchange, which bound themselves.
constexpr auto kWorkLimit = 5min;
// How long the desktop's opener may take before its mail program counts as started.
constexpr auto kOpenerLimit = 10s;

// Runs work on a thread while the main loop serves what it posts.
template <typename Result>
std::optional<Result> OnWorker(CliSession& session, std::function<Result()> work) {
    // The worker may post work to the main loop; RunUntil keeps serving it until the future is
    // ready or kWorkLimit passes.
    auto future = std::async(std::launch::async, std::move(work));
    session.UI().RunUntil([&] { return future.wait_for(0ms) == std::future_status::ready; }, kWorkLimit);
    // Checked again because RunUntil also returns at the time limit; an empty result means the
    // work did not end in time.
    if (future.wait_for(0ms) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace

bool OpenWithDesktop(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    // posix_spawnp takes a non-const argv, hence the local, modifiable copies of the two strings.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its chatter stays off our standard output, which scripts read.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    const int spawned = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    // Some openers run the mail program itself and return only when it
    // closes: one still running after a while has handed the message on.
    const auto deadline = std::chrono::steady_clock::now() + kOpenerLimit;
    int status = 0;
    for (;;) {
        // With WNOHANG this returns 0 while the opener runs, its pid once it has ended, and -1 on
        // error; an interrupted wait is retried on the next pass.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        // Only a normal exit with status 0 counts as success.
        if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
        // Polled every 50 ms, about 200 times before the 10 s deadline.
        std::this_thread::sleep_for(50ms);
    }
}

int RunReport(CliSession& session, VLXInterface& vlx, const CliOptions& options) {
    UserReport report;
    report.type = ReportTypeFromNumber(options.reportType);
    // Without --lens the lens currently selected in the session is named.
    report.lensName = options.lens.value_or(vlx.GetSelectedLensName());
    report.lensProblem = options.problem;
    report.comment = options.comment.value_or(std::string());
    // A lens report always carries the lens data, whether or not --lens-data was given.
    report.withLensData = options.lensData || report.type == ReportType::Lens;
    const DeviceIdentity identity = DeviceIdentityOf(vlx);

    std::string lensData;
    if (report.withLensData) {
        if (vlx.deviceConnected()) std::fprintf(stderr, "Collecting the lens data from the controller...\n");
        // Context and key are read here on the main thread and copied into the worker, which takes
        // only the interface by reference.
        const LensReportContext context = LensReportContextOf(vlx);
        const LensReportKey key = LensReportKeyFromSettings();
        const auto gathered = OnWorker<std::string>(
            session, [&vlx, context, key] { return GatherLensInfoForSubmission(vlx, context, key); });
        if (!gathered) {
            out::NoteF("the lens data did not come\n");
            return kExitFailure;
        }
        lensData = *gathered;
    }
    const std::string subject = ReportSubject(report);
    const std::string body =
        ReportBody(report, ApplicationVersionString(), SystemInformationText(), identity, lensData);
    // --print stops here: nothing is mailed or sent, and in JSON the subject and text become
    // fields rather than raw output.
    if (options.print) {
        if (out::JsonMode()) {
            out::JsonOnly("subject", subject);
            out::JsonOnly("text", body);
        } else {
            std::fwrite(body.data(), 1, body.size(), stdout);
            if (!body.ends_with('\n')) std::fputc('\n', stdout);
        }
        return kExitOK;
    }

    // An empty --support-address falls back to MailSend::SupportAddress().
    const std::string recipient = options.supportAddress.empty() ? MailSend::SupportAddress() : options.supportAddress;
    // Only when neither --direct nor MailSend::IsEmailSentDirectly() holds does the report go
    // through the desktop's mail program as a mailto URL.
    if (!options.direct && !MailSend::IsEmailSentDirectly()) {
        if (!OpenWithDesktop(MailtoURL(recipient, subject, body))) {
            out::NoteF("the mail program could not be opened (xdg-open failed)\n");
            return kExitFailure;
        }
        out::Text("handed to the mail program", subject);
        return kExitOK;
    }
    MailServer server = MailSend::ConfiguredServer();
    // --smtp-server replaces only the host and port of the configured server; a malformed value is
    // a usage error rather than a failure.
    if (!options.smtpServer.empty()) {
        const auto given = ParseMailServer(options.smtpServer);
        if (!given) {
            out::NoteF("--smtp-server takes HOST or HOST:PORT (port 1-65535)\n");
            return kExitUsage;
        }
        server.host = given->host;
        server.port = given->port;
    }
    if (!options.caFile.empty()) server.caFile = options.caFile;
    // Checked after the overrides, so --smtp-server alone is enough when no server is configured.
    if (server.host.empty()) {
        out::NoteF("no usable mail server in the settings; give --smtp-server\n");
        return kExitFailure;
    }
    const MailMessage message = MailSend::MessageFromUser(recipient, subject, body);
    if (message.from.empty()) {
        out::NoteF(
            "the report was not sent: no sender address; give --from ADDRESS, or set your e-mail address "
            "(vlxctl settings set UserEmail ADDRESS, or the application's Preferences, Reports)\n");
        return kExitFailure;
    }
    std::fprintf(stderr, "Sending the report to %s through %s:%u...\n", recipient.c_str(), server.host.c_str(),
                 server.port);
    const auto result = OnWorker<MailResult>(session, [server, message] { return SendBySmtp(server, message); });
    // An empty result means the exchange ran past kWorkLimit; otherwise the server's own error
    // text is noted.
    if (!result || !result->sent) {
        out::NoteF("the report was not sent: %s\n",
                   result ? result->error.c_str() : "the mail server did not finish in time");
        return kExitFailure;
    }
    if (out::JsonMode()) {
        out::JsonOnly("sent-to", recipient);
        out::JsonOnly("subject", subject);
    } else {
        std::printf("sent to %s: %s\n", recipient.c_str(), subject.c_str());
    }
    return kExitOK;
}

}  // namespace vlx::cli
