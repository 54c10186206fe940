// Reading a file named by a setting or an option (a CA file, a mirror's
// file) without being held up by what stands at its path: it is opened
// without blocking, so a FIFO or a device never stalls the open, and only a
// regular file is read, at most a given size.
#pragma once

#include <cstddef>
#include <string>

namespace vlx {

struct RegularFileRead {
    bool ok = false;
    std::string data;
    bool missing = false;  // nothing stands at the path
    std::string error;     // why not, with the path: for messages and logs
};

// The whole file, when it is a regular file of at most maxBytes bytes.
RegularFileRead ReadRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace vlx
