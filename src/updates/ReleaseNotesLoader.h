// The release notes window's logic, headless: what its text view shows, and
// the loader that fetches the notes from the update server in the
// background. The Qt window (ui/ReleaseNotesWindow) shows the content and
// tells the loader when it is shown and when it closes. Main thread, except
// the loader's own thread, which never touches this object: its result is
// posted to the main thread and dropped there when the window has closed
// since (or the object is gone).
#pragma once

#include "updates/UpdateServer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vlx::updates {

inline constexpr const char* kReleaseNotesLoadingText = "Please wait. Loading...";
inline constexpr const char* kReleaseNotesUnavailableText =
    "The release notes were unable to be retrieved from the server.";
inline constexpr const char* kReleaseNotesErrorText =
    "There was an error while retrieving the release notes from the server.";

// What the text view shows.
struct ReleaseNotesContent {
    std::string text;       // HTML when rich, otherwise plain text (UTF-8)
    bool rich = false;      // the notes read from their RTF
    bool centered = false;  // the waiting text and the messages are centred
    bool operator==(const ReleaseNotesContent&) const = default;
};

class ReleaseNotesLoader {
public:
    // rootURL: the server base address the notes are found on (https:// or
    // a file:// mirror folder).
    explicit ReleaseNotesLoader(std::string rootURL);
    // A running loader is told to stop (its fetch is cancelled) and waited for.
    ~ReleaseNotesLoader();
    ReleaseNotesLoader(const ReleaseNotesLoader&) = delete;
    ReleaseNotesLoader& operator=(const ReleaseNotesLoader&) = delete;

    void SetRoot(std::string rootURL);
    const std::string& Root() const { return m_rootURL; }
    // The address of the notes under the root.
    std::string NotesURL() const;

    // The window is shown. Starts a loader unless one runs (then returns
    // false): the view shows "Please wait. Loading..." and, after a short
    // pause, the notes are fetched (a second attempt while the window stays
    // open). When the window was closed and is shown again while its last
    // loader still runs, a new one starts as soon as that one has ended.
    bool LaunchReaderThread();
    // The window closes: a running loader leaves it untouched and its fetch
    // is cancelled.
    void WindowClosing();

    const ReleaseNotesContent& Content() const { return m_content; }
    // A loader runs.
    bool Loading() const { return m_threadStarted; }
    bool WindowOpen() const { return m_windowOpen; }

    // Called on the main thread when the content changed.
    std::function<void()> changed;

    // Options of the fetches that later loaders make (the default: the
    // settings' CA file and the release notes' size cap). The loader sets
    // the cancel check itself.
    void SetFetchOptions(FetchOptions options) { m_fetchOptions = std::move(options); }
    // The pause before a loader fetches.
    void SetPause(std::chrono::milliseconds pause) { m_pause = pause; }

private:
    struct Run;
    void Finished(const Run& run, ReleaseNotesContent content);
    void SetContent(ReleaseNotesContent content);
    static void Load(std::shared_ptr<Run> run, std::string url, FetchOptions options, std::chrono::milliseconds pause,
                     ReleaseNotesLoader* self, std::weak_ptr<int> alive);

    std::string m_rootURL;
    ReleaseNotesContent m_content;
    bool m_windowOpen = false;
    bool m_threadStarted = false;
    bool m_relaunch = false;
    std::optional<FetchOptions> m_fetchOptions;
    std::chrono::milliseconds m_pause{500};
    std::shared_ptr<Run> m_run;
    std::thread m_thread;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// What the view shows for the bytes of the notes: their RTF as HTML, or,
// when they are not RTF that can be read, the bytes as plain text.
ReleaseNotesContent ReleaseNotesContentFromBytes(std::string_view bytes);

}  // namespace vlx::updates
