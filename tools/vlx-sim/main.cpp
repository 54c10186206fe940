// vlx-sim: a lens controller simulator for tests and demonstrations.
#include "Options.h"
#include "PtyLink.h"
#include "Simulator.h"
#include "util/VersionHelpers.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const vlxsim::ParsedOptions parsed = vlxsim::ParseOptions(arguments);
    // Help and version are checked before the parse error, so they are answered even when an error
    // was also recorded.
    if (parsed.options.help) {
        std::fputs(vlxsim::HelpText().c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("vlx-sim %s\n", vlx::ApplicationVersionString().c_str());
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vlx-sim: %s (see --help)\n", parsed.error.c_str());
        // Usage errors exit with 2, as does an unusable baud below.
        return 2;
    }
    // The baud only matters for a pseudo-terminal link; a 0 from SpeedConstant is taken as not a
    // serial speed.
    if (parsed.options.link == vlxsim::LinkKind::Pty && vlxsim::SpeedConstant(parsed.options.baud) == 0) {
        std::fprintf(stderr, "vlx-sim: --baud %d is not a serial speed\n", parsed.options.baud);
        return 2;
    }
    // The simulator's return value becomes the exit status.
    return vlxsim::RunSimulator(parsed.options);
}
