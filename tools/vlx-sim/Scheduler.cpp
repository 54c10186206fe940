/*
 * Keeps one-shot timed actions in two maps that always hold the same ids: m_actions ordered by
 * time then id for dispatch, and m_times from id to time so Cancel can rebuild the key.
 */
#include "Scheduler.h"

namespace vlxsim {

Scheduler::Id Scheduler::At(Clock::time_point when, std::function<void()> action) {
    // Ids grow from 1, so actions with equal times run in the order they were added.
    const Id id = m_nextId++;
    m_actions.emplace(Key{when, id}, std::move(action));
    m_times.emplace(id, when);
    return id;
}

void Scheduler::Cancel(Id id) {
    const auto found = m_times.find(id);
    if (found == m_times.end()) return;
    m_actions.erase(Key{found->second, id});
    m_times.erase(found);
}

bool Scheduler::Pending(Id id) const { return m_times.count(id) != 0; }

void Scheduler::RunDue(Clock::time_point now) {
    while (!m_actions.empty() && m_actions.begin()->first.when <= now) {
        // Extracting before the call lets the action add or cancel others, including its own id,
        // without invalidating the loop.
        auto node = m_actions.extract(m_actions.begin());
        m_times.erase(node.key().id);
        node.mapped()();
    }
}

std::optional<Scheduler::Clock::time_point> Scheduler::Next() const {
    if (m_actions.empty()) return std::nullopt;
    return m_actions.begin()->first.when;
}

}  // namespace vlxsim
