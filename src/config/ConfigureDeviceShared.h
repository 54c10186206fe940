// What the files of the configure-device window's logic share: the reply
// time-out of its commands, the awaited exchange and a few small helpers.
#pragma once

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comms/SerialComms.h"
#include "config/ConfigureDeviceController.h"
#include "config/DeviceQueries.h"
#include "device/VLXInterface.h"
#include "util/BackgroundQueue.h"
#include "util/UIServices.h"

namespace vlx::configure {

// Reply time-out in milliseconds for the window's device commands.
inline constexpr std::uint64_t kCommandTimeoutMs = 2000;

// Builds a radio title such as "(3) Program here - empty". Any status outside the three
// LoginSlotState values reads "unknown status". snprintf truncates to the 96-byte buffer rather
// than overrunning it.
inline std::string LoginSlotTitle(int slot, int status) {
    char text[96];
    const char* what = status == kSlotEmpty         ? "empty"
                       : status == kSlotProgrammed  ? "slot currently programmed"
                       : status == kSlotFactoryUser ? "slot currently programmed with default user"
                                                    : "unknown status";
    std::snprintf(text, sizeof text, "(%d) Program here - %s", slot, what);
    return text;
}

// Any status other than the three known ones falls to the default text, which warns that the slot
// may already hold a user.
inline std::string LoginSlotToolTip(int status) {
    switch (status) {
    case kSlotEmpty: return "Select to create the new user in this login slot, which is currently empty.";
    case kSlotProgrammed:
        return "Select to create the new user in this login slot; this slot is currently programmed with a user, by "
               "overwriting you will eliminate that user/password combination from being used to login.";
    case kSlotFactoryUser:
        return "Select to create the new user in this login slot; this slot is currently programmed with the factory "
               "default user, by overwriting you will eliminate that user/password combination from being used to "
               "login.";
    default:
        return "Select to create the new user in this login slot; the current status of this slot is unknown, it "
               "may already contain a user/password.";
    }
}

// One device exchange awaited by a step: work runs on the queue under the
// engine's command lock and its result is handed back on the main thread.
// When the owner is gone by then (alive is false) the step is not resumed:
// the owner destroyed it.
template <class R>
class DeviceExchange {
public:
    // alive is a shared_ptr, so the flag outlives both this awaiter and its owner and can still be
    // checked from the posted callback.
    DeviceExchange(BackgroundQueue& queue, SerialComms& engine, std::shared_ptr<std::atomic<bool>> alive,
                   std::function<R(SerialComms&)> work)
        : m_queue(queue), m_engine(engine), m_alive(std::move(alive)), m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> step) {
        // The task keeps a reference to the engine and a pointer to m_result, which lives in the
        // suspended step's frame. That is why the main-thread callback tests alive before it
        // writes through slot. m_work is moved into the task, so each awaiter is awaited once.
        m_queue.Run([&engine = m_engine, alive = m_alive, work = std::move(m_work), slot = &m_result, step] {
            std::optional<R> result;
            {
                // The lock covers only the work. It is released before the reply is posted, so the
                // next exchange can use the engine as soon as this one has its answer.
                std::lock_guard<std::recursive_mutex> exchange(engine.CommandLock());
                // An optional lets R lack a default constructor.
                result.emplace(work(engine));
            }
            // Resuming on the main thread means the step's code after co_await touches window
            // state only from there.
            Services().PostToMain([alive, slot, step, result = std::move(result)]() mutable {
                if (!*alive) return;
                *slot = std::move(result);
                step.resume();
            });
        });
    }
    // Valid only after the posted callback has filled m_result and resumed the step.
    R await_resume() { return std::move(*m_result); }

private:
    BackgroundQueue& m_queue;
    SerialComms& m_engine;
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::function<R(SerialComms&)> m_work;
    std::optional<R> m_result;
};

inline std::string Decimal(std::int64_t value) { return std::to_string(value); }

// Returns false when lines holds no reply. Otherwise it is a substring test over each line:
// {"OK","DONE"} with "ON" is true through "DONE".
inline bool AnyLineContains(const std::optional<std::vector<std::string>>& lines, const char* text) {
    return lines && std::any_of(lines->begin(), lines->end(),
                                [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace vlx::configure

namespace vlx {

template <class R>
configure::DeviceExchange<R> ConfigureDeviceController::Exchange(std::function<R(SerialComms&)> work) {
    // Supplies the controller's queue, the session's engine and the controller's alive flag, so a
    // step passes only the work to run.
    return configure::DeviceExchange<R>(m_queue, m_session.serialComms(), m_alive, std::move(work));
}

}  // namespace vlx
