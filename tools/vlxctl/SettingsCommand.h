// vlxctl settings: the per-user settings the application and vlxctl share,
// from the command line.
//
//   settings [list]          every setting of the application and its value
//                            (stored, else the default), "KEY: VALUE"
//   settings get KEY         one setting, also a per-lens one
//   settings set KEY VALUE   store a setting the preferences window offers,
//                            with the window's checks (util/PreferenceRules);
//                            prints it as stored
//
// Switches print as yes/no, lists as JSON arrays. Secrets (the lens
// report's cipher keys) print as "********" and are never set from here.
// Exit status: 0, 1 an unknown KEY for get or a value that could not be
// written to the settings file, 2 a KEY or VALUE set refuses.
#pragma once

#include "CliOptions.h"

namespace vlx::cli {

int RunSettings(const CliOptions& options);

}  // namespace vlx::cli
