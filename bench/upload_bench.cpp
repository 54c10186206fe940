// Upload speed against lrzsz's rx, the engine beside lrzsz's own sender sx:
// - 1 MiB by XMODEM over a bare pseudo-terminal, timed from the start of the
//   receiver until it has written the file and exited;
// - 32 KiB over an emulated 115200 8N1 line (a relay that hands on each byte
//   1/11520 s after the one before it, both ways), timed as the line sees it
//   from the first packet to the ACK of the last: what the turnaround
//   between an ACK and the next packet costs on a real serial line.
// Arguments: --line [ROUNDS] runs only the second comparison (7 rounds unless
// told).
#include "comms/SerialComms.h"
#include "support/PacedLine.h"
#include "support/PtyPeer.h"
#include "support/XmodemRelay.h"
#include "util/HeadlessUI.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// Times the engine's XMODEM upload to rx over a pseudo-terminal. The peer answers command lines
// with OK until a line starting with "fupdate" arrives. Its master side then goes to a relay
// running rx in the folder. The clock runs from the relay's start until rx exits. The time is
// returned even when the upload fails; the failure is only reported on stderr.
double EngineSeconds(const std::vector<std::uint8_t>& image, const fs::path& folder) {
    vlx::HeadlessUI ui;
    vlx::InstallUIServices(&ui);
    vlx::test::PtyPeer peer;
    // Starts true, since no session here sets it.
    std::atomic<bool> connected{true};
    std::atomic<bool> started{false};
    peer.SetResponder([&](const std::string& line) {
        // rfind with position 0 is a prefix test: it matches only lines that begin with "fupdate".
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
        // The upload blocks until it ends, so it runs on its own thread while this one hands the
        // line over to rx. -100 marks a result never written.
        std::thread uploader([&] { result = engine.DoXmodemImageUpload(image, context, 1); });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int master = peer.ReleaseMaster();
        const auto start = Clock::now();
        // After starting the relay, this process closes its own copy of the master descriptor.
        const pid_t relay = vlx::test::StartRelay(master, "rx -b -y -q engine.bin", folder.string());
        ::close(master);
        // Waits at most 600000 ms, ten minutes, for rx.
        const int status = vlx::test::WaitForProcess(relay, 600000);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        uploader.join();
        if (result != 0 || status != 0) std::fprintf(stderr, "engine upload failed: %d, rx %d\n", result, status);
    }
    vlx::InstallUIServices(nullptr);
    return seconds;
}

// The same measurement with sx as the sender. A raw pseudo-terminal pair is made; rx runs through
// the relay on the master side and sx on the terminal side. Both descriptors are closed here once
// the children have started. Returns -1 only if the pair cannot be opened.
double SxSeconds(const fs::path& file, const fs::path& folder) {
    int master = -1;
    int terminal = -1;
    termios raw{};
    // Raw mode keeps the terminal from echoing or translating bytes, which would corrupt XMODEM
    // packets.
    cfmakeraw(&raw);
    if (::openpty(&master, &terminal, nullptr, &raw, nullptr) != 0) return -1;
    const auto start = Clock::now();
    const pid_t relay = vlx::test::StartRelay(master, "rx -b -y -q sx.bin", folder.string());
    const pid_t sender = vlx::test::StartOnDescriptor(terminal, {"sx", "-b", "-q", file.string()}, folder.string());
    ::close(master);
    ::close(terminal);
    const int status = vlx::test::WaitForProcess(relay, 600000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // sx gets 10 s after rx has ended to exit on its own.
    if (vlx::test::WaitForProcess(sender, 10000) != 0 || status != 0) std::fprintf(stderr, "sx upload failed\n");
    return seconds;
}

// 115200 baud at 8N1 is 10 bits per character: 11520 characters per second, about 86.8 µs each.
constexpr double kLineCharactersPerSecond = 11520;  // 115200 baud, 8N1

// The engine's upload over the emulated line: seconds from its first packet
// to the ACK of its last, or -1.
struct LineRun {
    double seconds = -1;    // first packet to the ACK of the last
    double turnaround = 0;  // median from an ACK handed over to the next packet arriving, seconds
};

// Returns the upper median for an even count (for four values, the third smallest) and 0 when
// there are none.
double MedianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts the engine the same way as the plain upload, but hands the master side to a paced line
// running rx. The timing and turnarounds come from that line. On any failure the run keeps its
// default seconds of -1.
LineRun EngineLineRun(const std::vector<std::uint8_t>& image, const fs::path& folder) {
    vlx::HeadlessUI ui;
    vlx::InstallUIServices(&ui);
    vlx::test::PtyPeer peer;
    std::atomic<bool> connected{true};
    std::atomic<bool> started{false};
    peer.SetResponder([&](const std::string& line) {
        if (line.rfind("fupdate", 0) == 0) started = true;
        return std::string("OK\r\n");
    });
    LineRun run;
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
        vlx::test::PacedLine line(peer.ReleaseMaster(), {"rx", "-b", "-y", "-q", "engine-line.bin"}, folder.string(),
                                  kLineCharactersPerSecond);
        const int status = line.Wait(600000);
        uploader.join();
        // A run also counts as failed when the line saw fewer packets than the image holds in
        // 128-byte blocks: 256 for 32 KiB.
        if (result != 0 || status != 0 || line.PacketsSeen() < image.size() / 128)
            std::fprintf(stderr, "engine upload over the line failed: %d, rx %d\n", result, status);
        else
            run = {line.FirstPacketToLastAck().count(), MedianOf(line.Turnarounds())};
    }
    vlx::InstallUIServices(nullptr);
    return run;
}

LineRun SxLineRun(const fs::path& file, const fs::path& folder) {
    int master = -1;
    int terminal = -1;
    termios raw{};
    cfmakeraw(&raw);
    // Without a pseudo-terminal pair the run keeps seconds at -1.
    if (::openpty(&master, &terminal, nullptr, &raw, nullptr) != 0) return {};
    vlx::test::PacedLine line(master, {"rx", "-b", "-y", "-q", "sx-line.bin"}, folder.string(),
                              kLineCharactersPerSecond);
    const pid_t sender = vlx::test::StartOnDescriptor(terminal, {"sx", "-b", "-q", file.string()}, folder.string());
    ::close(terminal);
    const int status = line.Wait(600000);
    // Failure of either sx or rx discards the timing.
    if (vlx::test::WaitForProcess(sender, 10000) != 0 || status != 0) {
        std::fprintf(stderr, "sx upload over the line failed\n");
        return {};
    }
    return {line.FirstPacketToLastAck().count(), MedianOf(line.Turnarounds())};
}

double Median(const std::vector<double>& values) { return MedianOf(values); }

// The fixed seed gives the same bytes on every run, so both senders always send identical data.
std::vector<std::uint8_t> RandomImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    std::mt19937 random(1);
    for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
    return image;
}

