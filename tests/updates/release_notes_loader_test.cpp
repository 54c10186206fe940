// The release notes window's loader: the notes from a mirror folder or an
// HTTPS address on 127.0.0.1, the messages, one loader at a time, and a
// closed window left as it was.
#include "updates/ReleaseNotesLoader.h"

#include "util/HeadlessUI.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

namespace vlx::updates {
namespace {

using namespace std::chrono_literals;

// A TCP server on 127.0.0.1 that accepts connections and either closes each
// at once or holds it without a word.
class SilentServer {
public:
    enum class Mode { CloseAtOnce, Hold };
    explicit SilentServer(Mode mode) : m_mode(mode) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~SilentServer() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_held) ::close(fd);
        ::close(m_fd);
    }
    std::string Root() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/updates"; }
    int Accepted() const { return m_accepted; }

private:
    void Serve() {
        while (!m_stop) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++m_accepted;
            if (m_mode == Mode::CloseAtOnce)
                ::close(client);
            else
                m_held.push_back(client);
        }
    }

    Mode m_mode;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_held;
    std::thread m_thread;
};

class ReleaseNotesLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallUIServices(&ui);
        settings.RegisterDefaults(ApplicationDefaults());
        InstallSettingsStore(&settings);
        char folder[] = "/tmp/vlx-notes-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        mirror = folder;
        notesFile = mirror / kReleaseNotesPath;
        std::filesystem::create_directories(notesFile.parent_path());
    }
    void TearDown() override {
        std::filesystem::remove_all(mirror);
        InstallSettingsStore(nullptr);
        InstallUIServices(nullptr);
    }
    void WriteNotes(const std::string& bytes) { std::ofstream(notesFile, std::ios::binary) << bytes; }
    std::string MirrorRoot() const { return "file://" + mirror.string(); }
    // Runs the main loop until the condition holds (also one that no posted
    // work changes, such as the server's count).
    bool WaitFor(const std::function<bool()>& condition, HeadlessUI::Clock::duration timeout) {
        const auto deadline = HeadlessUI::Clock::now() + timeout;
        while (!condition()) {
            if (HeadlessUI::Clock::now() > deadline) return false;
            ui.RunFor(10ms);
        }
        return true;
    }
    bool WaitUntilDone(ReleaseNotesLoader& loader, HeadlessUI::Clock::duration timeout = 5s) {
        return WaitFor([&] { return !loader.Loading(); }, timeout);
    }

    HeadlessUI ui;
    MemorySettingsStore settings;
    std::filesystem::path mirror;
    std::filesystem::path notesFile;
};

const ReleaseNotesContent kLoading{kReleaseNotesLoadingText, false, true};
const ReleaseNotesContent kUnavailable{kReleaseNotesUnavailableText, false, true};

TEST_F(ReleaseNotesLoaderTest, ShowsTheNotesAfterTheWaitingText) {
    WriteNotes("{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\b Version 2\\b0\\par Caf\\'e9}");
    ReleaseNotesLoader loader(MirrorRoot() + "/");
    std::vector<ReleaseNotesContent> shown;
    loader.changed = [&] { shown.push_back(loader.Content()); };
    const auto started = HeadlessUI::Clock::now();
    ASSERT_TRUE(loader.LaunchReaderThread());
    EXPECT_TRUE(loader.Loading());
    EXPECT_EQ(loader.Content(), kLoading);
    ASSERT_TRUE(WaitUntilDone(loader));
    EXPECT_GE(HeadlessUI::Clock::now() - started, 450ms);  // the pause before the fetch
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], kLoading);
    const ReleaseNotesContent& notes = loader.Content();
    EXPECT_TRUE(notes.rich);
    EXPECT_FALSE(notes.centered);
    EXPECT_NE(notes.text.find("<b>Version 2</b></p><p>Caf\u00e9</p>"), std::string::npos) << notes.text;

    // Shown again: loaded again.
    WriteNotes("{\\rtf1 Version 3}");
    loader.WindowClosing();
    ASSERT_TRUE(loader.LaunchReaderThread());
    ASSERT_TRUE(WaitUntilDone(loader));
    EXPECT_NE(loader.Content().text.find("Version 3"), std::string::npos);
}

TEST_F(ReleaseNotesLoaderTest, TextThatIsNotRtfShowsAsPlainText) {
    WriteNotes("Version 2 <b>& more</b>\n{\\rtf1 after");
    ReleaseNotesLoader loader(MirrorRoot());
    loader.LaunchReaderThread();
    ASSERT_TRUE(WaitUntilDone(loader));
    EXPECT_EQ(loader.Content(), (ReleaseNotesContent{"Version 2 <b>& more</b>\n{\\rtf1 after", false, false}));
}

