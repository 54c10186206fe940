#include "EventLoopUI.h"

#include "comms/KnownControllers.h"

#include <libindi/indidevapi.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <future>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vlx::indi {

namespace {

// The one instance, for the timer callbacks of libindi (which carry the
// timer's id, not a pointer that could outlive its timer).
EventLoopUI* g_instance = nullptr;

}  // namespace

EventLoopUI::EventLoopUI() : m_mainThread(std::this_thread::get_id()) {
    g_instance = this;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd >= 0) m_wakeCallback = IEAddCallback(m_wakeFd, &EventLoopUI::OnWake, this);
}

EventLoopUI::~EventLoopUI() {
    for (auto& [id, timer] : m_timers)
        if (timer.loopTimer >= 0) IERmTimer(timer.loopTimer);
    m_timers.clear();
    if (m_wakeCallback >= 0) IERmCallback(m_wakeCallback);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    g_instance = nullptr;
}

bool EventLoopUI::IsMainThread() const { return std::this_thread::get_id() == m_mainThread; }

void EventLoopUI::PostToMain(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing else can go wrong here.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void EventLoopUI::OnWake(int fd, void* self) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
    static_cast<EventLoopUI*>(self)->ProcessPending();
}

void EventLoopUI::ProcessPending() {
    // One piece at a time: work queued meanwhile runs after what was before.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_work.empty()) return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}

void EventLoopUI::RunOnMainAndWait(std::function<void()> work) { PostToMainAndWait(std::move(work)); }

TimerId EventLoopUI::StartRepeatingTimer(double intervalSeconds, std::function<void()> callback) {
    const int ms = std::max(1, static_cast<int>(std::lround(intervalSeconds * 1000.0)));
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextTimer++;
        m_timers[id] = Timer{ms, -1, std::make_shared<std::function<void()>>(std::move(callback))};
    }
    // libindi's timers belong to the loop's thread.
    if (IsMainThread())
        Arm(id);
    else
        PostToMain([this, id] { Arm(id); });
    return id;
}

void EventLoopUI::Arm(TimerId id) {
    int ms = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_timers.find(id);
        if (found == m_timers.end() || found->second.loopTimer >= 0) return;  // stopped, or armed already
        ms = found->second.intervalMs;
    }
    // One-shot timers, armed again each time: a timer stopped from its own
    // callback then only removes one that has not fired.
    const int loopTimer = IEAddTimer(ms, &EventLoopUI::OnTimer, reinterpret_cast<void*>(std::uintptr_t(id)));
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_timers.find(id);
    if (found != m_timers.end()) found->second.loopTimer = loopTimer;
}

void EventLoopUI::StopTimer(TimerId id) {
    int loopTimer = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_timers.find(id);
        if (found == m_timers.end()) return;
        loopTimer = found->second.loopTimer;
        m_timers.erase(found);
    }
    if (loopTimer < 0) return;
    if (IsMainThread())
        IERmTimer(loopTimer);
    else
        PostToMain([loopTimer] { IERmTimer(loopTimer); });
}

void EventLoopUI::OnTimer(void* idPointer) {
    EventLoopUI* self = g_instance;
    if (!self) return;
    const TimerId id = static_cast<TimerId>(reinterpret_cast<std::uintptr_t>(idPointer));
    std::shared_ptr<std::function<void()>> callback;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        const auto found = self->m_timers.find(id);
        if (found == self->m_timers.end()) return;
        found->second.loopTimer = -1;  // this one has fired
        callback = found->second.callback;
    }
    // The next round counts from now, as a repeating timer's would.
    self->Arm(id);
    // The callback may stop its own timer: it holds its own reference.
    (*callback)();
}

void EventLoopUI::Warn(const std::string& text) {
    if (m_warn) m_warn(text);
}

int EventLoopUI::RunModalAlert(const AlertRequest& request) {
    // Nobody is there to press a button: the default (first) one is taken,
    // as a window's Return key would. For a controller's certificate not
    // seen before that is a refusal: the driver trusts only controllers
    // already known.
    std::string text = request.title;
    if (!request.text.empty()) text += ": " + request.text;
    if (request.title == kUnknownControllerTitle) {
        Warn(text +
             " The driver connects only to controllers already known: check the fingerprint, trust it "
             "once with vlxctl (vlxctl --address HOST:PORT --trust-new detect, as the user who runs the "
             "driver) or set ControllerCAFile, and connect again.");
        return kAlertFirstButton;
    }
    if (!request.buttons.empty()) text += " [answered: " + request.buttons.front() + "]";
    Warn(text);
    return kAlertFirstButton;
}

bool EventLoopUI::OpenURL(const std::string& url) {
    Warn("Not opened (the driver has no desktop): " + url);
    return false;
}

LoginAnswer EventLoopUI::RunLoginWindow(const LoginRequest& request) {
    if (m_loginResponder) return m_loginResponder(request);
    return {};
}

std::optional<std::string> EventLoopUI::ChooseFileToOpen(const FileChooserRequest& request) {
    Warn(request.title + ": the driver cannot choose files; cancelled");
    return std::nullopt;
}

std::optional<std::string> EventLoopUI::ChooseFileToSave(const FileSaveRequest& request) {
    Warn(request.title + ": the driver cannot choose files; cancelled");
    return std::nullopt;
}

}  // namespace vlx::indi
