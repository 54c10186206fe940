// Timed callbacks for the single-threaded event loop: focus and aperture
// movement, streamed distance stops, XMODEM retries and scenario events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace vlxsim {

class Scheduler {
public:
    using Clock = std::chrono::steady_clock;
    using Id = uint64_t;

    // Runs action once, at when (or at the next RunDue after it).
    Id At(Clock::time_point when, std::function<void()> action);
    Id After(Clock::duration delay, std::function<void()> action) {
        return At(Clock::now() + delay, std::move(action));
    }
    // Forgets a pending action; unknown or finished ids are ignored.
    void Cancel(Id id);
    bool Pending(Id id) const;

    // Runs every action that is due at now, in time order (actions added
    // meanwhile that are already due run too).
    void RunDue(Clock::time_point now);
    std::optional<Clock::time_point> Next() const;

private:
    struct Key {
        Clock::time_point when;
        Id id;
        bool operator<(const Key& other) const { return when != other.when ? when < other.when : id < other.id; }
    };
    std::map<Key, std::function<void()>> m_actions;
    std::map<Id, Clock::time_point> m_times;
    Id m_nextId = 1;
};

}  // namespace vlxsim
