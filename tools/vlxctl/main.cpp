// vlxctl: find, identify and talk to a lens controller from scripts.
#include "CliOptions.h"
#include "CliSession.h"
#include "ConsoleCommand.h"
#include "LensSession.h"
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
        std::printf("%s\n", result.c_str());
        return CliSession::Found(result) ? kExitOK : kExitNoDevice;
    });
}

int RunInfo(CliSession& session) {
    return session.RunOnWorker([&] {
        if (!session.Connect()) return kExitNoDevice;
        const std::int32_t errors = session.Engine().SerialPortErrors();
        const DeviceBasicInfo info = session.Engine().ReadBasicInfo();
        if (CliSession::LinkLost(session.Engine(), errors)) {
            std::fprintf(stderr, "vlxctl: lost the link to the controller while reading its identity\n");
            return kExitFailure;
        }
        std::printf("library: %s\n", info.libraryName.c_str());
        std::printf("library-revision: %d\n", info.libraryRevision);
        std::printf("bootloader: %s\n", info.versionText.c_str());
        std::printf("hardware: %s\n", info.hardwareVersion.c_str());
        std::printf("serial: %s\n", info.serialNumber.c_str());
        std::printf("platform: %s\n", info.newPlatform ? "new" : "legacy");
        std::printf("in-bootloader: %s\n", info.inBootloader ? "yes" : "no");
        return kExitOK;
    });
}

int RunSend(CliSession& session, const CliOptions& options) {
    return session.RunOnWorker([&] {
        if (!session.Connect()) return kExitNoDevice;
        SerialComms& engine = session.Engine();
        const std::int32_t errors = engine.SerialPortErrors();
        for (const std::string& text : options.arguments) {
            if (CliSession::LinkLost(engine, errors)) {
                std::fprintf(stderr, "vlxctl: lost the link to the controller; not sent: %s\n", text.c_str());
                return kExitFailure;
            }
            engine.SendCommandWithTimeoutLookingForResponse(UnescapeCommand(text), options.timeoutMs,
                                                            options.expect.value_or(std::string()));
            for (const std::string& line : engine.getAllResponses()) std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            if (CliSession::LinkLost(engine, errors)) {
                std::fprintf(stderr, "vlxctl: lost the link to the controller after sending: %s\n", text.c_str());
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
        // Progress is shown as the main window would: percent and remaining time.
        const UploadContext context = MakeUploadProgress(engine.ReadBasicInfo().newPlatform);
        const std::string& file = options.arguments.front();
        int code;
        if (options.tovaro) {
            code = engine.DoTovaroUpdate(file, context);
        } else if (options.kind == 0) {
            code = engine.DoLibraryUpdate(file, context);
        } else {
            std::ifstream in(file, std::ios::binary);
            std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            code = in || in.eof() ? engine.DoXmodemImageUpload(data, context, static_cast<std::uint8_t>(options.kind))
                                  : upload::kNoImage;
        }
        session.FlushMain();
        return ReportUploadResult(code);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    const auto options = ParseCommandLine(arguments, &error);
    if (!options) {
        std::fprintf(stderr, "vlxctl: %s\n\n%s", error.c_str(), UsageText().c_str());
        return kExitUsage;
    }
    if (options->command == "help") {
        std::printf("%s", UsageText().c_str());
        return kExitOK;
    }

    // Ctrl-C and SIGTERM cancel a running search or wait; a second one ends
    // the run.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    CliSession session(*options);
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
        return lens.Run();
    }
    if (options->command == "detect") return RunDetect(session);
    if (options->command == "info") return RunInfo(session);
    if (options->command == "upload") return RunUpload(session, *options);
    if (options->command == "console") return RunConsole(session, *options);
    if (options->command == "update") return RunUpdate(session, *options);
    return RunSend(session, *options);
}
