// The certificate and key upload window's logic: reading what the device
// holds, the rules of what may be uploaded, and uploads and erasing against
// the simulator.
#include "config/UploadController.h"

#include "device/SessionFixture.h"
#include "util/TextHelpers.h"

#include <filesystem>
#include <fstream>

namespace vlx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StoredCertificatesTest, CodesAndMemoryAreReadFromTheListing) {
    const StoredCertificates serverPair = ParseStoredCertificates("c:12,1c m:1000,16384");
    EXPECT_TRUE(serverPair.serverCert);
    EXPECT_TRUE(serverPair.serverCertDer);
    EXPECT_TRUE(serverPair.serverKey);
    EXPECT_FALSE(serverPair.serverKeyDer);
    EXPECT_FALSE(serverPair.clientCert);
    EXPECT_EQ(serverPair.memoryLine,
              "Memory: " + FormatGroupedNumber(1000) + " bytes free of " + FormatGroupedNumber(16384));

    const StoredCertificates client = ParseStoredCertificates("c:27,2f,ff m:10,20");
    EXPECT_TRUE(client.clientCert);
    EXPECT_TRUE(client.clientKey);
    EXPECT_FALSE(client.serverCert);

    const char* const unreadable[] = {"", "c: m:1000,0", "c: m:1000", "c: m:1,2,3", "garbage"};
    for (const char* reply : unreadable)
        EXPECT_EQ(ParseStoredCertificates(reply).memoryLine, "Memory: (unable to read memory usage)") << reply;
    EXPECT_FALSE(ParseStoredCertificates("c:,14 m:1,2").serverCert) << "the list stops at its first empty item";
}

TEST(StoredCertificatesTest, UploadTypesFollowKindAndExtension) {
    EXPECT_EQ(CertificateUploadType(0, "der"), 1);
    EXPECT_EQ(CertificateUploadType(0, "pem"), 2);
    EXPECT_EQ(CertificateUploadType(1, "pem"), 4);
    EXPECT_EQ(CertificateUploadType(2, "crt"), 5);
    EXPECT_EQ(CertificateUploadType(3, "PEM"), 7) << "only a lower-case pem counts as PEM";
}

class CertificateUpload : public test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        folder = fs::path(::testing::TempDir()) / ("vlx_certs_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        controller.reset();
        SessionFixture::TearDown();
        fs::remove_all(folder);
    }
    std::string File(const std::string& name, std::size_t size) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << std::string(size, 'k');
        return path;
    }
    // Chooses the kind and presses Upload; the chooser, asked for the file
    // then, answers path (nothing is scripted without one).
    void Choose(ControlState& kind, const std::string& path = {}) {
        for (ControlState* radio :
             {&model.radioServerCert, &model.radioServerKey, &model.radioClientCert, &model.radioClientKey})
            radio->on = radio == &kind;
        if (!path.empty()) ui.ScriptFileChoice(path);
        model.fileText.text.clear();  // the chooser comes first
        controller->Upload();
    }

    fs::path folder;
    CertificateWindowModel model;
    std::unique_ptr<UploadController> controller;
};

TEST_F(CertificateUpload, FilesGoInOneAtATimeWithMatchingEncodings) {
    ASSERT_NO_FATAL_FAILURE(ConnectToLens());
    session->stopPolling();
    controller = std::make_unique<UploadController>(model, *session);
    int result = 0;
    controller->Open([&](int code) { result = code; });
    ASSERT_TRUE(RunUntil([&] { return !controller->Busy(); }));
    EXPECT_FALSE(model.checkServerCert.on);
    EXPECT_EQ(model.memoryText.text,
              "Memory: " + FormatGroupedNumber(16384) + " bytes free of " + FormatGroupedNumber(16384));

    // No kind chosen.
    controller->Upload();
    EXPECT_EQ(ui.AlertsShown().back().title, "");
    EXPECT_EQ(ui.AlertsShown().back().text, "Select the type of file being uploaded.");

    // A DER server certificate, chosen when Upload is pressed.
    Choose(model.radioServerCert, File("server.der", 700));
    ASSERT_TRUE(controller->Uploading());
    ASSERT_TRUE(RunUntil([&] { return !controller->Uploading() && !controller->Busy(); }, 30s));
    EXPECT_TRUE(model.checkServerCert.on);
    EXPECT_TRUE(controller->Stored().serverCertDer);
    EXPECT_TRUE(model.upload.enabled);

    // The same kind again (refused before a file is asked for), and a key in
    // the other encoding, are refused.
    Choose(model.radioServerCert);
    EXPECT_EQ(ui.AlertsShown().back().title, "Already In Device");
    Choose(model.radioServerKey, File("server.pem", 300));
    EXPECT_EQ(ui.AlertsShown().back().text,
              "The server certificate is already loaded as type DER, you must match certificate and key types.");
    EXPECT_FALSE(controller->Uploading());

    // An empty file is refused before anything is sent.
    Choose(model.radioClientKey, File("empty.der", 0));
    EXPECT_EQ(ui.AlertsShown().back().title, "File Error");
    EXPECT_FALSE(controller->Uploading());

    // Erasing empties the memory.
    controller->EraseMemory();
    ASSERT_TRUE(RunUntil([&] { return !controller->Busy(); }));
    EXPECT_FALSE(model.checkServerCert.on);
    controller->Cancel();
    EXPECT_EQ(result, 1);
}

