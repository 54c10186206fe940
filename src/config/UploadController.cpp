/*
 * Runs the certificate upload window. It reads which certificates and keys the device holds and
 * how much memory is free, then checks the user's choice before uploading or erasing. Each query
 * or erase goes through Exchange, which runs the command on m_queue under the engine's command
 * lock and posts the reply to the main thread. m_pending counts replies still awaited, and
 * ShowBusy uses it to enable or disable the buttons. Posted callbacks hold a weak_ptr to m_alive
 * and do nothing once it has expired. Cancel either ends the window at once or defers that until
 * the last reply, and Finish reports the end only once.
 */
#include "config/UploadController.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "comms/SerialComms.h"
#include "device/VLXInterface.h"
#include "util/TextHelpers.h"

namespace vlx {

CertificateWindowModel::CertificateWindowModel() {
    radioServerCert.text = "Server Certificate";
    radioServerKey.text = "Server Key";
    radioClientCert.text = "Client Certificate";
    radioClientKey.text = "Client Key";
    checkServerCert.text = "Server Certificate";
    checkServerKey.text = "Server Key";
    checkClientCert.text = "Client Certificate";
    checkClientKey.text = "Client Key";
    upload.text = "Upload";
    cancel.text = "Cancel";
    eraseMemory.text = "Erase Memory...";
}

// Example: "d:10,1C:m:500,1000" gives the list "10,1C", which marks a server certificate (DER) and
// a server key (not DER). Its memory token is "500,1000". The memory token must contain exactly
// one comma and a non-zero total, otherwise the fallback line stays.
StoredCertificates ParseStoredCertificates(const std::string& reply) {
    StoredCertificates stored;
    stored.memoryLine = "Memory: (unable to read memory usage)";
    if (const auto marker = reply.find("m:"); marker != std::string::npos) {
        std::string memory = reply.substr(marker + 2);
        memory = memory.substr(0, memory.find(' '));
        const auto comma = memory.find(',');
        if (comma != std::string::npos && memory.find(',', comma + 1) == std::string::npos) {
            const long long free = IntegerValueOf(memory.substr(0, comma));
            const long long total = IntegerValueOf(memory.substr(comma + 1));
            if (total != 0)
                stored.memoryLine =
                    "Memory: " + FormatGroupedNumber(free) + " bytes free of " + FormatGroupedNumber(total);
        }
    }
    // The stored files: the second ":"-piece, a list of hexadecimal codes.
    const auto first = reply.find(':');
    if (first == std::string::npos) return stored;
    const auto second = reply.find(':', first + 1);
    const std::string list =
        reply.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty item ends the scan, so "10,,14" stops after 0x10.
        if (item.empty()) break;
        const std::uint32_t code = ParseHexDigits(item);
        // Codes outside 0x10 to 0x2F are ignored. Only the server ranges record the Der flags,
        // which Upload uses for its encoding check.
        if (code >= 0x10 && code <= 0x13)
            stored.serverCert = stored.serverCertDer = true;
        else if (code >= 0x14 && code <= 0x17)
            stored.serverCert = true;
        else if (code >= 0x18 && code <= 0x1B)
            stored.serverKey = stored.serverKeyDer = true;
        else if (code >= 0x1C && code <= 0x1F)
            stored.serverKey = true;
        else if (code >= 0x20 && code <= 0x27)
            stored.clientCert = true;
        else if (code >= 0x28 && code <= 0x2F)
            stored.clientKey = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return stored;
}

int CertificateUploadType(int kind, const std::string& extension) {
    // Kind k gives 2k+1, or 2k+2 for "pem": a client certificate (kind 2) is 5 as .der and 6 as
    // .pem. The match is case-sensitive, so "PEM" counts as not pem.
    return 1 + 2 * kind + (extension == "pem" ? 1 : 0);
}

std::string FileExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // "cert.pem" gives "pem", "/a.b/cert" gives "" because the dot comes before the last slash,
    // and "cert." gives "".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

UploadController::UploadController(CertificateWindowModel& model, VLXInterface& session)
    : m_model(model), m_session(session) {}

UploadController::~UploadController() { *m_alive = false; }

void UploadController::Open(std::function<void(int)> finished) {
    // finished is called with 1 when the window ends, at most once because of Finish.
    m_finished = std::move(finished);
    GetDeviceStoredValues();
}

void UploadController::Exchange(std::string command, std::uint64_t timeoutMs,
                                std::function<void(const std::string&)> then) {
    // m_pending is raised before queueing and lowered only on the main thread, so the window reads
    // as busy until every reply has been handled.
    ++m_pending;
    ShowBusy();
    m_queue.Run(
        [this, command = std::move(command), timeoutMs, then = std::move(then), alive = std::weak_ptr<bool>(m_alive)] {
            std::string reply;
            {
                SerialComms& engine = m_session.serialComms();
                std::lock_guard<std::recursive_mutex> exchange(engine.CommandLock());
                reply = engine.newSendCommandWithSingleLineResponseWithTimeout(command, timeoutMs);
            }
            Services().PostToMain([this, alive, then, reply = std::move(reply)] {
                // this is captured raw and used only after confirming that the weak_ptr has not
                // expired.
                if (alive.expired()) return;
                --m_pending;
                if (then) then(reply);
                ShowBusy();
                // This is where a close deferred by Cancel happens, once the last outstanding
                // reply has been handled.
                if (m_pending == 0 && m_closeWhenIdle) Finish();
            });
        });
}

void UploadController::ShowBusy() {
    m_model.busy = m_pending > 0;
    // What may be uploaded or erased depends on the answer of the query.
    m_model.upload.enabled = m_model.eraseMemory.enabled = m_pending == 0 && !m_uploading;
    m_model.Changed();
}

void UploadController::GetDeviceStoredValues() {
    // The reply refreshes m_stored, which Upload's presence and encoding checks depend on.
    Exchange("\rdcert", 3000, [this](const std::string& reply) {
        m_stored = ParseStoredCertificates(reply);
        m_model.memoryText.text = m_stored.memoryLine;
        UpdateCheckboxes();
    });
}

void UploadController::UpdateCheckboxes() {
    m_model.checkServerCert.on = m_stored.serverCert;
    m_model.checkServerKey.on = m_stored.serverKey;
    m_model.checkClientCert.on = m_stored.clientCert;
    m_model.checkClientKey.on = m_stored.clientKey;
    m_model.Changed();
}

// Returns false with an alert if the file is unreadable or empty. An empty file still replaces
// bytes before the alert.
bool UploadController::LoadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    // Bounded, and never blocked by a FIFO: the main thread reads it.
    auto read = upload::ReadImageFile(path);
    if (read) bytes = std::move(*read);
    if (read && !bytes.empty()) return true;
    ShowAlert("File Error", "The file could not be loaded or is empty.", "OK");
    return false;
}

