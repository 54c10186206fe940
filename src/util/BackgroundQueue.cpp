/*
 * Runs submitted functions on a pool of worker threads that grows on demand up to its limit, all
 * sharing one mutex-guarded deque. Run queues work and either starts a worker or wakes a waiting
 * one. Workers keep counts of themselves as waiting and as running, so that Run can tell spare
 * capacity and WaitIdle can tell idleness.
 */
#include "util/BackgroundQueue.h"
#include "util/ThreadSignalStack.h"

#include <pthread.h>

namespace vlx {

// A limit of 0 becomes 1, so work can always run.
BackgroundQueue::BackgroundQueue(std::string threadName, std::size_t maximumWorkers)
    : m_name(std::move(threadName)), m_maximumWorkers(maximumWorkers == 0 ? 1 : maximumWorkers) {}

BackgroundQueue::~BackgroundQueue() {
    {
        std::unique_lock lock(m_lock);
        // All queued and running work is drained first; only then is m_stop set and the workers
        // joined.
        m_idle.wait(lock, [&] { return m_work.empty() && m_running == 0; });
        m_stop = true;
    }
    m_workReady.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void BackgroundQueue::Run(std::function<void()> work) {
    std::lock_guard lock(m_lock);
    m_work.push_back(std::move(work));
    // Each waiting worker takes one piece; more work than that gets a new
    // worker while the limit allows.
    if (m_work.size() > m_waitingWorkers && m_workers.size() < m_maximumWorkers) {
        // Example: with two workers waiting and three pieces queued, the third piece gets a new
        // worker if fewer than the limit exist.
        m_workers.emplace_back([this] { Worker(); });
    } else {
        m_workReady.notify_one();
    }
}

void BackgroundQueue::WaitIdle() {
    std::unique_lock lock(m_lock);
    m_idle.wait(lock, [&] { return m_work.empty() && m_running == 0; });
}

void BackgroundQueue::Worker() {
    const ThreadSignalStack signalStack;
    // Linux thread names hold 15 characters.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_waitingWorkers;
        m_workReady.wait(lock, [&] { return m_stop || !m_work.empty(); });
        --m_waitingWorkers;
        // The wait ends with nothing queued only when m_stop is set.
        if (m_work.empty()) return;  // stopping
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        ++m_running;
        lock.unlock();
        work();
        // The function and its captures are destroyed outside the lock, before the running count
        // drops, so they are gone by the time WaitIdle returns.
        work = nullptr;
        lock.lock();
        --m_running;
        if (m_work.empty() && m_running == 0) m_idle.notify_all();
    }
}

}  // namespace vlx
