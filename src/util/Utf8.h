// UTF-8: reading code points, writing them, checking whole texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vlx {

// The code point that starts at text[at], with its length in bytes in
// length. Nothing (length 1) for a byte that does not start a valid,
// shortest-form sequence of a code point outside the surrogates.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length);
void AppendUtf8(std::string& out, char32_t code);
bool IsValidUtf8(std::string_view text);

}  // namespace vlx
