// Raw DEFLATE streams (RFC 1951: no zlib or gzip header or trailer), made and
// read with zlib. Reading checks everything it reads and stops at a limit on
// what it gives out, so a damaged or hostile stream is an error in bounded
// time and memory, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vlx {

std::vector<std::uint8_t> DeflateRaw(const std::uint8_t* data, std::size_t size);
inline std::vector<std::uint8_t> DeflateRaw(const std::vector<std::uint8_t>& data) {
    return DeflateRaw(data.data(), data.size());
}

// Nothing when the stream is damaged, ends early or would expand beyond
// maxOutput bytes; inflating stops as soon as the output passes maxOutput, so
// memory stays within maxOutput and one work buffer. Bytes after the end of
// the stream are ignored.
std::optional<std::vector<std::uint8_t>> InflateRaw(const std::uint8_t* data, std::size_t size,
                                                    std::size_t maxOutput = 64u << 20);
inline std::optional<std::vector<std::uint8_t>> InflateRaw(const std::vector<std::uint8_t>& data,
                                                           std::size_t maxOutput = 64u << 20) {
    return InflateRaw(data.data(), data.size(), maxOutput);
}

}  // namespace vlx
