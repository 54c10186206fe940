#include "updates/ReleaseNotesLoader.h"
#include "util/ThreadSignalStack.h"

#include "updates/RtfReader.h"
#include "util/UIServices.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vlx::updates {

// One loader's run. exit is set on the main thread (window closed, object
// destroyed) and read by the loader thread; the loader's result is applied
// on the main thread only while exit is clear.
struct ReleaseNotesLoader::Run {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> exit{false};

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            exit = true;
        }
        wake.notify_all();
    }
};

ReleaseNotesContent ReleaseNotesContentFromBytes(std::string_view bytes) {
    ReleaseNotesContent content;
    if (std::optional<std::string> html = RtfToHtml(bytes)) {
        content.text = std::move(*html);
        content.rich = true;
    } else {
        content.text = BytesToDisplayText(bytes);
    }
    return content;
}

ReleaseNotesLoader::ReleaseNotesLoader(std::string rootURL) { SetRoot(std::move(rootURL)); }

ReleaseNotesLoader::~ReleaseNotesLoader() {
    m_alive.reset();
    if (m_run) m_run->Stop();
    if (m_thread.joinable()) m_thread.join();
}

void ReleaseNotesLoader::SetRoot(std::string rootURL) {
    while (!rootURL.empty() && rootURL.back() == '/') rootURL.pop_back();
    m_rootURL = std::move(rootURL);
}

std::string ReleaseNotesLoader::NotesURL() const { return ServerFileURL(m_rootURL, kReleaseNotesPath); }

bool ReleaseNotesLoader::LaunchReaderThread() {
    m_windowOpen = true;
    if (m_threadStarted) {
        // The window was closed while this loader ran, so it will not show
        // its result: load again once it has ended.
        if (m_run && m_run->exit) m_relaunch = true;
        return false;
    }
    if (m_thread.joinable()) m_thread.join();  // the last loader has ended: its result was posted
    m_relaunch = false;
    m_run = std::make_shared<Run>();
    m_threadStarted = true;
    FetchOptions options = m_fetchOptions ? *m_fetchOptions : DefaultFetchOptions(kMaxReleaseNotesBytes);
    std::shared_ptr<Run> run = m_run;
    options.cancelled = [run] { return run->exit.load(); };
    SetContent({kReleaseNotesLoadingText, false, true});
    m_thread = std::thread(&ReleaseNotesLoader::Load, m_run, NotesURL(), std::move(options), m_pause, this,
                           std::weak_ptr<int>(m_alive));
    return true;
}

void ReleaseNotesLoader::WindowClosing() {
    m_windowOpen = false;
    m_relaunch = false;
    if (m_run) m_run->Stop();
}

void ReleaseNotesLoader::Load(std::shared_ptr<Run> run, std::string url, FetchOptions options,
                              std::chrono::milliseconds pause, ReleaseNotesLoader* self, std::weak_ptr<int> alive) {
    const ThreadSignalStack signalStack;
    ReleaseNotesContent content;
    try {
        {
            std::unique_lock<std::mutex> lock(run->mutex);
            run->wake.wait_for(lock, pause, [&] { return run->exit.load(); });
        }
        if (!run->exit) {
            const FetchResult fetched = FetchWithRetry(url, options);
            if (fetched.ok && !fetched.data.empty()) {
                content = ReleaseNotesContentFromBytes(
                    std::string_view(reinterpret_cast<const char*>(fetched.data.data()), fetched.data.size()));
            } else {
                content = {kReleaseNotesUnavailableText, false, true};
            }
        }
    } catch (...) {
        content = {kReleaseNotesErrorText, false, true};
    }
    // Always posted: the main thread learns that the loader has ended, and
    // shows its content only when the window is still open.
    if (!HasUIServices()) return;
    Services().PostToMain([self, alive = std::move(alive), run, content = std::move(content)]() mutable {
        if (alive.expired()) return;
        self->Finished(*run, std::move(content));
    });
}

void ReleaseNotesLoader::Finished(const Run& run, ReleaseNotesContent content) {
    if (&run != m_run.get()) return;
    m_threadStarted = false;
    if (!run.exit && m_windowOpen) {
        SetContent(std::move(content));
        return;
    }
    // The window was closed meanwhile: it keeps what it shows.
    if (m_relaunch && m_windowOpen) LaunchReaderThread();
}

void ReleaseNotesLoader::SetContent(ReleaseNotesContent content) {
    m_content = std::move(content);
    if (changed) changed();
}

}  // namespace vlx::updates
