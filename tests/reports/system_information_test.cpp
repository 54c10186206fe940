// The computer's description in user reports, read from a folder laid out
// like "/" with the files a Linux machine has, and from this machine itself.
#include "reports/SystemInformation.h"
#include "support/HttpsServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace vlx {
namespace {

using test::WriteTestFile;

// These labels appear in the order SystemInformationText writes them. Tests build each expected
// line as the label padded with spaces to 20 characters, then ": ".
const char* const kLabels[] = {"OS Name",        "Kernel Version", "Model",           "Model Identifier",
                               "Processor Name", "CPU Frequency",  "Number of CPU's", "Number of Cores",
                               "Memory",         "Bus Frequency",  "Display Chipset"};

// Two processors of one package, two cores; a Debian system with an Intel
// graphics adapter the PCI ID list knows.
void WriteMachine(const std::string& root) {
    // Only PRETTY_NAME is expected in the report; the other os-release keys are there to be
    // skipped.
    WriteTestFile(root, "etc/os-release",
                  "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    WriteTestFile(root, "proc/sys/kernel/ostype", "Linux\n");
    // The kernel line joins ostype and osrelease with one space.
    WriteTestFile(root, "proc/sys/kernel/osrelease", "6.1.0-28-amd64\n");
    WriteTestFile(root, "sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9\n");
    WriteTestFile(root, "sys/class/dmi/id/product_version", "20XW0026GE\n");
    std::string cpuinfo;
    // Four processor entries, all with physical id 0, and core ids 0, 0, 1, 1 from i / 2. The
    // report must therefore count 1 CPU package and 2 cores, not 4.
    for (int i = 0; i < 4; ++i)
        cpuinfo += "processor\t: " + std::to_string(i) +
                   "\nvendor_id\t: GenuineIntel\nmodel name\t: 11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz\n"
                   "cpu MHz\t\t: 1200.000\nphysical id\t: 0\ncore id\t\t: " +
                   std::to_string(i / 2) + "\n\n";
    WriteTestFile(root, "proc/cpuinfo", cpuinfo);
    // The value is in kHz: 4700000 kHz is shown as 4.70 GHz.
    WriteTestFile(root, "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n");
    // MemTotal is 16088760 kB; 16088760 / 1048576 is about 15.3, shown as 15 GB. MemFree is not
    // used.
    WriteTestFile(root, "proc/meminfo", "MemTotal:       16088760 kB\nMemFree:         1234 kB\n");
    WriteTestFile(root, "sys/class/drm/card0/device/vendor", "0x8086\n");
    WriteTestFile(root, "sys/class/drm/card0/device/device", "0x9a49\n");
    WriteTestFile(root, "sys/class/drm/card0-eDP-1/status", "connected\n");
    // Device 9a49 also appears under another vendor, next to a similar device 9a40, and a
    // subsystem line follows it. Only the device line under the card's own vendor may supply the
    // name, and a class line ends the list.
    WriteTestFile(root, "usr/share/misc/pci.ids",
                  "# pci.ids excerpt\n"
                  "10de  NVIDIA Corporation\n"
                  "\t9a49  Not this one\n"
                  "8086  Intel Corporation\n"
                  "\t9a40  TigerLake-LP GT2\n"
                  "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
                  "\t\t1028 0a39  Subsystem line\n"
                  "C 03  Display controller\n");
}

TEST(SystemInformation, EveryLineFromItsLinuxSource) {
    const std::string root = test::MakeTempFolder("vlx-sysinfo");
    WriteMachine(root);
    // Bus Frequency stays empty even with every file written.
    EXPECT_EQ(SystemInformationText(root),
              "OS Name             : Debian GNU/Linux 12 (bookworm)\n"
              "Kernel Version      : Linux 6.1.0-28-amd64\n"
              "Model               : ThinkPad X1 Carbon Gen 9\n"
              "Model Identifier    : 20XW0026GE\n"
              "Processor Name      : 11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz\n"
              "CPU Frequency       : 4.70 GHz\n"
              "Number of CPU's     : 1\n"
              "Number of Cores     : 2\n"
              "Memory              : 15 GB\n"
              "Bus Frequency       : \n"
              "Display Chipset     : Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]\n");

    // Without the frequency file the first processor's clock is given; an
    // adapter the list does not know is named by its ids.
    std::filesystem::remove(root + "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    WriteTestFile(root, "sys/class/drm/card0/device/device", "0x1234\n");
    const std::string text = SystemInformationText(root);
    // Without the max-frequency file, the cpuinfo "cpu MHz" of 1200.000 is shown as 1200 MHz.
    EXPECT_NE(text.find("CPU Frequency       : 1200 MHz\n"), std::string::npos) << text;
    // A device id missing from the list falls back to the vendor's name with vendor:device in
    // parentheses.
    EXPECT_NE(text.find("Display Chipset     : Intel Corporation (8086:1234)\n"), std::string::npos) << text;
    std::filesystem::remove_all(root);
}

// In an empty folder each line keeps its label and padding, with nothing after ": ".
TEST(SystemInformation, MissingSourcesKeepTheirLinesEmpty) {
    const std::string root = test::MakeTempFolder("vlx-sysinfo-empty");
    std::string expected;
    for (const char* label : kLabels)
        expected += std::string(label) + std::string(20 - std::string(label).size(), ' ') + ": \n";
    EXPECT_EQ(SystemInformationText(root), expected);
    std::filesystem::remove_all(root);
}

// Values on a real machine vary, so only the first 22 characters are compared: the 20-character
// padded label plus ": ". There must be exactly eleven lines.
TEST(SystemInformation, ThisMachineGivesEveryLabelInOrder) {
    std::istringstream lines(SystemInformationText());
    std::string line;
    for (const char* label : kLabels) {
        ASSERT_TRUE(std::getline(lines, line)) << label;
        EXPECT_EQ(line.substr(0, 22), std::string(label) + std::string(20 - std::string(label).size(), ' ') + ": ");
    }
    EXPECT_FALSE(std::getline(lines, line)) << "eleven lines";
}

}  // namespace
}  // namespace vlx
