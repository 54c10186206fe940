// The user-interface services of the INDI driver: its "main thread" is the
// thread that runs libindi's event loop. Work posted from other threads wakes
// that loop through an eventfd registered with IEAddCallback; repeating
// repeating timers are libindi's timers, armed again after each round. There are no windows: alerts are
// answered with their first button and logged, the login window is answered
// by the driver from its properties, file choosers are cancelled.
#pragma once

#include "util/UIServices.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vlx::indi {

class EventLoopUI : public UIServices {
public:
    // Made on the event loop's thread, before the loop runs.
    EventLoopUI();
    ~EventLoopUI() override;
    EventLoopUI(const EventLoopUI&) = delete;
    EventLoopUI& operator=(const EventLoopUI&) = delete;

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

    // Where alerts and refused requests are written (the driver's warning
    // log). Main thread.
    void SetWarningLog(std::function<void(const std::string&)> log) { m_warn = std::move(log); }
    // Answers the login window (main thread); without one the login is
    // cancelled.
    void SetLoginResponder(std::function<LoginAnswer(const LoginRequest&)> responder) {
        m_loginResponder = std::move(responder);
    }

    // Runs the queued work now (the eventfd callback does this). Main thread.
    void ProcessPending();

private:
    struct Timer {
        int intervalMs = 0;
        int loopTimer = -1;  // libindi's timer id while one is pending
        std::shared_ptr<std::function<void()>> callback;
    };

    static void OnWake(int fd, void* self);
    static void OnTimer(void* id);
    void Arm(TimerId id);
    void Warn(const std::string& text);

    std::thread::id m_mainThread;
    int m_wakeFd = -1;
    int m_wakeCallback = -1;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    std::map<TimerId, Timer> m_timers;  // main thread, but started from any
    TimerId m_nextTimer = 1;
    std::function<void(const std::string&)> m_warn;
    std::function<LoginAnswer(const LoginRequest&)> m_loginResponder;
};

}  // namespace vlx::indi
