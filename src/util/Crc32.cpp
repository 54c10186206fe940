#include "util/Crc32.h"

#include <array>
#include <mutex>

namespace vlx {

namespace {

std::array<uint32_t, 256> g_crcTable;
std::once_flag g_crcTableOnce;

void FillCrc32Table()
{
    for (uint32_t n = 0; n < g_crcTable.size(); ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crcTable[n] = c;
    }
}

}  // namespace

void BuildCrc32Table()
{
    std::call_once(g_crcTableOnce, FillCrc32Table);
}

uint32_t Crc32(const uint8_t* bytes, size_t length)
{
    BuildCrc32Table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = g_crcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t Crc32(std::string_view bytes)
{
    return Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace vlx
