#include "util/Crc32.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace vlx {

void BuildCrc32Table() {
    // zlib's tables are built in at compile time; asking for them is enough
    // to have them ready.
    (void)get_crc_table();
}

uint32_t Crc32(const uint8_t* bytes, size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) {
        const size_t slice = std::min<size_t>(length, UINT_MAX);
        crc = crc32(crc, bytes, static_cast<uInt>(slice));
        bytes += slice;
        length -= slice;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t Crc32(std::string_view bytes) { return Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

}  // namespace vlx
