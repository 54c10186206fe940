// The progress and result lines of an upload through the controller's
// bootloader, shared by "upload" and "update device".
#pragma once

#include "comms/Upload.h"

namespace vlx::cli {

// An upload context whose progress goes to stderr as the main window shows
// it: the percent and the remaining time, one line per whole percent (on a
// terminal, one line rewritten). The progress runs on the main loop.
UploadContext MakeUploadProgress(bool newPlatform);

// Ends the progress line and reports the upload's result code; returns the
// exit status (kExitOK, or kExitUploadFailed with the code and its text on
// stderr).
int ReportUploadResult(int code);

}  // namespace vlx::cli