// Returns the path it was given, so a caller can write the file and keep its path in one
// expression.
fs::path WriteImage(const std::vector<std::uint8_t>& image, const fs::path& file) {
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
    return file;
}

// Both senders over the emulated line, alternately; true when every
// received file is whole.
bool CompareOverLine(const fs::path& folder, int rounds) {
    // 32 KiB, that is 256 XMODEM packets of 128 bytes.
    const std::vector<std::uint8_t> image = RandomImage(32 * 1024);
    const fs::path file = WriteImage(image, folder / "line-image.bin");
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ourTurns;
    std::vector<double> theirTurns;
    bool same = true;
    // Each round runs the engine and then sx, so drift in the machine's load falls on both.
    for (int round = 0; round < rounds; ++round) {
        const LineRun engineRun = EngineLineRun(image, folder);
        const LineRun sxRun = SxLineRun(file, folder);
        ours.push_back(engineRun.seconds);
        theirs.push_back(sxRun.seconds);
        ourTurns.push_back(engineRun.turnaround);
        theirTurns.push_back(sxRun.turnaround);
        // A failed run (seconds of -1) or a wrong size makes the result false for good. The file
        // sizes are those of this round's files, which each round overwrites.
        same = same && ours.back() > 0 && theirs.back() > 0 &&
               fs::file_size(folder / "engine-line.bin") == image.size() &&
               fs::file_size(folder / "sx-line.bin") == image.size();
    }
    // Used for the difference per packet. Example: engine 3.100 s against sx 3.000 s over 256
    // packets gives +0.391 ms.
    const double packets = static_cast<double>(image.size() / 128);
    const double engine = Median(ours);
    const double sx = Median(theirs);
    std::printf(
        "32 KiB XMODEM upload over an emulated 115200 8N1 line to rx, first packet to last ACK "
        "(median of %zu runs each):\n",
        ours.size());
    const auto lowest = [](const std::vector<double>& values) {
        return *std::min_element(values.begin(), values.end());
    };
    std::printf(
        "  engine: %.3f s (fastest %.3f s)\n  sx:     %.3f s (fastest %.3f s)\n  ratio engine/sx: %.4f (target: at "
        "most 1.0); "
        "engine - sx per packet: %+.3f ms%s\n",
        engine, lowest(ours), sx, lowest(theirs), engine / sx, (engine - sx) * 1000 / packets,
        same ? "" : "  (a transfer failed or a received file has the wrong size)");
    std::printf(
        "  turnaround, ACK handed over to the next packet (median of the runs' medians): engine %.3f ms, sx %.3f ms\n",
        Median(ourTurns) * 1000, Median(theirTurns) * 1000);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    // --line counts only as the first argument.
    const bool lineOnly = argc > 1 && std::strcmp(argv[1], "--line") == 0;
    if (!vlx::test::HaveProgram("rx") || !vlx::test::HaveProgram("sx") || !vlx::test::HaveProgram("socat")) {
        std::fprintf(stderr, "needs lrzsz (rx, sx) and socat\n");
        return 1;
    }
    // The process id in the folder name keeps runs side by side from sharing files.
    const fs::path folder = fs::temp_directory_path() / ("vlx_upload_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    if (lineOnly) {
        // The round count comes from the second argument and is at least 1; a non-numeric value
        // reads as 0 and becomes 1.
        const bool whole = CompareOverLine(folder, argc > 2 ? std::max(1, std::atoi(argv[2])) : 7);
        fs::remove_all(folder);
        return whole ? 0 : 1;
    }
    const std::vector<std::uint8_t> image = RandomImage(1 << 20);
    const fs::path file = WriteImage(image, folder / "image.bin");
    // Alternate the two senders and compare medians: the machine's noise is
    // of the same size as the difference being measured.
    std::vector<double> ours;
    std::vector<double> theirs;
    bool same = true;
    // Five alternating rounds of the 1 MiB upload over the bare pseudo-terminal.
    for (int round = 0; round < 5; ++round) {
        ours.push_back(EngineSeconds(image, folder));
        theirs.push_back(SxSeconds(file, folder));
        same = same && fs::file_size(folder / "engine.bin") == image.size() &&
               fs::file_size(folder / "sx.bin") == image.size();
    }
    std::printf("1 MiB XMODEM upload over a pseudo-terminal to rx (median of %zu runs each):\n", ours.size());
    std::printf("  engine: %.3f s\n  sx:     %.3f s\n  ratio engine/sx: %.3f (target: at most 1.0)%s\n", Median(ours),
                Median(theirs), Median(ours) / Median(theirs), same ? "" : "  (a received file has the wrong size)");
    // The line comparison always follows. The exit status is 1 if either comparison had a failed
    // or wrong-sized transfer.
    same = CompareOverLine(folder, 7) && same;
    fs::remove_all(folder);
    return same ? 0 : 1;
}
