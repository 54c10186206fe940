// The known-controllers file: the strict line parser, and what it accepts
// written back and read again unchanged.
#include "comms/KnownControllers.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <string>

using namespace vlx;

// Parsing either yields a list or fails with a nonempty error text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto controllers = ParseKnownControllers(text, &error);
    if (!controllers) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    // Each accepted controller must have a known-address form and a 64-character fingerprint whose
    // display form is 95 characters.
    for (const KnownController& controller : *controllers) {
        FUZZ_CHECK(IsKnownControllerAddress(controller.address));
        FUZZ_CHECK(controller.fingerprint.size() == 64);
        FUZZ_CHECK(FingerprintForDisplay(controller.fingerprint).size() == 95);
    }
    // Written text must parse back to an equal list and format to the same text, so the format is
    // a fixed point after one pass.
    const std::string written = FormatKnownControllers(*controllers);
    const auto reread = ParseKnownControllers(written, &error);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *controllers);
    FUZZ_CHECK(FormatKnownControllers(*reread) == written);
    return 0;
}
