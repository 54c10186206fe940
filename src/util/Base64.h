// Base64 (the standard alphabet, "=" padding), as property lists hold their
// data values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

std::string Base64Encode(const std::vector<std::uint8_t>& data);

// White space anywhere is skipped; any other byte outside the alphabet, a
// character after the padding or a lone last character is an error.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace vlx
