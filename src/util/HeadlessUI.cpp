/*
 * Implements a windowless main loop. Any thread may queue work or start timers under one mutex and
 * wake the loop through a condition variable, and the creating thread drains them through RunOnce,
 * which Run, RunFor, RunUntil and ProcessPending call repeatedly. Each RunOnce round runs either
 * one due timer or the whole queued batch, and releases the lock while that code runs, so
 * callbacks may post work or stop timers. Dialog methods record every request for later inspection
 * and answer from scripted queues first, then from a responder.
 */
#include "util/HeadlessUI.h"

#include <future>

namespace vlx {

// The constructing thread becomes the main thread that IsMainThread compares against.
HeadlessUI::HeadlessUI() : m_mainThread(std::this_thread::get_id()) {}

HeadlessUI::~HeadlessUI() = default;

bool HeadlessUI::IsMainThread() const { return std::this_thread::get_id() == m_mainThread; }

void HeadlessUI::PostToMain(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    // Notifying after the lock is dropped lets the woken loop take the mutex at once; its
    // wait_until in RunOnce returns and the new work runs in the next round.
    m_wake.notify_one();
}

void HeadlessUI::RunOnMainAndWait(std::function<void()> work) { PostToMainAndWait(std::move(work)); }

TimerId HeadlessUI::StartRepeatingTimer(double intervalSeconds, std::function<void()> callback) {
    // The seconds are truncated to the clock's tick. A zero or negative interval would leave the
    // timer due on every round, and since RunOnce checks timers before work, queued work would
    // never run, so it becomes 1 ms instead.
    auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalSeconds));
    if (interval <= Clock::duration::zero()) interval = std::chrono::milliseconds(1);
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ids start at 1 and only grow, so a stopped timer's id is never handed out again.
        id = m_nextTimer++;
        // The first firing comes one interval after the start, not at once.
        m_timers[id] = Timer{interval, Clock::now() + interval, std::move(callback)};
    }
    // Wakes a waiting loop so it can recompute its wake time, which may now be earlier than the
    // deadline it was sleeping toward.
    m_wake.notify_one();
    return id;
}

// RunOnce copies the callback before unlocking, so a timer may stop itself from its own callback
// and the running copy still finishes.
void HeadlessUI::StopTimer(TimerId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers.erase(id);
}

// The request is recorded even when a scripted answer decides it. The responder is called outside
// the lock, so it may call back into this object.
int HeadlessUI::RunModalAlert(const AlertRequest& request) {
    std::function<int(const AlertRequest&)> responder;
    int result = kAlertFirstButton;
    bool scripted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alerts.push_back(request);
        if (!m_scriptedAnswers.empty()) {
            result = m_scriptedAnswers.front();
            m_scriptedAnswers.pop_front();
            scripted = true;
        } else {
            responder = m_alertResponder;
        }
    }
    if (!scripted && responder) result = responder(request);
    const int buttons = request.buttons.empty() ? 1 : static_cast<int>(request.buttons.size());
    // Scripted and responder answers are both clamped. With two buttons, for example, only
    // kAlertFirstButton and kAlertFirstButton + 1 survive, and anything else becomes the first
    // button; an alert with no buttons counts as having one.
    if (result < kAlertFirstButton || result >= kAlertFirstButton + buttons) result = kAlertFirstButton;
    return result;
}

bool HeadlessUI::OpenURL(const std::string& url) {
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_urls.push_back(url);
        opener = m_urlOpener;
    }
    // Without an opener the URL is only recorded and reported as opened.
    return opener ? opener(url) : true;
}

LoginAnswer HeadlessUI::RunLoginWindow(const LoginRequest& request) {
    std::function<LoginAnswer(const LoginRequest&)> responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logins.push_back(request);
        if (!m_scriptedLogins.empty()) {
            LoginAnswer answer = std::move(m_scriptedLogins.front());
            m_scriptedLogins.pop_front();
            return answer;
        }
        responder = m_loginResponder;
    }
    // A scripted answer is returned while the lock is still held; the responder runs unlocked, and
    // with neither a default-constructed answer comes back.
    return responder ? responder(request) : LoginAnswer{};
}

