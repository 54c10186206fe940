/*
 * Turns upload progress into stderr lines and upload result codes into exit statuses.
 * MakeUploadProgress builds a context whose callback shares a view, a tracker and the last printed
 * text through shared pointers, so that state lives as long as any copy of the context.
 */
#include "UploadProgress.h"
#include "Output.h"

#include "CliSession.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace vlx::cli {

UploadContext MakeUploadProgress(bool newPlatform) {
    auto view = std::make_shared<UploadProgressView>();
    auto tracker = std::make_shared<UploadProgressTracker>();
    auto lastShown = std::make_shared<std::string>();
    UploadContext context;
    context.newPlatform = newPlatform;
    context.progress = [view, tracker, lastShown](double percent) {
        tracker->Update(*view, percent);
        // One line per whole percent.
        const std::string key = std::to_string(view->progressbar);
        // A repeat of the same progressbar text prints nothing.
        if (key == *lastShown) return;
        *lastShown = key;
        std::string line = "Progress: " + key + "%";
        if (!view->lblProgress2.empty()) line += "  " + view->lblProgress2;
        // On a terminal the line is rewritten in place after \r, with trailing spaces covering a
        // longer earlier line; otherwise each step gets its own line.
        std::fprintf(stderr, isatty(STDERR_FILENO) ? "\rvlxctl: %s   " : "vlxctl: %s\n", line.c_str());
    };
    return context;
}

int ReportUploadResult(int code) {
    // Ends a progress line left open by \r on a terminal.
    std::fprintf(stderr, "\n");
    if (code != upload::kOK) {
        out::NoteF("upload failed: %d %s\n", code, UploadErrorText(code).c_str());
        return kExitUploadFailed;
    }
    out::NoteF("upload complete\n");
    out::JsonOnly("uploaded", true);
    return kExitOK;
}

}  // namespace vlx::cli
