// vlxctl: find, identify and talk to a lens controller from scripts.
#include "CliOptions.h"
#include "CliSession.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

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
        const std::string result = session.Detect();
        std::fprintf(stderr, "vlxctl: %s\n", result.c_str());
        if (!CliSession::Found(result)) return kExitNoDevice;
        const DeviceBasicInfo info = session.Engine().ReadBasicInfo();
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
        const std::string result = session.Detect();
        std::fprintf(stderr, "vlxctl: %s\n", result.c_str());
        if (!CliSession::Found(result)) return kExitNoDevice;
        SerialComms& engine = session.Engine();
        for (const std::string& text : options.arguments) {
            engine.SendCommandWithTimeoutLookingForResponse(UnescapeCommand(text), options.timeoutMs,
                                                            options.expect.value_or(std::string()));
            for (const std::string& line : engine.getAllResponses()) std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        return kExitOK;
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

    // Ctrl-C and SIGTERM cancel a running search; a second one ends the run.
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

    if (options->command == "detect") return RunDetect(session);
    if (options->command == "info") return RunInfo(session);
    return RunSend(session, *options);
}