// The file is loaded here only to check that it is readable; Upload reads it again when it sends
// it.
void UploadController::Browse() {
    FileChooserRequest request;
    request.title = "Choose a Certificate or Key";
    request.extensions = {"der", "pem"};
    request.description = "Certificates and keys";
    const std::optional<std::string> path = Services().ChooseFileToOpen(request);
    if (!path) return;
    std::vector<std::uint8_t> bytes;
    if (!LoadFile(*path, bytes)) return;
    m_model.fileText.text = *path;
    m_model.Changed();
}

// Returns the first checked radio in the order server certificate, server key, client certificate,
// client key, as 0 to 3, or -1 when none is checked. These indexes match present[] and the kind
// argument of CertificateUploadType.
int UploadController::SelectedKind() const {
    const ControlState* radios[] = {&m_model.radioServerCert, &m_model.radioServerKey, &m_model.radioClientCert,
                                    &m_model.radioClientKey};
    for (int kind = 0; kind < 4; ++kind)
        if (radios[kind]->on) return kind;
    return -1;
}

void UploadController::Upload() {
    // Nothing is started while an upload or a device query is in progress.
    if (m_uploading || Busy()) return;
    const int kind = SelectedKind();
    if (kind < 0) {
        ShowAlert("", "Select the type of file being uploaded.", "OK");
        return;
    }
    const bool present[] = {m_stored.serverCert, m_stored.serverKey, m_stored.clientCert, m_stored.clientKey};
    if (present[kind]) {
        ShowAlert("Already In Device",
                  "There is already a file of this type loaded into the device. To upload this file, you must erase "
                  "the memory first, then upload, and also re-upload all other contents.",
                  "OK");
        return;
    }
    // The file first, so that its own encoding decides the upload type.
    if (m_model.fileText.text.empty()) Browse();
    if (m_model.fileText.text.empty()) return;
    const int type = CertificateUploadType(kind, FileExtension(m_model.fileText.text));
    // The server certificate and key must share one encoding.
    const bool der = type % 2 == 1;
    const char* mismatch = nullptr;
    // Example: uploading cert.der (type 1, DER) while the server key is stored as PEM
    // (serverKeyDer false) gives the first message.
    if (kind == 0 && m_stored.serverKey && der != m_stored.serverKeyDer)
        mismatch = der ? "The server key is already loaded as type PEM, you must match certificate and key types."
                       : "The server key is already loaded as type DER, you must match certificate and key types.";
    if (kind == 1 && m_stored.serverCert && der != m_stored.serverCertDer)
        mismatch = der ? "The server certificate is already loaded as type PEM, you must match certificate and key "
                         "types."
                       : "The server certificate is already loaded as type DER, you must match certificate and key "
                         "types.";
    if (mismatch) {
        ShowAlert("Certificate/Key Mismatch", mismatch, "OK");
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (!LoadFile(m_model.fileText.text, bytes)) return;

    m_uploading = true;
    m_model.upload.enabled = false;
    m_model.eraseMemory.enabled = false;
    m_model.Changed();
    // The completion may run off the main thread, so it posts back, and its int result is ignored.
    // The follow-up query refreshes the checkboxes and re-enables the buttons through ShowBusy
    // once its reply arrives.
    m_session.UpdateAnyFromData(std::move(bytes), type, [this, alive = std::weak_ptr<bool>(m_alive)](int) {
        Services().PostToMain([this, alive] {
            if (alive.expired()) return;
            m_uploading = false;
            GetDeviceStoredValues();
        });
    });
}

void UploadController::EraseMemory() {
    const int answer = ShowAlert("Confirmation",
                                 "Are you sure you want to erase the certificate/key memory? This memory is "
                                 "write-only, you will not be able to restore the contents unless you have them to "
                                 "upload.",
                                 "OK", "Cancel");
    // Anything but the first button, including a dismissed dialog, leaves the memory untouched.
    if (answer != kAlertFirstButton) return;
    // The erase's reply is ignored (no handler). The query queued right after it reports the
    // memory as the device then sees it.
    Exchange("\recert", 2000, nullptr);
    GetDeviceStoredValues();
}

void UploadController::Cancel() {
    // With a query or erase on its way the window ends once it is answered.
    if (Busy()) {
        // Finish happens when m_pending reaches zero in Exchange's reply handler.
        m_closeWhenIdle = true;
        return;
    }
    Finish();
}

void UploadController::Finish() {
    // Guards against a second report, for example when Cancel is followed by WindowWillClose.
    if (m_closed) return;
    m_closed = true;
    if (m_finished) m_finished(1);
}

void UploadController::WindowWillClose() { Cancel(); }

}  // namespace vlx
