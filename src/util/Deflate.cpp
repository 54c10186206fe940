#include "util/Deflate.h"

#include <algorithm>
#include <array>
#include <climits>
#include <new>
#include <zlib.h>

namespace vlx {
namespace {

// zlib counts in unsigned int: longer buffers go in slices.
constexpr std::size_t kMaxSlice = UINT_MAX;
constexpr int kRawWindowBits = -15;  // negative: no header or trailer
constexpr int kMemoryLevel = 8;      // zlib's default

// Hands zlib the next slice of input when it has used up the last one.
void FeedInput(z_stream& stream, const std::uint8_t*& data, std::size_t& left) {
    if (stream.avail_in != 0 || left == 0) return;
    const std::size_t slice = std::min(left, kMaxSlice);
    stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data));
    stream.avail_in = static_cast<uInt>(slice);
    data += slice;
    left -= slice;
}

}  // namespace

std::vector<std::uint8_t> DeflateRaw(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::bad_alloc();  // the only way setting up a compressor can fail here
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 65536> buffer;
    std::size_t left = size;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        FeedInput(stream, data, left);
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        result = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR) break;  // not reached: the stream is always consistent
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
    }
    deflateEnd(&stream);
    return out;
}

std::optional<std::vector<std::uint8_t>> InflateRaw(const std::uint8_t* data, std::size_t size, std::size_t maxOutput) {
    z_stream stream{};
    if (inflateInit2(&stream, kRawWindowBits) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 65536> buffer;
    std::size_t left = size;
    bool complete = false;
    for (;;) {
        FeedInput(stream, data, left);
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = buffer.size() - stream.avail_out;
        if (produced > maxOutput - out.size()) break;  // beyond the limit
        out.insert(out.end(), buffer.data(), buffer.data() + produced);
        if (result == Z_STREAM_END) {
            complete = true;
            break;
        }
        // Damaged data, or no progress possible: the input ended early.
        if (result != Z_OK) break;
    }
    inflateEnd(&stream);
    if (!complete) return std::nullopt;
    return out;
}

}  // namespace vlx
