// Raw DEFLATE: the input as a stream to inflate (with the cap configuration
// files use), and as data that must come back unchanged from a compress and
// inflate.
#include "util/Deflate.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <vector>

using namespace vlx;

namespace {
constexpr std::size_t kCap = 1u << 20;  // what a configuration file's container may unpack to
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto inflated = InflateRaw(data, size, kCap)) FUZZ_CHECK(inflated->size() <= kCap);

    const std::vector<std::uint8_t> packed = DeflateRaw(data, size);
    const auto unpacked = InflateRaw(packed, size);
    FUZZ_CHECK(unpacked.has_value());
    FUZZ_CHECK(*unpacked == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
