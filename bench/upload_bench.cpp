// Upload speed: 1 MiB by XMODEM over a pseudo-terminal to lrzsz's rx,
// once from the engine and once from lrzsz's own sender sx, timed from the
// start of the receiver until it has written the file and exited.
#include "comms/SerialComms.h"
#include "support/PtyPeer.h"
#include "support/XmodemRelay.h"
#include "util/HeadlessUI.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <pty.h>
#include <random>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double EngineSeconds(const std::vector<std::uint8_t>& image, const fs::path& folder) {
    vlx::HeadlessUI ui;
    vlx::InstallUIServices(&ui);
    vlx::test::PtyPeer peer;
    std::atomic<bool> connected{true};
    std::atomic<bool> started{false};
    peer.SetResponder([&](const std::string& line) {
        if (line.rfind("fupdate", 0) == 0) started = true;
        return std::string("OK\r\n");
    });
    double seconds = -1;
    {
        vlx::SerialComms engine(connected);
        engine.OpenSerialPort(peer.TerminalPath(), 115200, 0, 0);
        engine.EnableReceiver([](const std::string&) {});
        vlx::UploadContext context;
        context.newPlatform = true;
        int result = -100;
        std::thread uploader([&] { result = engine.DoXmodemImageUpload(image, context, 1); });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int master = peer.ReleaseMaster();
        const auto start = Clock::now();
        const pid_t relay = vlx::test::StartRelay(master, "rx -b -y -q engine.bin", folder.string());
        ::close(master);
        const int status = vlx::test::WaitForProcess(relay, 600000);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        uploader.join();
        if (result != 0 || status != 0) std::fprintf(stderr, "engine upload failed: %d, rx %d\n", result, status);
    }
    vlx::InstallUIServices(nullptr);
    return seconds;
}

double SxSeconds(const fs::path& file, const fs::path& folder) {
    int master = -1;
    int terminal = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &terminal, nullptr, &raw, nullptr) != 0) return -1;
    const auto start = Clock::now();
    const pid_t relay = vlx::test::StartRelay(master, "rx -b -y -q sx.bin", folder.string());
    const pid_t sender = vlx::test::StartOnDescriptor(terminal, {"sx", "-b", "-q", file.string()}, folder.string());
    ::close(master);
    ::close(terminal);
    const int status = vlx::test::WaitForProcess(relay, 600000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (vlx::test::WaitForProcess(sender, 10000) != 0 || status != 0) std::fprintf(stderr, "sx upload failed\n");
    return seconds;
}

}  // namespace

int main() {
    if (!vlx::test::HaveProgram("rx") || !vlx::test::HaveProgram("sx") || !vlx::test::HaveProgram("socat")) {
        std::fprintf(stderr, "needs lrzsz (rx, sx) and socat\n");
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / ("vlx_upload_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<std::uint8_t> image(1 << 20);
    std::mt19937 random(1);
    for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
    const fs::path file = folder / "image.bin";
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(image.data(), 1, image.size(), out);
        std::fclose(out);
    }
    // Alternate the two senders and compare medians: the machine's noise is
    // of the same size as the difference being measured.
    std::vector<double> ours;
    std::vector<double> theirs;
    bool same = true;
    for (int round = 0; round < 5; ++round) {
        ours.push_back(EngineSeconds(image, folder));
        theirs.push_back(SxSeconds(file, folder));
        same = same && fs::file_size(folder / "engine.bin") == image.size() &&
               fs::file_size(folder / "sx.bin") == image.size();
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("1 MiB XMODEM upload over a pseudo-terminal to rx (median of %zu runs each):\n", ours.size());
    std::printf("  engine: %.3f s\n  sx:     %.3f s\n  ratio engine/sx: %.3f (target: at most 1.0)%s\n", median(ours),
                median(theirs), median(ours) / median(theirs), same ? "" : "  (a received file has the wrong size)");
    fs::remove_all(folder);
    return same ? 0 : 1;
}
