// Tells when a serial port comes (back), without polling the ports: udev's
// "add" events of the tty subsystem (a USB adapter plugged in, after udev
// has made its /dev/serial/by-id links), and inotify on the folder of the
// port's path (any other link to a terminal, a device node made by hand).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vlx {

class PortWatcher {
public:
    // appeared runs on the watcher's own thread, each time that after such an
    // event the path leads to a character device. Nothing is called for a
    // path that is there already when watching starts.
    PortWatcher(std::string path, std::function<void()> appeared);
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // The path leads (through links) to a character device now.
    static bool PathIsPort(const std::string& path);
    // Both sources could be watched (false: neither, and nothing will come).
    bool Watching() const { return m_watching; }

private:
    void Run(int udevFd, int inotifyFd);

    std::string m_path;
    std::function<void()> m_appeared;
    int m_stopFd = -1;
    void* m_udev = nullptr;     // struct udev
    void* m_monitor = nullptr;  // struct udev_monitor
    int m_inotify = -1;
    bool m_watching = false;
    std::thread m_thread;
};

}  // namespace vlx
