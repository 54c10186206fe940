// The news message of the first start of each application version: the
// server's application versions file may hold, under "MacAppMessages", a
// "startmessage<i>" for this version ("specificversion<i>"). It is looked
// for once per version (the "FirstRun_<version>" setting), shown as "Latest
// News", and the flag cleared whether or not the server answered.
#pragma once

#include "updates/UpdateServer.h"
#include "util/BackgroundQueue.h"

#include <atomic>
#include <functional>
#include <memory>

namespace vlx::updates {

class FirstRunNews {
public:
    FirstRunNews() = default;
    // Cancels a fetch that still runs; nothing is shown then.
    ~FirstRunNews();
    FirstRunNews(const FirstRunNews&) = delete;
    FirstRunNews& operator=(const FirstRunNews&) = delete;

    // Main thread. The fetch runs on a worker (two attempts); the alert and
    // the flag are dealt with on the main thread; done runs after them (at
    // once when this version has been looked for already).
    void DoFirstRunMessage(ServerSettings server = CurrentServerSettings(), std::function<void()> done = {});

private:
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    // Last member: destroyed first, so the fetch ends before the rest goes.
    BackgroundQueue m_work{"VLX News", 1};
};

}  // namespace vlx::updates
