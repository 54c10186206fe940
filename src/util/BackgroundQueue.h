// A concurrent background queue: work runs on worker threads, several at a
// time, in no promised order. Workers are made on demand (up to a limit,
// after which work waits for a free one) and kept until the queue is
// destroyed. Destruction waits for the work already given to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlx {

class BackgroundQueue {
public:
    explicit BackgroundQueue(std::string threadName, std::size_t maximumWorkers = 8);
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    void Run(std::function<void()> work);
    // Waits until every piece of work given so far has finished. Not from a
    // worker.
    void WaitIdle();

private:
    void Worker();

    std::string m_name;
    std::size_t m_maximumWorkers;
    std::mutex m_lock;
    std::condition_variable m_workReady;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_work;
    std::vector<std::thread> m_workers;
    std::size_t m_waitingWorkers = 0;
    std::size_t m_running = 0;
    bool m_stop = false;
};

}  // namespace vlx