std::optional<std::string> HeadlessUI::ChooseFileToOpen(const FileChooserRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileChoosers.push_back(request);
    // Opening and saving choosers consume one shared queue in call order, and a scripted empty
    // entry cancels just like an empty queue.
    if (m_scriptedFiles.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(m_scriptedFiles.front());
    m_scriptedFiles.pop_front();
    return answer;
}

std::optional<std::string> HeadlessUI::ChooseFileToSave(const FileSaveRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_saveChoosers.push_back(request);
    if (m_scriptedFiles.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(m_scriptedFiles.front());
    m_scriptedFiles.pop_front();
    return answer;
}

std::vector<FileSaveRequest> HeadlessUI::SaveChoosersShown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saveChoosers;
}

void HeadlessUI::ScriptFileChoice(std::optional<std::string> path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scriptedFiles.push_back(std::move(path));
}

std::vector<FileChooserRequest> HeadlessUI::FileChoosersShown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileChoosers;
}

void HeadlessUI::ScriptLogin(LoginAnswer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scriptedLogins.push_back(std::move(answer));
}

void HeadlessUI::SetLoginResponder(std::function<LoginAnswer(const LoginRequest&)> responder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loginResponder = std::move(responder);
}

std::vector<LoginRequest> HeadlessUI::LoginsShown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logins;
}

void HeadlessUI::ScriptAlertAnswer(int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scriptedAnswers.push_back(result);
}

void HeadlessUI::SetAlertResponder(std::function<int(const AlertRequest&)> responder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alertResponder = std::move(responder);
}

std::vector<AlertRequest> HeadlessUI::AlertsShown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alerts;
}

std::vector<std::string> HeadlessUI::URLsOpened() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_urls;
}

void HeadlessUI::SetURLOpener(std::function<bool(const std::string&)> opener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_urlOpener = std::move(opener);
}

// The flag stays set until Run, RunFor or RunUntil clears it on exit, and ProcessPending stops at
// once while it is set.
void HeadlessUI::Quit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
}

bool HeadlessUI::RunOnce(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The loop repeats only after a wait, so spurious wakes and newly added timers are rechecked
    // before returning.
    for (;;) {
        if (m_quit) return false;
        const auto now = Clock::now();
        // A due timer first, then all queued work.
        for (auto& [id, timer] : m_timers) {
            if (timer.due <= now) {
                // Rescheduling from now rather than from the old due time avoids a burst of
                // catch-up calls: with a 100 ms interval, due at 1.00 s but run at 1.35 s, the
                // next is due at 1.45 s.
                timer.due = now + timer.interval;
                auto callback = timer.callback;
                lock.unlock();
                callback();
                return true;
            }
        }
        if (!m_work.empty()) {
            std::deque<std::function<void()>> batch;
            // The swap takes the whole queue at once; work posted by this batch waits for the next
            // round.
            batch.swap(m_work);
            lock.unlock();
            for (auto& work : batch) work();
            return true;
        }
        // A passed deadline returns true, because only quitting ends the callers' loops.
        if (now >= deadline) return true;
        auto wakeAt = deadline;
        for (auto& entry : m_timers)
            if (entry.second.due < wakeAt) wakeAt = entry.second.due;
        // Sleeps until the earlier of the deadline and the nearest timer, or until a post, a new
        // timer or Quit notifies.
        m_wake.wait_until(lock, wakeAt);
    }
}

void HeadlessUI::Run() {
    // With a deadline that never arrives, each RunOnce returns only after running something or on
    // quit.
    while (RunOnce(Clock::time_point::max())) {}
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing the flag lets a later run start again after Quit.
    m_quit = false;
}

void HeadlessUI::RunFor(Clock::duration duration) {
    const auto deadline = Clock::now() + duration;
    // A zero or negative duration runs nothing.
    while (Clock::now() < deadline && RunOnce(deadline)) {}
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = false;
}

bool HeadlessUI::RunUntil(const std::function<bool()>& predicate, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    // When the predicate already holds, no work or timer runs at all.
    bool held = predicate();
    while (!held && Clock::now() < deadline) {
        if (!RunOnce(deadline)) break;
        held = predicate();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = false;
    return held;
}

void HeadlessUI::ProcessPending() {
    // The time is fixed once, and fired timers are rescheduled past it, so each timer runs at most
    // once per call.
    const auto now = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bool due = !m_work.empty();
            for (auto& entry : m_timers) due = due || entry.second.due <= now;
            if (!due || m_quit) break;
        }
        // Passing the start time as the deadline means RunOnce never waits.
        if (!RunOnce(now)) break;
    }
}

}  // namespace vlx
