#pragma once

// The standard CRC-32 (IEEE 802.3 / zlib): reflected polynomial 0xEDB88320,
// initial value 0xFFFFFFFF, final complement. Computed by zlib's crc32.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vlx {

// Makes sure the lookup table is ready. Safe to call any number of times from
// any thread, and never needed: Crc32 works without it.
void BuildCrc32Table();

// CRC-32 of a byte buffer; 0 for an empty buffer.
uint32_t Crc32(const uint8_t* bytes, size_t length);
uint32_t Crc32(std::string_view bytes);

}  // namespace vlx