// The lens poll is held for the whole transfer, so that no poll command lands
// between the packets, and goes on afterwards.
TEST_F(CertificateUpload, LensPollIsHeldDuringTheUpload) {
    const std::string transcript = vlxsim::test::TempPath("cert-upload-transcript.txt");
    std::remove(transcript.c_str());
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--transcript", transcript, "--upload-ack-delay", "20"}));
    ASSERT_TRUE(session->lensPollEnabled());
    controller = std::make_unique<UploadController>(model, *session);
    controller->Open([](int) {});
    ASSERT_TRUE(RunUntil([&] { return !controller->Busy(); }));
    Choose(model.radioClientCert, File("client.der", 8000));  // 63 packets, 1.3 s: longer than the poll interval
    ASSERT_TRUE(controller->Uploading());
    ASSERT_TRUE(RunUntil([&] { return !controller->Uploading() && !controller->Busy(); }, 30s));
    EXPECT_TRUE(model.checkClientCert.on);
    // Polls are sent again after the transfer.
    const auto polled = [&] {
        const std::string sent = ReceivedBySim(transcript);
        const auto end = sent.rfind("\\x04");  // the end of transfer: nothing later holds that byte
        return end != std::string::npos && sent.find("lc\\r", end) != std::string::npos;
    };
    EXPECT_TRUE(RunUntil(polled, 3s));

    const std::string sent = ReceivedBySim(transcript);
    const auto start = sent.find("fupdate");
    ASSERT_NE(start, std::string::npos);
    const auto end = sent.rfind("\\x04");
    ASSERT_TRUE(end != std::string::npos && end > start);
    EXPECT_EQ(sent.substr(start, end - start).find("lc\\r"), std::string::npos)
        << "a poll went out during the transfer";
    std::remove(transcript.c_str());
}

// A slow unit: the window opens at once, busy, with upload and erase off
// until the listing is in; Cancel meanwhile ends it only then.
TEST_F(CertificateUpload, ASlowUnitIsAskedOffTheMainThread) {
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--reply-delay", "100"}));
    session->stopPolling();
    controller = std::make_unique<UploadController>(model, *session);
    int result = 0;
    controller->Open([&](int code) { result = code; });
    EXPECT_TRUE(controller->Busy());
    EXPECT_TRUE(model.busy);
    EXPECT_FALSE(model.upload.enabled);
    EXPECT_FALSE(model.eraseMemory.enabled);
    EXPECT_EQ(model.memoryText.text, "") << "the listing was read before the device answered";
    ASSERT_TRUE(RunUntil([&] { return !controller->Busy(); }));
    EXPECT_FALSE(model.busy);
    EXPECT_TRUE(model.upload.enabled);
    EXPECT_EQ(model.memoryText.text,
              "Memory: " + FormatGroupedNumber(16384) + " bytes free of " + FormatGroupedNumber(16384));

    controller->EraseMemory();  // the confirmation is answered OK
    EXPECT_TRUE(controller->Busy());
    controller->Cancel();
    EXPECT_EQ(result, 0) << "ended before the erase was answered";
    ASSERT_TRUE(RunUntil([&] { return result == 1; }));
    EXPECT_FALSE(controller->Busy());
}

}  // namespace
}  // namespace vlx
