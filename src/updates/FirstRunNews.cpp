/*
 * Looks up and shows the first-start news for this application version. The fetch runs on a
 * worker, and the result is handed to the main thread. Two shared tokens link the threads: the
 * destructor sets m_cancelled, which ends the retry loop and the fetch itself, while the weak copy
 * of m_alive makes the posted main-thread step drop out once the object is gone.
 */
#include "updates/FirstRunNews.h"

#include "updates/VersionFiles.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/UIServices.h"
#include "util/VersionHelpers.h"

#include <optional>

namespace vlx::updates {

// This runs in the destructor body, before any member is destroyed, so the worker still running
// inside m_work sees the flag while the queue winds down.
FirstRunNews::~FirstRunNews() { *m_cancelled = true; }

void FirstRunNews::DoFirstRunMessage(ServerSettings server, std::function<void()> done) {
    const std::string key = FirstRunKey();
    // The flag defaults to true, so a version that has never been seen counts as not yet looked
    // for.
    if (!Settings().GetBool(key, true)) {
        if (done) done();
        return;
    }
    std::weak_ptr<int> alive = m_alive;
    m_work.Run([server = std::move(server), key, done = std::move(done), alive, cancelled = m_cancelled] {
        FetchOptions options;
        options.maxBytes = kMaxVersionFileBytes;
        options.caFile = server.caFile;
        options.cancelled = [cancelled] { return cancelled->load(); };
        std::optional<PlistValue> file;
        // At most two attempts. The loop stops after a file is read, on cancellation, or when the
        // fetch reports it ran out of time.
        for (int attempt = 0; attempt < 2 && !file && !*cancelled; ++attempt) {
            const FetchResult result = Fetch(ServerFileURL(server.baseURL, kAppVersionsPath), options);
            if (result.ok) file = ReadVersionsFile(result.data);
            if (result.outOfTime) break;
        }
        // A cancelled run posts nothing, so neither the flag nor done is touched.
        if (*cancelled) return;
        std::vector<std::string> messages;
        if (file) messages = NewsMessages(*file, "startmessage", ApplicationVersionString());
        Services().PostToMain([alive, key, messages = std::move(messages), done] {
            if (alive.expired()) return;
            // At most one message: the first for this version.
            if (!messages.empty()) Services().RunModalAlert({"Latest News", messages.front(), {"OK"}});
            // The flag is cleared even when nothing was read or no message matched, so a failed
            // fetch is not tried again for this version.
            Settings().Set(key, false);
            if (done) done();
        });
    });
}

}  // namespace vlx::updates
