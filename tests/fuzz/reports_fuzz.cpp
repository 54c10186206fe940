// What the reports read from outside: a mail server setting ("host:port"),
// a crash-report listing made from the names in the crash folder, and an
// enciphered lens report read back. The input is cut at its first line end
// where two texts are needed.
#include "reports/CrashReporter.h"
#include "reports/LensReportCipher.h"
#include "reports/SmtpTransport.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace vlx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (const auto server = ParseMailServer(text)) {
        FUZZ_CHECK(!server->host.empty());
        FUZZ_CHECK(server->port >= 1 && server->port <= 65535);
        FUZZ_CHECK(server->host.find_first_of(" \t\r\n") == std::string::npos);
    }

    for (const std::string& path : CrashReporter::ReportPaths(text)) {
        FUZZ_CHECK(!path.empty());
        FUZZ_CHECK(path.find('\n') == std::string::npos);
    }

    std::uint32_t serial = 0;
    std::memcpy(&serial, text.data(), std::min<std::size_t>(text.size(), sizeof serial));
    if (const auto plain = DecipherLensReport(text, serial)) FUZZ_CHECK(plain->size() * 2 == text.size());
    // Whatever is enciphered reads back, padded to whole blocks.
    const std::string hex = EncipherLensReport(text, serial);
    const auto back = DecipherLensReport(hex, serial);
    FUZZ_CHECK(back.has_value());
    const std::size_t kept = std::min<std::size_t>(text.size(), 8000);
    FUZZ_CHECK(back->size() >= kept && back->size() % 8 == 0);
    for (std::size_t i = 0; i < kept; ++i) FUZZ_CHECK((*back)[i] == text[i]);
    return 0;
}
