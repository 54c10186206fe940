// The certificate and key upload window's logic: which of the four security
// files (server and client certificate and key, each DER or PEM) the
// controller holds and how much of its write-only memory is free, uploading
// one file at a time through the device session's file update, and erasing
// the memory. It writes only to CertificateWindowModel. Its exchanges run in
// turn on its own one-worker queue; their replies come back through the main
// loop, and Cancel or the close box ends the window once they are in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/BackgroundQueue.h"

#include "util/ControlState.h"

namespace vlx {

class VLXInterface;

struct CertificateWindowModel {
    CertificateWindowModel();
    std::string title = "Upload Certificates and Keys";
    // The kind to upload: one radio group.
    ControlState radioServerCert, radioServerKey, radioClientCert, radioClientKey;
    // Display only: that kind is present in the device.
    ControlState checkServerCert, checkServerKey, checkClientCert, checkClientKey;
    ControlState fileText, memoryText, upload, cancel, eraseMemory;
    // A query or erase is on its way to the device (the window shows it).
    bool busy = false;

    std::function<void()> changed;
    void Changed() const {
        if (changed) changed();
    }
};

// What "\rdcert" says is stored.
struct StoredCertificates {
    bool serverCert = false, serverKey = false, clientCert = false, clientKey = false;
    bool serverCertDer = false, serverKeyDer = false;
    std::string memoryLine;  // "Memory: ... bytes free of ..." or the "unable to read" line
};
StoredCertificates ParseStoredCertificates(const std::string& reply);

// The upload type handed to the file update: 1-8 by kind (0 server
// certificate, 1 server key, 2 client certificate, 3 client key) and
// encoding. A file is PEM only when its extension is exactly "pem".
int CertificateUploadType(int kind, const std::string& extension);
// The text after the last dot of the file name; empty without one.
std::string FileExtension(const std::string& path);

class UploadController {
public:
    UploadController(CertificateWindowModel& model, VLXInterface& session);
    ~UploadController();
    UploadController(const UploadController&) = delete;
    UploadController& operator=(const UploadController&) = delete;

    // Reads what is stored; finished(code) ends the modal run (always 1).
    void Open(std::function<void(int)> finished);
    void GetDeviceStoredValues();
    void Browse();
    void Upload();
    void EraseMemory();
    void Cancel();
    void WindowWillClose();
    bool Uploading() const { return m_uploading; }
    // A query or erase waits for the device.
    bool Busy() const { return m_pending > 0; }
    const StoredCertificates& Stored() const { return m_stored; }

private:
    // One command and its reply line, on the queue under the engine's
    // command lock; then(reply) runs on the main thread.
    void Exchange(std::string command, std::uint64_t timeoutMs, std::function<void(const std::string&)> then);
    void ShowBusy();
    void Finish();
    void UpdateCheckboxes();
    bool LoadFile(const std::string& path, std::vector<std::uint8_t>& bytes);
    int SelectedKind() const;

    CertificateWindowModel& m_model;
    VLXInterface& m_session;
    std::function<void(int)> m_finished;
    StoredCertificates m_stored;
    bool m_uploading = false;
    bool m_closed = false;
    bool m_closeWhenIdle = false;
    int m_pending = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    BackgroundQueue m_queue{"VLX Certificates", 1};
};

}  // namespace vlx
