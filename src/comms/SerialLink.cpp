// Serial device links: listing the machine's serial ports, opening a device
// node in raw mode at a speed, re-opening it in place, changing its speed.
#include "comms/DescriptorLink.h"
#include "comms/SerialComms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vlx {

namespace {

bool CaseInsensitiveLess(const std::string& a, const std::string& b) {
    const int order = ::strcasecmp(a.c_str(), b.c_str());
    return order != 0 ? order < 0 : a < b;
}

}  // namespace

std::vector<std::string> SerialComms::GetSerialPorts() {
    std::vector<std::string> ports;
    udev* context = udev_new();
    if (context == nullptr) return ports;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate != nullptr) {
        udev_enumerate_add_match_subsystem(enumerate, "tty");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (device == nullptr) continue;
            const char* node = udev_device_get_devnode(device);
            const char* name = udev_device_get_sysname(device);
            const bool rfcomm = name != nullptr && std::strncmp(name, "rfcomm", 6) == 0;
            // Virtual terminals, consoles and pseudo-terminals have no parent
            // device; bound Bluetooth serial ports are virtual but real links.
            bool wanted = node != nullptr && (rfcomm || udev_device_get_parent(device) != nullptr);
            if (wanted && name != nullptr && std::strncmp(name, "ttyS", 4) == 0) {
                // On-board UART slots without hardware report type 0.
                const char* uartType = udev_device_get_sysattr_value(device, "type");
                if (uartType == nullptr || std::strcmp(uartType, "0") == 0) wanted = false;
            }
            if (wanted) ports.emplace_back(node);
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
    std::sort(ports.begin(), ports.end(), CaseInsensitiveLess);
    return ports;
}

int SerialComms::OpenSerialPort(const std::string& path, int baud, int type, int mode) {
    return OpenSerialPortInternal(path, baud, type, mode, true);
}

int SerialComms::ReOpenSerialPort(const std::string& path, int baud, int type, int mode) {
    // Exclusive access would refuse our own second open: release it on the
    // old descriptor, open anew, then let the old one go.
    SerialPort& port = m_serialPort;
    const int old = port.fileDescriptor;
    if (old >= 0) ::ioctl(old, TIOCNXCL);
    const int fd = OpenSerialPortInternal(path, baud, type, mode, false);
    if (fd >= 0) {
        if (old >= 0 && old != fd) ::close(old);
    } else if (old >= 0) {
        ::ioctl(old, TIOCEXCL);
        port.isOpen = true;
    }
    return fd;
}

int SerialComms::OpenSerialPortInternal(const std::string& path, int baud, int type, int /*mode*/, bool reset) {
    SerialPort& port = m_serialPort;
    port.isOpen = false;
    if (reset) port.reset();

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    if (!::isatty(fd)) {
        const int error = errno != 0 ? errno : ENOTTY;
        ::close(fd);
        return -error;
    }
    termios settings{};
    int error = 0;
    if (::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &settings) != 0) error = errno;
    if (error == 0) {
        if (!MakeRawSettings(settings, baud, type)) error = errno;
    }
    if (error == 0) {
        settings.c_cc[VMIN] = 100;
        settings.c_cc[VTIME] = 2;
        settings.c_iflag |= IXON | IGNPAR | BRKINT;
        if (::tcsetattr(fd, TCSADRAIN, &settings) != 0) error = errno;
    }
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    // The line never becomes our controlling terminal: a device that goes
    // away would otherwise hang up the whole program.
    port.setPortName(path);
    port.BaudRate = baud;
    port.isNetworkConnection = false;
    InstallLink(std::make_shared<DescriptorLink>(fd, path));
    port.fileDescriptor = fd;
    m_serialPortHasDisappeared = false;
    port.isOpen = true;
    port.readEnabled = true;
    WakeReader();
    SignalState();
    return fd;
}

void SerialComms::ChangeBaud(int fd, int baud) {
    if (fd == kNoLink || m_serialPort.fileDescriptor != fd) return;
    if (std::shared_ptr<Link> link = CurrentLink()) link->SetSpeed(baud);
}

}  // namespace vlx
