// Keeps the machine from going to sleep while the application runs (a lens
// left mid-move, a long upload): the desktop's screen-saver inhibit when
// there is one, else the system's idle inhibitor lock. Best effort: without
// either, nothing happens.
#pragma once

#include <cstdint>
#include <string>

struct sd_bus;

namespace vlx::app {

class SleepInhibitor {
public:
    explicit SleepInhibitor(const std::string& reason);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Which way sleep is held off: "desktop", "system" or "" for none.
    const std::string& How() const { return m_how; }

private:
    sd_bus* m_bus = nullptr;     // the inhibit lasts as long as this connection
    std::uint32_t m_cookie = 0;  // the desktop's
    int m_lockFd = -1;           // the system's
    std::string m_how;
};

}  // namespace vlx::app
