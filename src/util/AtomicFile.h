// Writing a file the user cares about so that a crash, a full disk or a
// power cut leaves either the old file or the whole new one, never a part.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace vlx {

// Writes beside the target, flushes to the disk, renames over the target and
// makes the rename durable. Returns 0, or the errno of the step that failed
// (the target is then untouched and no temporary file is left).
//
// A path that is a symbolic link (or a chain of them) stays one: the file it
// finally names is the target, written beside itself; a dangling link gets
// its file made. Only a regular file is replaced: a folder in the target's
// place gives EISDIR, anything else (a pipe, a device) ENOTSUP. A new file
// gets mode; a replaced one keeps its permission bits.
int WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace vlx
