/*
 * Runs each RFCOMM socket on its own thread. Adopt makes the socket non-blocking, pairs it with an
 * eventfd and starts Run, which polls both. WriteAsync only appends to a locked queue and wakes
 * the thread; the thread sends what the socket accepts and hands received bytes to the engine's
 * rfcommChannelData. Close, which the destructor also calls, sets stopRequested, wakes the thread
 * and joins it, or detaches it when called from that thread. The Link is shared by the channel and
 * the thread, so its descriptors and queue stay valid until Run ends, and the engine hears
 * rfcommChannelClosed only when the link failed without a Close.
 */
#include "comms/BluezRfcommChannel.h"
#include "util/ThreadSignalStack.h"

#include "comms/SerialComms.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlx::bluez {

struct RfcommSocketChannel::Link {
    ~Link() {
        if (fd >= 0) ::close(fd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Called with `lock` held.
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // Sends what the socket takes now without waiting. False when the link
    // failed. Called with `lock` held.
    bool SendQueued() {
        // MSG_DONTWAIT keeps this from blocking even without POLLOUT, and MSG_NOSIGNAL turns a
        // broken link into EPIPE instead of SIGPIPE. A zero-byte send or any other error counts as
        // failed.
        while (sent < queued.size()) {
            const ssize_t n = ::send(fd, queued.data() + sent, queued.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                return false;
            }
        }
        if (sent == queued.size()) {
            queued.clear();
            sent = 0;
        } else if (sent >= 64 * 1024) {
            queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(sent));
            sent = 0;
        }
        return true;
    }

    // Fixed once the thread runs.
    int fd = -1;
    int wakeFd = -1;
    SerialComms* engine = nullptr;
    RfcommChannel* owner = nullptr;  // what the engine's calls name

    std::mutex lock;
    std::vector<std::uint8_t> queued;  // bytes from `sent` on are still to go
    std::size_t sent = 0;
    bool stopRequested = false;  // Close() was called
    bool ended = false;          // the thread has finished and closed the descriptors
};

std::shared_ptr<RfcommSocketChannel> RfcommSocketChannel::Adopt(int fd, SerialComms& engine) {
    if (fd < 0) return nullptr;
    auto link = std::make_shared<Link>();
    link->fd = fd;
    link->engine = &engine;
    const int flags = ::fcntl(fd, F_GETFL);
    // On failure the null return drops link, whose destructor closes fd.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return nullptr;
    link->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (link->wakeFd < 0) return nullptr;

    std::shared_ptr<RfcommSocketChannel> channel(new RfcommSocketChannel(link));
    link->owner = channel.get();
    try {
        // The thread holds its own reference to the Link, so the descriptors and the queue outlive
        // the channel object until Run finishes.
        channel->m_thread = std::thread(&RfcommSocketChannel::Run, link);
    } catch (const std::system_error&) {
        // The channel dropped here runs Close, which finds no joinable thread, and the Link then
        // closes both descriptors.
        return nullptr;
    }
    return channel;
}

RfcommSocketChannel::RfcommSocketChannel(std::shared_ptr<Link> link) : m_link(std::move(link)) {}

RfcommSocketChannel::~RfcommSocketChannel() { Close(); }

bool RfcommSocketChannel::WriteAsync(const std::uint8_t* bytes, std::size_t length) {
    Link& link = *m_link;
    std::lock_guard<std::mutex> lock(link.lock);
    if (link.stopRequested || link.ended) return false;
    if (length == 0) return true;
    // A write that would push the unsent bytes past kMaxQueuedBytes is refused whole, so nothing
    // is ever queued in part.
    if (bytes == nullptr || link.queued.size() - link.sent + length > kMaxQueuedBytes) return false;
    link.queued.insert(link.queued.end(), bytes, bytes + length);
    link.Wake();
    return true;
}

void RfcommSocketChannel::Close() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_closeLock);
        if (m_closed) return;
        m_closed = true;
        // m_closed makes a second Close, or the destructor after an explicit Close, return at
        // once.
        thread = std::move(m_thread);
    }
    {
        std::lock_guard<std::mutex> lock(m_link->lock);
        m_link->stopRequested = true;
        if (!m_link->ended) m_link->Wake();
    }
    if (!thread.joinable()) return;
    // Closed from inside one of our own engine calls: the thread sees the
    // request when that call returns and cleans up after itself.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void RfcommSocketChannel::Run(std::shared_ptr<Link> shared) {
    const ThreadSignalStack signalStack;
    Link& link = *shared;
    std::uint8_t buffer[4096];
    bool lost = false;
    for (;;) {
        bool wantWrite;
        {
            std::lock_guard<std::mutex> lock(link.lock);
            if (link.stopRequested) break;
            wantWrite = link.sent < link.queued.size();
        }
        // POLLOUT is requested only while bytes are waiting, since an idle writable socket would
        // wake poll at once.
        pollfd fds[2] = {{link.fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                         {link.wakeFd, POLLIN, 0}};
        // No timeout is set, so only socket events or a Wake end the wait.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            lost = true;
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(link.wakeFd, &count, sizeof count);
        }
        {
            std::lock_guard<std::mutex> lock(link.lock);
            if (link.stopRequested) break;
            // New bytes may have been queued since the wait began.
            if ((fds[0].revents & POLLOUT) || link.sent < link.queued.size()) {
                if (!link.SendQueued()) {
                    lost = true;
                    break;
                }
            }
        }
        if (fds[0].revents & POLLNVAL) {
            lost = true;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                // Called without link.lock held, so the engine may call WriteAsync or Close from
                // here without a deadlock.
                link.engine->rfcommChannelData(link.owner, buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                lost = true;
                break;
            }
        }
    }

    bool report;
    {
        std::lock_guard<std::mutex> lock(link.lock);
        // A close we asked for still lets what was queued before it go out,
        // as far as the socket takes it now.
        if (!lost) link.SendQueued();
        // A failure that comes after Close was requested is not reported.
        report = lost && !link.stopRequested;
        link.ended = true;
        ::close(link.fd);
        ::close(link.wakeFd);
        link.fd = -1;
        link.wakeFd = -1;
    }
    if (report) link.engine->rfcommChannelClosed(link.owner);
}

}  // namespace vlx::bluez
