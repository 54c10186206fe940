// vlxctl known-controllers: lists and forgets the pinned TLS certificates of
// controllers (comms/KnownControllers.h). Needs no device.
#pragma once

#include "CliOptions.h"

namespace vlx::cli {

int RunKnownControllers(const CliOptions& options);

}  // namespace vlx::cli
