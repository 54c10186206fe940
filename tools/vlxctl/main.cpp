// vlxctl: find, identify and talk to a lens controller from scripts.
#include "CliOptions.h"
#include "CliSession.h"
#include "ConsoleCommand.h"
#include "KnownControllersCommand.h"
#include "LensSession.h"
#include "Output.h"
#include "SettingsCommand.h"
#include "UpdateBackup.h"
#include "UpdateCommand.h"
#include "UploadProgress.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace vlx;
using namespace vlx::cli;

namespace {

int RunDetect(CliSession& session) {
    return session.RunOnWorker([&] {
        const std::string result = session.Detect();
        // When nothing is found, the explanation is kept through out::Remember and the status is
        // kExitNoDevice.
        const bool found = CliSession::Found(result);
        out::Bare("result", result);
        out::Flag("found", found);
        if (!found) out::Remember(CliSession::NotFoundText(result));
        return found ? kExitOK : kExitNoDevice;
    });
}

int RunInfo(CliSession& session) {
    return session.RunOnWorker([&] {
        if (!session.Connect()) return kExitNoDevice;
        // The error count taken before the read lets LinkLost tell whether the link was lost
        // during it.
        const std::int32_t errors = session.Engine().SerialPortErrors();
        const DeviceBasicInfo info = session.Engine().ReadBasicInfo();
        if (CliSession::LinkLost(session.Engine(), errors)) {
            out::Note("lost the link to the controller while reading its identity");
            return kExitFailure;
        }
        out::Text("library", info.libraryName);
        out::Number("library-revision", info.libraryRevision);
        out::Text("bootloader", info.versionText);
        out::Text("hardware", info.hardwareVersion);
        out::Text("serial", info.serialNumber);
        out::Text("platform", info.newPlatform ? "new" : "legacy");
        out::Flag("in-bootloader", info.inBootloader);
        return kExitOK;
    });
}

int RunSend(CliSession& session, const CliOptions& options) {
    return session.RunOnWorker([&] {
        if (!session.Connect()) return kExitNoDevice;
        SerialComms& engine = session.Engine();
        const std::int32_t errors = engine.SerialPortErrors();
        out::Json replies = out::Json::array();
        // Commands are sent one at a time, in order, and the link is checked before and after each
        // one; the first loss stops the run with the remaining commands unsent.
        for (const std::string& text : options.arguments) {
            if (CliSession::LinkLost(engine, errors)) {
                out::Note("lost the link to the controller; not sent: " + text);
                return kExitFailure;
            }
            // Without --expect an empty string is passed as the expected response.
            engine.SendCommandWithTimeoutLookingForResponse(UnescapeCommand(text), options.timeoutMs,
                                                            options.expect.value_or(std::string()));
            // JSON: one {"command", "reply"} per command sent, in order.
            const std::vector<std::string> reply = engine.getAllResponses();
            if (out::JsonMode()) {
                replies.push_back({{"command", text}, {"reply", reply}});
                // The whole array so far is passed after each command.
                out::JsonOnly("replies", replies);
            } else {
                for (const std::string& line : reply) out::Bare("reply", line);
            }
            // Flushed after each command, so a script sees each reply before the next command is
            // sent.
            out::Flush();
            if (CliSession::LinkLost(engine, errors)) {
                out::Note("lost the link to the controller after sending: " + text);
                return kExitFailure;
            }
        }
        return kExitOK;
    });
}

int RunUpload(CliSession& session, const CliOptions& options) {
    return session.RunOnWorker([&] {
        if (!session.Connect()) return kExitNoDevice;
        SerialComms& engine = session.Engine();
        const DeviceBasicInfo info = engine.ReadBasicInfo();
        // Firmware (not certificates and keys) goes in after a backup of the
        // configuration.
        const bool firmware = options.tovaro || options.kind == 0;
        const std::string& file = options.arguments.front();
        UpdateBackup backup;
        std::vector<std::uint8_t> image;
        if (firmware) {
            // The image is checked before the backup asks the controller anything.
            image = upload::ReadImageFile(file).value_or(std::vector<std::uint8_t>());
            if (const int status = CheckImageBeforeBackup(image, info.newPlatform, options.tovaro); status != kExitOK)
                return status;
            if (const int status = BackUpBeforeUpdate(options, engine, info.newPlatform, info.serialNumber, backup);
                status != kExitOK)
                return status;
        }
        // Progress is shown as the main window would: percent and remaining time.
        const UploadContext context = MakeUploadProgress(info.newPlatform);
        int code;
        if (options.tovaro) {
            code = engine.DoTovaroUpdateFromData(image, context);
        } else if (options.kind == 0) {
            code = engine.DoLibraryUpdateFromData(image, context);
        } else {
            std::ifstream in(file, std::ios::binary);
            std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A file that failed to open has failbit without eof and gives upload::kNoImage, while
            // a complete read ends at eof and is uploaded. The kind is cast to one byte.
            code = in || in.eof() ? engine.DoXmodemImageUpload(data, context, static_cast<std::uint8_t>(options.kind))
                                  : upload::kNoImage;
        }
        session.FlushMain();
        const int status = ReportUploadResult(code);
        // backup.made is false for non-firmware uploads and with --no-backup, so nothing is
        // compared then.
        CompareAfterUpdate(options, engine, backup, code);
        return status;
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    // JSON mode is set from the raw arguments before parsing, so even a parse error comes out in
    // the chosen form.
    out::UseJson(WantsJson(arguments));
    const auto options = ParseCommandLine(arguments, &error);
    if (!options) {
        // The error and one line of usage; --help has the rest.
        out::Note(error);
        std::fputs(UsageHint(CommandWord(arguments)).c_str(), stderr);
        return out::Finish(kExitUsage);
    }
    if (options->command == "help") {
        std::printf("%s", UsageText().c_str());
        return kExitOK;
    }
    if (options->command == "version") {
        std::printf("%s", VersionText().c_str());
        return kExitOK;
    }
    // These commands return before the signal handling below is set up.
    if (options->command == "known-controllers") return out::Finish(RunKnownControllers(*options));

    // No controller, no main loop: the settings file alone.
    if (options->command == "settings") return out::Finish(RunSettings(*options));

    // Ctrl-C and SIGTERM cancel a running search or wait; a second one ends
    // the run.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // Blocked before any other thread exists, so every thread started later inherits the mask, and
    // the signals reach only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // A closed output pipe then gives write errors instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    CliSession session(*options);
    // The first signal cancels the session; the second ends the process at once with status 130,
    // without running destructors or exit handlers.
    std::thread signals([&] {
        int signal = 0;
        if (sigwait(&stops, &signal) != 0) return;
        std::fprintf(stderr, "vlxctl: cancelling\n");
        session.Cancel();
        sigwait(&stops, &signal);
        std::_Exit(130);
    });
    signals.detach();

    if (IsLensCommand(options->command)) {
        // The device session lives on this thread, which runs the main loop.
        LensSession lens(session, *options);
        return out::Finish(lens.Run());
    }
    if (options->command == "detect") return out::Finish(RunDetect(session));
    if (options->command == "info") return out::Finish(RunInfo(session));
    if (options->command == "upload") return out::Finish(RunUpload(session, *options));
    if (options->command == "console") return out::Finish(RunConsole(session, *options));
    // update check: 5 (something newer) is an answer, not a failure.
    if (options->command == "update") return out::Finish(RunUpdate(session, *options), {kExitNewerAvailable});
    // Any command not matched above reaches RunSend.
    return out::Finish(RunSend(session, *options));
}
