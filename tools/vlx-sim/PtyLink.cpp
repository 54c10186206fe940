/*
 * Creates a pseudo-terminal pair in raw mode at a chosen bit rate, can publish its terminal side
 * under a symbolic link, and moves bytes through the non-blocking master side. Create opens both
 * ends and keeps the slave descriptor open for the object's lifetime. The destructor removes the
 * link and closes both ends. SpeedMatches compares the speed read back from the master with the
 * one last set by Create or SetSpeed.
 */
#include "PtyLink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlxsim {

// Maps only the listed rates; any other value, such as 0 or 14400, yields 0, which callers treat
// as unsupported.
speed_t SpeedConstant(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

std::unique_ptr<PtyLink> PtyLink::Create(int baud, const std::string& linkPath, std::string& error) {
    const speed_t speed = SpeedConstant(baud);
    if (speed == 0) {
        error = "unsupported speed " + std::to_string(baud);
        return nullptr;
    }
    // Every failure below returns null and lets link's destructor close whatever was opened;
    // m_linkPath is set only once the symbolic link exists, so a failed symlink never unlinks
    // linkPath.
    std::unique_ptr<PtyLink> link(new PtyLink());
    termios settings{};
    // cfmakeraw turns off line editing, echo and character translation so bytes pass unchanged.
    cfmakeraw(&settings);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    char name[256] = {};
    if (openpty(&link->m_master, &link->m_slave, name, &settings, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        return nullptr;
    }
    link->m_path = name;
    link->m_speed = speed;
    // A non-blocking master lets Read and Write return 0 instead of stalling the event loop when
    // there is nothing to move.
    fcntl(link->m_master, F_SETFL, fcntl(link->m_master, F_GETFL) | O_NONBLOCK);
    fcntl(link->m_master, F_SETFD, FD_CLOEXEC);
    fcntl(link->m_slave, F_SETFD, FD_CLOEXEC);
    if (!linkPath.empty()) {
        struct stat existing {};
        // lstat does not follow the link, so only an existing symbolic link is removed; a regular
        // file or directory at linkPath stays, and symlink then fails with an error.
        if (lstat(linkPath.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
            unlink(linkPath.c_str());
        }
        if (symlink(name, linkPath.c_str()) != 0) {
            error = "cannot make link " + linkPath + ": " + std::strerror(errno);
            return nullptr;
        }
        link->m_linkPath = linkPath;
    }
    return link;
}

PtyLink::~PtyLink() {
    if (!m_linkPath.empty()) unlink(m_linkPath.c_str());
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
}

// Returns the byte count, 0 for would-block or interruption, and -1 otherwise, including a zero
// return from read.
long PtyLink::Read(char* buffer, size_t size) {
    const ssize_t count = read(m_master, buffer, size);
    if (count > 0) return count;
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;
}

long PtyLink::Write(const char* data, size_t size) {
    const ssize_t count = write(m_master, data, size);
    if (count >= 0) return count;
    if (errno == EAGAIN || errno == EINTR) return 0;
    return -1;
}

bool PtyLink::SpeedMatches() const {
    termios settings{};
    // A failing tcgetattr counts as a match, so the caller sees no speed change.
    if (tcgetattr(m_master, &settings) != 0) return true;
    return cfgetospeed(&settings) == m_speed;
}

void PtyLink::SetSpeed(int baud) {
    if (const speed_t speed = SpeedConstant(baud); speed != 0) m_speed = speed;
}

}  // namespace vlxsim
