#include "updates/FirstRunNews.h"

#include "updates/VersionFiles.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/UIServices.h"
#include "util/VersionHelpers.h"

#include <optional>
#include <thread>

namespace vlx::updates {

void DoFirstRunMessage(ServerSettings server, std::function<void()> done) {
    const std::string key = FirstRunKey();
    if (!Settings().GetBool(key, true)) {
        if (done) done();
        return;
    }
    std::thread([server = std::move(server), key, done = std::move(done)] {
        FetchOptions options;
        options.maxBytes = kMaxVersionFileBytes;
        options.caFile = server.caFile;
        std::optional<PlistValue> file;
        for (int attempt = 0; attempt < 2 && !file; ++attempt) {
            const FetchResult result = Fetch(ServerFileURL(server.baseURL, kAppVersionsPath), options);
            if (result.ok) file = ReadVersionsFile(result.data);
        }
        std::vector<std::string> messages;
        if (file) messages = NewsMessages(*file, "startmessage", ApplicationVersionString());
        Services().PostToMain([key, messages = std::move(messages), done] {
            // At most one message: the first for this version.
            if (!messages.empty()) Services().RunModalAlert({"Latest News", messages.front(), {"OK"}});
            Settings().Set(key, false);
            if (done) done();
        });
    }).detach();
}

}  // namespace vlx::updates
