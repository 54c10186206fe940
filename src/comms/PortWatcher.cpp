/*
 * Watches for a serial port path to become a character device, using a udev monitor on the tty
 * subsystem and an inotify watch on the path's parent folder. The constructor sets up both sources
 * and an eventfd, and starts the thread running Run only when at least one source could be opened.
 * Run polls the eventfd and the sources, and calls the callback on that thread whenever an event
 * is followed by the path being a port. The destructor writes to the eventfd to end the poll and
 * joins before it frees the udev, inotify and eventfd handles, so the thread never uses freed
 * handles.
 */
#include "comms/PortWatcher.h"
#include "util/ThreadSignalStack.h"

#include <libudev.h>

#include <array>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {

bool PortWatcher::PathIsPort(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

PortWatcher::PortWatcher(std::string path, std::function<void()> appeared)
    : m_path(std::move(path)), m_appeared(std::move(appeared)) {
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without the stop eventfd the destructor could not wake a thread, so none is started and
    // m_watching stays false.
    if (m_stopFd < 0) return;

    int udevFd = -1;
    if (udev* context = udev_new()) {
        m_udev = context;
        if (udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev")) {
            m_monitor = monitor;
            if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) >= 0 &&
                udev_monitor_enable_receiving(monitor) >= 0)
                udevFd = udev_monitor_get_fd(monitor);
        }
    }

    int inotifyFd = -1;
    // A bare name such as "ttyUSB0" has an empty parent_path, so no inotify watch is added for it.
    const std::filesystem::path folder = std::filesystem::path(m_path).parent_path();
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_inotify >= 0 && !folder.empty() &&
        ::inotify_add_watch(m_inotify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) >= 0)
        inotifyFd = m_inotify;

    m_watching = udevFd >= 0 || inotifyFd >= 0;
    if (m_watching) m_thread = std::thread([this, udevFd, inotifyFd] { Run(udevFd, inotifyFd); });
}

PortWatcher::~PortWatcher() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_monitor) udev_monitor_unref(static_cast<udev_monitor*>(m_monitor));
    if (m_udev) udev_unref(static_cast<udev*>(m_udev));
    if (m_inotify >= 0) ::close(m_inotify);
    if (m_stopFd >= 0) ::close(m_stopFd);
}

void PortWatcher::Run(int udevFd, int inotifyFd) {
    const ThreadSignalStack signalStack;
    std::array<pollfd, 3> fds{{{m_stopFd, POLLIN, 0}, {udevFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}}};
    while (true) {
        // A descriptor below 0 is left out by poll.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the stop descriptor ends the thread before pending device events are
        // handled.
        if (fds[0].revents) return;
        bool event = false;
        if (fds[1].revents & POLLIN) {
            // Every waiting event is taken; which device it was does not
            // matter: the path says whether ours is back.
            while (udev_device* device = udev_monitor_receive_device(static_cast<udev_monitor*>(m_monitor))) {
                const char* action = udev_device_get_action(device);
                if (action && std::string_view(action) == "add") event = true;
                udev_device_unref(device);
            }
        }
        if (fds[2].revents & POLLIN) {
            alignas(inotify_event) char buffer[4096];
            while (::read(inotifyFd, buffer, sizeof buffer) > 0) event = true;
        }
        if (event && PathIsPort(m_path)) m_appeared();
    }
}

}  // namespace vlx
