/*
 * Lists the controllers whose TLS certificates are pinned, or forgets those at a given address,
 * through KnownControllersFile. "list" prints each address with its fingerprint. Any other action
 * forgets the second argument. A load or forget error, or an address with nothing pinned, exits
 * with failure.
 */
#include "KnownControllersCommand.h"

#include "CliSession.h"
#include "Output.h"
#include "comms/KnownControllers.h"

namespace vlx::cli {

int RunKnownControllers(const CliOptions& options) {
    const KnownControllersFile file;
    std::string error;
    if (options.arguments.front() == "list") {
        const auto known = file.Load(&error);
        if (!known) {
            out::Note(error);
            return kExitFailure;
        }
        for (const KnownController& controller : *known)
            out::Item("controller", controller.address + " SHA-256 " + FingerprintForDisplay(controller.fingerprint),
                      {{"address", controller.address}, {"sha256", controller.fingerprint}});
        // An empty list still gives JSON output a "controller" key, as an empty array.
        if (out::JsonMode() && known->empty()) out::JsonOnly("controller", out::Json::array());
        return kExitOK;
    }
    const std::string& target = options.arguments[1];
    const auto forgotten = file.Forget(target, &error);
    if (!forgotten) {
        out::Note(error);
        return kExitFailure;
    }
    // Forget returns the addresses it removed. None means nothing matched, which is reported as a
    // failure.
    if (forgotten->empty()) {
        out::Note("no controller is known at " + target);
        return kExitFailure;
    }
    for (const std::string& address : *forgotten) out::Item("forgotten", address);
    return kExitOK;
}

}  // namespace vlx::cli
