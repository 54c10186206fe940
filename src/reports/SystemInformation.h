// A short description of the computer for user reports: one line per item,
// each label padded to 20 characters, then ": " and the value. The labels
// and their order are what the reports have always carried; on Linux the
// values come from /etc/os-release, the kernel's own files, the firmware's
// DMI table, /proc/cpuinfo and /proc/meminfo, and the display adapter under
// /sys/class/drm (named through the PCI ID list when it is installed). A
// missing source leaves its line with an empty value.
#pragma once

#include <filesystem>
#include <string>

namespace vlx {

// Where the facts are read: a folder laid out like "/" (tests use their own).
std::string SystemInformationText(const std::filesystem::path& root = "/");

// The name the PCI ID list gives a device ("Vendor Device"), or the ids as
// "vvvv:dddd" when the list does not have it. vendor and device are four
// hexadecimal digits, any case.
std::string PciDeviceName(const std::filesystem::path& pciIds, const std::string& vendor, const std::string& device);

}  // namespace vlx
