/*
 * Tells whether a name the user gave is a network address or an existing character device, and
 * builds the message shown when a serial device cannot be opened; the three functions share no
 * state.
 */
#include "comms/PortNames.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>

namespace vlx {

bool LooksLikeANetworkAddress(const std::string& text) {
    if (text.empty()) return false;
    // rfind from position 0 is a prefix test: "/dev/ttyUSB0" gives false, while "host:23" or a
    // relative path gives true.
    return text.rfind("/dev/", 0) != 0;
}

bool IsCharacterDevicePath(const std::string& text) {
    if (text.empty() || text.front() != '/') return false;
    struct stat info {};
    return ::stat(text.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

std::string SerialOpenErrorText(const std::string& path, int error) {
    std::string text = "Error #" + std::to_string(error) + " " + std::strerror(error);
    if (error == EACCES || error == EPERM) {
        std::string group = "dialout";
        struct stat info {};
        // When stat and getgrgid both succeed, the group that owns the device node replaces
        // "dialout"; a path that cannot be stat'ed keeps the default.
        if (::stat(path.c_str(), &info) == 0)
            if (const ::group* owner = ::getgrgid(info.st_gid); owner != nullptr && owner->gr_name != nullptr)
                group = owner->gr_name;
        text += ". To use " + path + ", add your user to the group " + group + " (sudo usermod -aG " + group +
                " $USER) and log in again";
    } else if (error == EBUSY) {
        text += ". Another program is using " + path;
    }
    return text;
}

}  // namespace vlx
