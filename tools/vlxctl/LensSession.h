// The lens commands of vlxctl: one device session (VLXInterface) with its
// main-window view-model, run on the main loop of the CliSession. Each
// command connects like the find-device button, waits until the unit and its
// lens have been identified, does its work through the session as the main
// window would, waits for the controller's reports, and prints the state.
#pragma once

#include "CliOptions.h"
#include "CliSession.h"
#include "device/MainWindowModel.h"
#include "device/VLXInterface.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vlx::cli {

class LensSession {
public:
    LensSession(CliSession& session, const CliOptions& options);
    ~LensSession();
    LensSession(const LensSession&) = delete;
    LensSession& operator=(const LensSession&) = delete;

    // Connects and runs options.command; returns the exit status.
    int Run();

private:
    using Clock = std::chrono::steady_clock;

    // Searches and waits for the identification of the unit and the lens.
    int Connect();
    // Checks shared by the commands that move the lens.
    bool LensReady();
    bool FocusReady();

    int ShowLens();
    int Focus();
    int FocusStep();
    int Aperture();
    int InitAperture();
    int LearnStops();
    int LearnScale();
    int Port();
    int Configure();

    // Waits for the focus-stop learning that the last call started. False
    // (with a message) when it did not end in time.
    bool FinishFocusStopLearning();
    // After a focus command: waits for the report of target.
    int FinishFocusMove(int target, bool learningStarted);

    // Runs the main loop until done() holds; false (with a message naming
    // what) after the time-out, a cancel, or the loss of the device.
    bool WaitFor(const std::function<bool()>& done, Clock::duration limit, const std::string& what);
    Clock::duration WaitLimit(Clock::duration standard) const;
    int Fail(const std::string& message);

    void PrintState();
    void PrintScale(bool asked, bool replaced, bool storedBefore, bool storedAfter);

    CliSession& m_session;
    const CliOptions& m_options;
    MainWindowModel m_view;
    bool m_detectionFinished = false;
    // The engine's read errors when the search ended; -1 outside the
    // identification (see Connect).
    std::int32_t m_linkErrorsAtSearchEnd = -1;
    // Declared last: destroyed first, before the view-model it writes.
    std::unique_ptr<VLXInterface> m_vlx;
};

}  // namespace vlx::cli
