// Raw DEFLATE streams (RFC 1951: no zlib or gzip header or trailer).
// Compression uses LZ77 matching with the fixed Huffman codes; decompression
// reads every block kind any encoder may produce and checks everything it
// reads, so a damaged stream is an error and never a crash.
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
// maxOutput bytes.
std::optional<std::vector<std::uint8_t>> InflateRaw(const std::uint8_t* data, std::size_t size,
                                                    std::size_t maxOutput = 64u << 20);
inline std::optional<std::vector<std::uint8_t>> InflateRaw(const std::vector<std::uint8_t>& data,
                                                           std::size_t maxOutput = 64u << 20) {
    return InflateRaw(data.data(), data.size(), maxOutput);
}

}  // namespace vlx
