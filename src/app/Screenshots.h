// A developer's aid: searches, waits until the session shows a polled lens,
// saves pictures of the windows into a folder and quits. Used by
// scripts/screenshots.sh under a virtual X server.
#pragma once

#include <string>

namespace vlx::app {

class Controller;

// Starts the run on the controller's main loop; the program quits when it is
// over (exit status 0, or 1 when no lens was seen within the time limit).
void StartScreenshotRun(Controller& controller, const std::string& folder);

}  // namespace vlx::app
