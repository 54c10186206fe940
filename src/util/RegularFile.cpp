/*
 * Reads a whole file into a RegularFileRead only when the path names a regular file of at most
 * maxBytes bytes. It opens without blocking, checks type and size on that same descriptor, then
 * reads in 64 KiB chunks. On any failure ok stays false, data is empty and error names the path;
 * missing is set only when open fails with ENOENT.
 */
#include "util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vlx {

RegularFileRead ReadRegularFile(const std::string& path, std::size_t maxBytes) {
    RegularFileRead result;
    // Not blocking: a FIFO's open would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // errno is read here, before strerror or anything else can change it.
        result.missing = errno == ENOENT;
        result.error = path + ": " + std::strerror(errno);
        return result;
    }
    struct stat info {};
    // fstat on the open descriptor, so the type and size checked belong to the file actually read,
    // whatever the path names later.
    if (::fstat(fd, &info) != 0) {
        result.error = path + ": " + std::strerror(errno);
        ::close(fd);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        result.error = path + (S_ISDIR(info.st_mode) ? ": a folder, not a file"
                                                     : ": not a regular file (a pipe, socket or device)");
        return result;
    }
    // A file already over the limit is refused before any read; the loop below still bounds files
    // that grow.
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        ::close(fd);
        result.error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
        return result;
    }
    // The file may grow while it is read: never more than the limit.
    char buffer[65536];
    while (result.data.size() <= maxBytes) {
        // At most maxBytes + 1 bytes are read in all, one past the limit, so growth is detected:
        // with maxBytes 10 the first read asks for min(65536, 11) = 11.
        const std::size_t want = std::min(sizeof buffer, maxBytes + 1 - result.data.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = path + ": " + std::strerror(errno);
            ::close(fd);
            result.data.clear();
            return result;
        }
        if (n == 0) break;
        result.data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Holding maxBytes + 1 bytes means the file outgrew the limit while it was read.
    if (result.data.size() > maxBytes) {
        result.data.clear();
        result.error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace vlx
