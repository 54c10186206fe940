/*
 * Builds a plain-text description of the machine by reading Linux system files under a root
 * folder, so the same code runs against "/" or a test tree laid out the same way. ReadSmallFile
 * and FirstLine supply raw text, small parsers pull single facts out of os-release, /proc/cpuinfo,
 * /proc/meminfo and the drm and DMI folders, and Line turns each fact into a padded "label: value"
 * line. SystemInformationText calls these in a fixed label order. A helper that finds nothing
 * returns an empty string, and its line is still written. PciDeviceName is shared with callers
 * outside and is used here by DisplayChipset to name the display adapter.
 */
#include "reports/SystemInformation.h"

#include "util/TextHelpers.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace vlx {

namespace {

namespace fs = std::filesystem;

// System files are small; a file that is not is cut off here.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Reads at most kMaxFileBytes in one read. A missing or unreadable file gives an empty string
// rather than an error.
std::string ReadSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(kMaxFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read, so shrinking to it drops the unused NUL padding
    // and leaves a short file at its true length.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The first line of a file, trimmed.
std::string FirstLine(const fs::path& path) {
    const std::string text = ReadSmallFile(path);
    // With no newline, find returns npos and substr(0, npos) takes the whole text, so a one-line
    // file without a trailing newline and an empty file both work.
    return TrimWhitespace(text.substr(0, text.find('\n')));
}

// ASCII-only and independent of locale; used so that hexadecimal ids compare equal in any case.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "KEY=value" or "KEY="value"" of os-release.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // rfind at position 0 is a prefix test. Including the "=" keeps a key from matching a
        // longer key that starts with it, and the first matching line wins.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = TrimWhitespace(line.substr(key.size() + 1));
        // Removes one pair of matching quotes: PRETTY_NAME="Example OS 1" gives Example OS 1. A
        // value with mismatched quotes is returned as written, and escapes inside are not undone.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// The "name : value" records of /proc/cpuinfo, one map per processor.
std::vector<std::vector<std::pair<std::string, std::string>>> CpuRecords(const std::string& text) {
    // Starts with one empty record so the first processor's lines have somewhere to go.
    std::vector<std::vector<std::pair<std::string, std::string>>> records(1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (TrimWhitespace(line).empty()) {
            // Blank lines separate processors. A run of blank lines opens only one new record,
            // because an empty record is reused.
            if (!records.back().empty()) records.emplace_back();
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Splits at the first colon, so a value keeps any colons of its own: "cpu MHz\t\t:
        // 2400.000" gives ("cpu MHz", "2400.000").
        records.back().emplace_back(TrimWhitespace(line.substr(0, colon)), TrimWhitespace(line.substr(colon + 1)));
    }
    // Drops the empty record left by trailing blank lines, so empty text gives no records at all.
    if (records.back().empty()) records.pop_back();
    return records;
}

// Linear search; the first key that matches wins. An absent field and an empty value both come
// back as an empty string.
std::string Field(const std::vector<std::pair<std::string, std::string>>& record, const std::string& name) {
    for (const auto& [key, value] : record)
        if (key == name) return value;
    return {};
}

std::string Line(const char* label, const std::string& value) {
    char padded[32];
    // "%-20s" pads the label with spaces to 20 characters: "Memory" becomes "Memory", 14 blanks,
    // then ": ". The 32-byte buffer holds labels of up to 29 characters whole.
    std::snprintf(padded, sizeof padded, "%-20s: ", label);
    return padded + value + "\n";
}

std::string KernelVersion(const fs::path& root) {
    std::string type = FirstLine(root / "proc/sys/kernel/ostype");
    std::string release = FirstLine(root / "proc/sys/kernel/osrelease");
    // Falls back to uname only for the real root, since uname reports the running kernel and not
    // whatever a test tree holds.
    if ((type.empty() || release.empty()) && root == fs::path("/")) {
        utsname names{};
        if (::uname(&names) == 0) {
            type = names.sysname;
            release = names.release;
        }
    }
    // When only one part was found, the trim removes the stray blank: "Linux" + " " + "" gives
    // "Linux".
    if (type.empty() && release.empty()) return {};
    return TrimWhitespace(type + " " + release);
}

std::string CpuFrequency(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& first) {
    const std::string maxKHz = FirstLine(root / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    char text[32];
    // cpuinfo_max_freq is in kHz. Requiring only digits and fewer than 12 of them keeps stod from
    // throwing. For example, 2400000 / 1e6 gives "2.40 GHz".
    if (!maxKHz.empty() && maxKHz.find_first_not_of("0123456789") == std::string::npos && maxKHz.size() < 12) {
        std::snprintf(text, sizeof text, "%.2f GHz", std::stod(maxKHz) / 1e6);
        return text;
    }
    // Falls back to the first processor's "cpu MHz", printed as a whole number: "2400.000" gives
    // "2400 MHz".
    const std::string mhz = Field(first, "cpu MHz");
    if (mhz.empty()) return {};
    // stod throws on text that does not start with a number; the catch turns that into an empty
    // value.
    try {
        std::snprintf(text, sizeof text, "%.0f MHz", std::stod(mhz));
        return text;
    } catch (...) {
        return {};
    }
}

std::string Memory(const std::string& meminfo) {
    std::istringstream lines(meminfo);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        try {
            // substr(9) skips "MemTotal:", and stod skips the blanks and stops at " kB". 16314752
            // kB / 1048576 ≈ 15.56 prints "16 GB", while 524288 kB is under 1 GiB and prints "512
            // MB".
            const double kib = std::stod(line.substr(9));
            char text[32];
            const double gib = kib / (1024.0 * 1024.0);
            if (gib >= 1)
                std::snprintf(text, sizeof text, "%.0f GB", gib);
            else
                std::snprintf(text, sizeof text, "%.0f MB", kib / 1024.0);
            return text;
        } catch (...) {
            // A malformed MemTotal line ends the search with an empty value; later lines are not
            // tried.
            return {};
        }
    }
    return {};
}

std::string DisplayChipset(const fs::path& root) {
    std::error_code error;
    // The set orders cards by path, so the scan goes card0, card1 and so on (card10 sorts before
    // card2).
    std::set<fs::path> cards;
    // The error_code overloads make a missing or unreadable drm folder end the loop instead of
    // throwing.
    for (fs::directory_iterator it(root / "sys/class/drm", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // card0, card1: not their connectors (card0-HDMI-A-1).
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.insert(it->path());
    }
    for (const fs::path& card : cards) {
        std::string vendor = Lower(FirstLine(card / "device/vendor"));
        std::string device = Lower(FirstLine(card / "device/device"));
        if (vendor.rfind("0x", 0) == 0) vendor = vendor.substr(2);
        if (device.rfind("0x", 0) == 0) device = device.substr(2);
        // After any "0x" prefix is removed ("0x8086" becomes "8086"), both ids must be four
        // characters long; otherwise the next card is tried.
        if (vendor.size() != 4 || device.size() != 4) continue;
        // The first card with usable ids decides the result. The name comes from the first ID list
        // that exists, or the ids "vvvv:dddd" are returned when neither list exists.
        for (const char* list : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"})
            if (fs::exists(root / list, error)) return PciDeviceName(root / list, vendor, device);
        return vendor + ":" + device;
    }
    return {};
}

}  // namespace

// Makes one pass over the list. It finds the vendor line, then reads that vendor's tab-indented
// device lines until the next unindented line. Lines with two leading tabs (subsystems) are
// skipped.
std::string PciDeviceName(const fs::path& pciIds, const std::string& vendor, const std::string& device) {
    const std::string wantedVendor = Lower(vendor);
    const std::string wantedDevice = Lower(device);
    const std::string fallback = wantedVendor + ":" + wantedDevice;
    std::ifstream in(pciIds);
    std::string vendorName;
    bool inVendor = false;
    std::size_t read = 0;
    for (std::string line; std::getline(in, line);) {
        // Counts bytes read, newline included, and gives up after 16 times kMaxFileBytes.
        read += line.size() + 1;
        if (read > 16 * kMaxFileBytes) break;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            // A vendor line: "8086  Intel Corporation". The list ends its
            // vendors with the device classes ("C 00 ...").
            if (inVendor) break;
            // A vendor line is four id characters followed by a blank, and the size check ensures
            // a name follows. "abcd  Example Vendor" gives vendorName "Example Vendor".
            if (line.size() > 6 && Lower(line.substr(0, 4)) == wantedVendor && line[4] == ' ') {
                inVendor = true;
                vendorName = TrimWhitespace(line.substr(4));
            }
            continue;
        }
        if (!inVendor || line.size() < 2 || line[1] == '\t') continue;
        // A device line is a tab, four id characters and a blank: "\t1234  Example Device" returns
        // "Example Vendor Example Device".
        if (line.size() > 7 && Lower(line.substr(1, 4)) == wantedDevice && line[5] == ' ')
            return vendorName + " " + TrimWhitespace(line.substr(5));
    }
    // A known vendor with an unknown device gives "Example Vendor (abcd:1234)". An unknown vendor
    // or an unreadable list gives "abcd:1234".
    return inVendor ? vendorName + " (" + fallback + ")" : fallback;
}

std::string SystemInformationText(const fs::path& root) {
    std::string osRelease = ReadSmallFile(root / "etc/os-release");
    if (osRelease.empty()) osRelease = ReadSmallFile(root / "usr/lib/os-release");
    const auto cpus = CpuRecords(ReadSmallFile(root / "proc/cpuinfo"));
    // The first processor's record, or an empty one. It supplies the model name and the MHz
    // fallback.
    const std::vector<std::pair<std::string, std::string>> first =
        cpus.empty() ? decltype(cpus)::value_type{} : cpus.front();

    // Physical packages and cores, as distinct "physical id" and
    // ("physical id", "core id") pairs; without them each processor counts.
    std::set<std::string> packages;
    std::set<std::pair<std::string, std::string>> cores;
    std::size_t processors = 0;
    for (const auto& record : cpus) {
        // Records with no "processor" line are not counted at all.
        if (Field(record, "processor").empty()) continue;
        ++processors;
        const std::string package = Field(record, "physical id");
        const std::string core = Field(record, "core id");
        if (!package.empty()) packages.insert(package);
        if (!package.empty() && !core.empty()) cores.emplace(package, core);
    }
    // Example: 16 processors spread over physical ids 0 and 1, with core ids 0 to 3 in each, give
    // CPUs "2" and cores "8". Without physical ids, CPUs are "1" and cores equal the processor
    // count. With no processors, both values are empty.
    const std::string cpuCount =
        processors == 0 ? std::string() : std::to_string(packages.empty() ? 1 : packages.size());
    const std::string coreCount =
        processors == 0 ? std::string() : std::to_string(cores.empty() ? processors : cores.size());

    const fs::path dmi = root / "sys/class/dmi/id";
    std::string text;
    text += Line("OS Name", OsReleaseValue(osRelease, "PRETTY_NAME"));
    text += Line("Kernel Version", KernelVersion(root));
    text += Line("Model", FirstLine(dmi / "product_name"));
    text += Line("Model Identifier", FirstLine(dmi / "product_version"));
    text += Line("Processor Name", Field(first, "model name"));
    text += Line("CPU Frequency", CpuFrequency(root, first));
    text += Line("Number of CPU's", cpuCount);
    text += Line("Number of Cores", coreCount);
    text += Line("Memory", Memory(ReadSmallFile(root / "proc/meminfo")));
    // Linux does not say what the front-side bus runs at.
    text += Line("Bus Frequency", {});
    text += Line("Display Chipset", DisplayChipset(root));
    return text;
}

}  // namespace vlx
