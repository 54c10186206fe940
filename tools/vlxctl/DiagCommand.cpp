/*
 * Carries out the diag subcommand: it shows the controller's diagnostics memory usage, erases it,
 * or downloads the stored reports to a file. It does this by driving a DiagnosticsController over
 * a window model and running the session's UI loop until the controller is no longer busy. Opening
 * reads the usage first. The chosen action follows, then Close. Every outcome ends in kExitOK or
 * kExitFailure, and each failure's reason is printed as a note.
 */
#include "DiagCommand.h"
#include "Output.h"

#include "device/VLXInterface.h"
#include "reports/DiagnosticsController.h"

#include <chrono>
#include <cstdio>

namespace vlx::cli {

namespace {

using namespace std::chrono_literals;

// Each step: a usage read or an erase (two 3 s exchanges).
constexpr auto kStepLimit = 120s;
// A download ends by itself: once the controller has been quiet for the
// inactivity time, or at its overall limit (from the report's stated length
// and the line's speed: at most about 2.5 hours for 4 MiB at 9600 baud).
// This is only a backstop; Ctrl-C cancels it at once.
constexpr auto kDownloadLimit = 3h;

// Prints the message as a note and gives the failure code, so a caller can return it at once or
// keep it in code and still reach Close.
int Fail(const std::string& message) {
    out::Note(message);
    return kExitFailure;
}

}  // namespace

int RunDiagnostics(CliSession& session, const CliOptions& options, VLXInterface& vlx) {
    DiagnosticsWindowModel model;
    DiagnosticsController diagnostics(model, vlx);
    const auto finish = [&] {
        // True only when the controller went idle within kStepLimit. Ctrl-C ends the wait early,
        // but the result stays false while the controller is still busy.
        return session.UI().RunUntil([&] { return !diagnostics.Busy() || session.Cancelled(); }, kStepLimit) &&
               !diagnostics.Busy();
    };
    // "42%": in JSON the number 42; the text when the usage is not known.
    const auto printUsage = [&] {
        const std::string& text = model.memoryPercent.text;
        // With usage read and text "42%", JSON gets the typed value "42". A text such as "(unable
        // to read memory usage)", or a lone "%", is printed as text.
        if (out::JsonMode() && diagnostics.UsageRead() && text.size() > 1 && text.back() == '%')
            out::Typed("diagnostics-memory", text.substr(0, text.size() - 1));
        else
            out::Text("diagnostics-memory", text);
    };
    const auto stopped = [&](const char* what) {
        // Tells a Ctrl-C apart from a wait that ran out, naming the step that was under way.
        return Fail(std::string(session.Cancelled() ? "cancelled while " : "no answer in time while ") + what);
    };

    diagnostics.Open();
    if (!finish()) return stopped("reading the diagnostics memory usage");
    // With no argument the action is "show".
    const std::string action = options.arguments.empty() ? std::string("show") : options.arguments[0];
    int code = kExitOK;
    if (action == "show") {
        printUsage();
        if (!diagnostics.UsageRead()) code = Fail("the controller did not report its diagnostics memory usage");
    } else if (action == "erase") {
        diagnostics.EraseMemory();
        if (!finish()) return stopped("erasing the diagnostics memory");
        printUsage();
        // The erase counts only when a fresh usage read shows no reports held.
        if (!diagnostics.UsageRead() || diagnostics.Usage()->HoldsReports())
            code = Fail("the controller did not report an empty diagnostics memory after the erase");
    } else {
        // Every action other than "show" and "erase" is taken as save, with FILE as the second
        // argument.
        const std::string& file = options.arguments.at(1);
        diagnostics.SetEraseAfterHandOver(options.erase);
        if (options.timeoutGiven) diagnostics.SetInactivityMs(options.timeoutMs);
        // The window's save chooser, answered with FILE.
        session.UI().ScriptFileChoice(file);
        diagnostics.SaveReport();
        // The result is not needed here: busy, downloading and cancelled state are checked right
        // after.
        session.UI().RunUntil([&] { return !diagnostics.Busy() || session.Cancelled(); }, kDownloadLimit);
        // A download still running after Ctrl-C or the 3 h backstop is cancelled and given
        // kStepLimit to wind down.
        if (diagnostics.Downloading()) {
            diagnostics.CancelDownload();
            session.UI().RunUntil([&] { return !diagnostics.Busy(); }, kStepLimit);
        }
        if (session.Cancelled() || diagnostics.Busy()) return stopped("downloading the diagnostics reports");
        using Outcome = DiagnosticsController::Outcome;
        // The outcome decides the exit code. A save with --erase must also show an empty memory
        // afterwards.
        switch (diagnostics.LastOutcome()) {
        case Outcome::Saved:
            out::Text("saved", diagnostics.SavedPath());
            if (options.erase) {
                printUsage();
                if (!diagnostics.UsageRead() || diagnostics.Usage()->HoldsReports())
                    code = Fail(
                        "the report was saved, but the controller did not report an empty diagnostics "
                        "memory after the erase");
            }
            break;
        case Outcome::MemoryEmpty:
            code = Fail(diagnostics.UsageRead() ? "the controller holds no diagnostics reports; nothing was saved"
                                                : "the controller did not report its diagnostics memory usage; "
                                                  "nothing was saved");
            break;
        case Outcome::DownloadFailed:
            code = Fail("the download of the diagnostics reports did not finish; nothing was saved");
            break;
        case Outcome::DownloadDamaged:
            code = Fail(
                "the diagnostics reports arrived damaged (their CRC-32 does not match); nothing was saved or "
                "erased");
            break;
        default: code = Fail("the diagnostics reports could not be saved to " + file); break;
        }
    }
    // Reached on every path that does not return early from a timed-out or cancelled wait.
    diagnostics.Close();
    return code;
}

}  // namespace vlx::cli
