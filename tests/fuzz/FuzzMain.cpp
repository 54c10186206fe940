// Runs a fuzz target over its seed corpus without libFuzzer: every file named
// on the command line, or found in a folder named there, goes through
// LLVMFuzzerTestOneInput once, in name order. A crash ends the run (under the
// sanitizers with their report), so a corpus entry that once failed keeps
// being checked in every build. As under scripts/fuzz.sh, an input that runs
// longer than 30 s or takes the process above 2 GiB resident ends the run
// too, with the input's name.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(30);
constexpr long kMemoryLimitMiB = 2048;

std::atomic<const char*> g_current{nullptr};
std::atomic<std::chrono::steady_clock::rep> g_started{0};

long ResidentMiB() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// Watches the input being run: a hang or a runaway allocation is a failure
// with the input's name, not a test killed by its time-out without one.
[[noreturn]] void Watchdog() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char* input = g_current.load();
        if (!input) continue;
        const auto ran = std::chrono::steady_clock::now().time_since_epoch().count() - g_started.load();
        const char* what = nullptr;
        if (ran > std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTimeLimit).count())
            what = "ran longer than 30 s";
        else if (ResidentMiB() > kMemoryLimitMiB)
            what = "took more than 2048 MiB";
        if (!what) continue;
        std::fprintf(stderr, "input %s %s\n", input, what);
        std::fflush(stderr);
        std::_Exit(3);
    }
}

bool RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that reading past its end is
    // caught by AddressSanitizer as it would be under libFuzzer.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    static std::uint8_t none = 0;
    std::uint8_t* data = input.empty() ? &none : input.data();
    const std::string name = path.string();
    g_started = std::chrono::steady_clock::now().time_since_epoch().count();
    g_current = name.c_str();
    LLVMFuzzerTestOneInput(data, input.size());
    g_current = nullptr;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (std::filesystem::exists(path, error)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    std::thread(Watchdog).detach();
    for (const auto& file : files) {
        if (!RunFile(file)) return 2;
    }
    std::printf("%zu inputs ran\n", files.size());
    return 0;
}