TEST_F(ReleaseNotesLoaderTest, MissingOrEmptyNotesShowTheMessage) {
    ReleaseNotesLoader loader(MirrorRoot());
    loader.LaunchReaderThread();
    ASSERT_TRUE(WaitUntilDone(loader));
    EXPECT_EQ(loader.Content(), kUnavailable);

    WriteNotes("");
    loader.WindowClosing();
    loader.LaunchReaderThread();
    ASSERT_TRUE(WaitUntilDone(loader));
    EXPECT_EQ(loader.Content(), kUnavailable);
}

TEST_F(ReleaseNotesLoaderTest, NotesAddressUnderTheRoot) {
    ReleaseNotesLoader loader("https://updates.example.org//");
    EXPECT_EQ(
        loader.NotesURL(),
        "https://updates.example.org/products/lens_controller/release_notes/Vorlix%20Release%20Notes.rtfd/TXT.rtf");
    loader.SetRoot("file:///srv/mirror");
    EXPECT_EQ(loader.Root(), "file:///srv/mirror");
}

// A server that drops every connection: two attempts, then the message.
// Shown twice quickly, the window still gets one loader.
TEST_F(ReleaseNotesLoaderTest, OneLoaderAtATimeWithTwoAttempts) {
    SilentServer server(SilentServer::Mode::CloseAtOnce);
    ReleaseNotesLoader loader(server.Root());
    int changes = 0;
    loader.changed = [&] { ++changes; };
    EXPECT_TRUE(loader.LaunchReaderThread());
    EXPECT_FALSE(loader.LaunchReaderThread());
    ASSERT_TRUE(WaitUntilDone(loader, 20s));
    EXPECT_EQ(loader.Content(), kUnavailable);
    EXPECT_EQ(server.Accepted(), 2);
    EXPECT_EQ(changes, 2);
}

// Closed during the pause: nothing is fetched and the view keeps the
// waiting text.
TEST_F(ReleaseNotesLoaderTest, ClosedBeforeTheFetchLeavesTheWindowAlone) {
    WriteNotes("{\\rtf1 Version 2}");
    ReleaseNotesLoader loader(MirrorRoot());
    int changes = 0;
    loader.changed = [&] { ++changes; };
    loader.LaunchReaderThread();
    loader.WindowClosing();
    ASSERT_TRUE(WaitUntilDone(loader, 2s));
    ui.RunFor(700ms);
    EXPECT_EQ(loader.Content(), kLoading);
    EXPECT_EQ(changes, 1);
}

// Closed while the server holds the connection without a word: the fetch is
// given up at once, no second attempt is made, the view is not touched.
TEST_F(ReleaseNotesLoaderTest, ClosedDuringASlowFetchLeavesTheWindowAlone) {
    SilentServer server(SilentServer::Mode::Hold);
    ReleaseNotesLoader loader(server.Root());
    FetchOptions slow;
    slow.maxBytes = kMaxReleaseNotesBytes;
    slow.connectTimeout = 30s;
    slow.stallTimeout = 30s;
    loader.SetFetchOptions(slow);
    int changes = 0;
    loader.changed = [&] { ++changes; };
    loader.LaunchReaderThread();
    ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }, 5s));
    ui.RunFor(200ms);
    EXPECT_TRUE(loader.Loading());
    loader.WindowClosing();
    // The fetch notices within a second or so.
    ASSERT_TRUE(WaitUntilDone(loader, 3s));
    ui.RunFor(300ms);
    EXPECT_EQ(loader.Content(), kLoading);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(server.Accepted(), 1);
}

// Closed and shown again while the first loader still waits on the server:
// that one is left to end, then a new one loads into the window.
TEST_F(ReleaseNotesLoaderTest, ShownAgainWhileTheClosedLoaderEndsLoadsAfresh) {
    SilentServer server(SilentServer::Mode::Hold);
    WriteNotes("{\\rtf1 From the mirror}");
    ReleaseNotesLoader loader(server.Root());
    loader.LaunchReaderThread();
    ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }, 5s));
    loader.WindowClosing();
    loader.SetRoot(MirrorRoot());
    EXPECT_FALSE(loader.LaunchReaderThread());
    ASSERT_TRUE(WaitFor([&] { return loader.Content().rich; }, 8s));
    EXPECT_NE(loader.Content().text.find("From the mirror"), std::string::npos);
    EXPECT_FALSE(loader.Loading());
}

// Destroyed while its loader waits on the server: the fetch is cancelled,
// the thread ends, and its posted result finds nothing to touch.
TEST_F(ReleaseNotesLoaderTest, DestroyedWhileLoading) {
    SilentServer server(SilentServer::Mode::Hold);
    {
        ReleaseNotesLoader loader(server.Root());
        loader.LaunchReaderThread();
        ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }, 5s));
        loader.changed = [] { ADD_FAILURE() << "changed after destruction"; };
    }
    ui.RunFor(300ms);
}

}  // namespace
}  // namespace vlx::updates
