// A main loop without windows, for tests and the command-line tool.
//
// The thread that creates the loop is its main thread. Work posted from any
// thread and repeating timers run when that thread runs the loop (Run,
// RunFor, RunUntil or ProcessPending). Alerts are answered from a script the
// test sets up, or by a responder function (vlxctl prints them).
#pragma once

#include "util/UIServices.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace vlx {

class HeadlessUI : public UIServices {
public:
    using Clock = std::chrono::steady_clock;

    HeadlessUI();
    ~HeadlessUI() override;
    HeadlessUI(const HeadlessUI&) = delete;
    HeadlessUI& operator=(const HeadlessUI&) = delete;

    bool IsMainThread() const override;
    void PostToMain(std::function<void()> work) override;
    void RunOnMainAndWait(std::function<void()> work) override;
    TimerId StartRepeatingTimer(double intervalSeconds, std::function<void()> callback) override;
    void StopTimer(TimerId id) override;
    int RunModalAlert(const AlertRequest& request) override;
    bool OpenURL(const std::string& url) override;
    LoginAnswer RunLoginWindow(const LoginRequest& request) override;
    std::optional<std::string> ChooseFileToOpen(const FileChooserRequest& request) override;
    std::optional<std::string> ChooseFileToSave(const FileSaveRequest& request) override;

    // Runs the loop until Quit is called (from any thread, or from work).
    void Run();
    void Quit();
    // Runs the loop for the given time.
    void RunFor(Clock::duration duration);
    // Runs the loop until the predicate (checked on the main thread after each
    // round of due timers and queued work) holds, or the time-out passes.
    // Returns the predicate.
    bool RunUntil(const std::function<bool()>& predicate, Clock::duration timeout);
    // Runs the work and timers that are due now, without waiting.
    void ProcessPending();

    // Alert answers: scripted answers are used first, in order; then the
    // responder; then the default (first) button.
    void ScriptAlertAnswer(int result);
    void SetAlertResponder(std::function<int(const AlertRequest&)> responder);
    std::vector<AlertRequest> AlertsShown() const;
    std::vector<std::string> URLsOpened() const;
    void SetURLOpener(std::function<bool(const std::string&)> opener);
    // Login answers: scripted first, then the responder, else Cancel.
    void ScriptLogin(LoginAnswer answer);
    void SetLoginResponder(std::function<LoginAnswer(const LoginRequest&)> responder);
    std::vector<LoginRequest> LoginsShown() const;
    // File chooser answers (opening and saving), in order; without one the
    // chooser is cancelled.
    void ScriptFileChoice(std::optional<std::string> path);
    std::vector<FileChooserRequest> FileChoosersShown() const;
    std::vector<FileSaveRequest> SaveChoosersShown() const;

private:
    struct Timer {
        Clock::duration interval;
        Clock::time_point due;
        std::function<void()> callback;
    };

    // Runs one round: due timers, then queued work. Waits up to the deadline
    // for something to do when nothing is ready. Returns false on quit.
    bool RunOnce(Clock::time_point deadline);

    std::thread::id m_mainThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    std::map<TimerId, Timer> m_timers;
    TimerId m_nextTimer = 1;
    bool m_quit = false;

    std::deque<int> m_scriptedAnswers;
    std::function<int(const AlertRequest&)> m_alertResponder;
    std::vector<AlertRequest> m_alerts;
    std::vector<std::string> m_urls;
    std::function<bool(const std::string&)> m_urlOpener;
    std::deque<LoginAnswer> m_scriptedLogins;
    std::function<LoginAnswer(const LoginRequest&)> m_loginResponder;
    std::vector<LoginRequest> m_logins;
    std::deque<std::optional<std::string>> m_scriptedFiles;
    std::vector<FileChooserRequest> m_fileChoosers;
    std::vector<FileSaveRequest> m_saveChoosers;
};

}  // namespace vlx
