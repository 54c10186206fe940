// The engine's receive pipeline fed a device's bytes, with the device
// session's handling of unsolicited lines behind it: the bytes go into one
// end of a socket pair whose other end is attached to an engine the way every
// transport attaches its descriptor; the low-level reader, the line receiver
// (line framing, prompts, runaway lines, reply matching, the XMODEM trigger)
// and the response handler run as in the program, and each line is delivered
// on the headless main loop to a VLXInterface (focus, flags, lens, aperture
// and distance-stop lines, errors, banners). The session has no link of its
// own, so what it would send goes nowhere; for the same reason a restart
// banner is delivered with restart detection held (identifying the unit
// again would wait out its banner waits on the missing link, seconds per
// input).
//
// The first byte sets the link: bit 0 network, bit 1 terminal line ends,
// bit 2 control characters filtered, bit 3 an upload armed (an "OK" line
// switches to XMODEM bytes), bit 4 lines forwarded to another window and
// shared, bit 5 restart banners ignored, bit 6 a command waits for a reply
// while the bytes arrive. The rest is what the device sends.
#include "comms/DeviceProtocol.h"
#include "comms/SerialComms.h"
#include "device/MainWindowModel.h"
#include "device/VLXInterface.h"
#include "util/HeadlessUI.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"

#include "FuzzCheck.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

using namespace vlx;
using namespace std::chrono_literals;

namespace {

// Follows the input, on a line of its own, so the harness knows when every
// earlier line has been delivered.
constexpr char kEndLine[] = "FUZZ-INPUT-END";

// Longest time one input may take to pass through before it counts as a hang.
constexpr auto kLimit = 10s;

SettingsStore& SessionSettings() {
    static MemorySettingsStore* settings = [] {
        auto* store = new MemorySettingsStore;
        store->RegisterDefaults(ApplicationDefaults());
        return store;
    }();
    return *settings;
}

// Writes everything, taking the engine's commands out of the socket as they
// come so that neither side blocks.
void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        pollfd events{fd, POLLOUT | POLLIN, 0};
        if (::poll(&events, 1, 1000) <= 0) continue;
        if (events.revents & POLLIN) {
            char discard[4096];
            (void)::read(fd, discard, sizeof discard);
        }
        if (events.revents & POLLOUT) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        FUZZ_CHECK(!(events.revents & (POLLERR | POLLHUP)));
    }
}

int UnreadBytes(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);
    InstallSettingsStore(&SessionSettings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    const bool network = flags & 0x01;
    std::string bytes = size > 1 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    bytes += "\n";
    bytes += kEndLine;
    bytes += "\n";

    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
    const int device = ends[0];
    const int host = ends[1];

    HeadlessUI ui;
    InstallUIServices(&ui);
    {
        MainWindowModel view;
        auto session = std::make_unique<VLXInterface>(view);
        if (flags & 0x10) {
            session->setResponseHandlerForwarding([](const std::string&) {});
            session->setShareSpontaneousReplies(true);
        }

        std::atomic<bool> connected{true};
        auto engine = std::make_unique<SerialComms>(connected);
        bool ended = false;
        engine->AttachOpenDescriptor(host, "fuzz", network);
        engine->Port().sendLineEnd = flags & 0x02;
        engine->Port().readLineFiltersControlChars = flags & 0x04;
        engine->SetTriggerXModemReceiveMode(flags & 0x08);
        const bool ignoreBanners = flags & 0x20;
        engine->EnableReceiver([&](const std::string& line) {
            if (StripLineEndings(line) == kEndLine) ended = true;
            session->setIgnoreSponteousBootloaderDetection(ignoreBanners || protocol::AnnouncesProgramStart(line));
            session->SpontaneousResponseHandler(line);
            view.Changed();
        });
        engine->enableSpontaneousResponses();

        std::thread command;
        if ((flags & 0x40) && !network)
            command = std::thread(
                [&] { engine->newSendCommandWithMultiLineResponseWithTimeoutLookingForResponse("\rfz", 50, "DONE"); });

        const auto start = std::chrono::steady_clock::now();
        WriteAll(device, bytes);
        if (command.joinable()) command.join();

        // Done when the end line has been delivered, or (after an XMODEM
        // switch or a runaway line) when nothing is left unread.
        auto quiet = std::chrono::steady_clock::now();
        for (;;) {
            ui.RunFor(2ms);
            if (ended) break;
            const auto now = std::chrono::steady_clock::now();
            FUZZ_CHECK(now - start < kLimit);
            char discard[4096];
            while (UnreadBytes(device) > 0 && ::read(device, discard, sizeof discard) > 0) {}
            if (UnreadBytes(host) > 0 || engine->Port().BytesToRead() > 0) quiet = now;
            if (now - quiet > 50ms) break;
        }
        engine->getAllResponses();
        engine->XModemHistory();

        engine->closeSerialPort(host);
        engine.reset();
        session.reset();
    }
    InstallUIServices(nullptr);
    ::close(device);
    return 0;
}
