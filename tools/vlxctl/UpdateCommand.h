// vlxctl update: the update window's check, library download and device
// update from the command line.
//
//   update check            the running application and the controller's
//                           library (when --port or --address names one)
//                           against the newest versions on the update server:
//                           "key: value" lines with the versions and the
//                           window's texts.
//   update download-library FILE
//                           the newest library for the controller (without
//                           one: the server's default library) saved as FILE.
//   update device [--yes]   the newest library written into the controller
//                           through its bootloader, after a confirmation.
//
// --server and --ca-file replace the settings' server and CA file for the
// run. A library image that the versions file gives a "sha256" for is
// checked before it is saved or sent. The exit statuses are in the usage
// text.
#pragma once

#include "CliOptions.h"
#include "CliSession.h"

#include <string>

namespace vlx::cli {

int RunUpdate(CliSession& session, const CliOptions& options);

}  // namespace vlx::cli
