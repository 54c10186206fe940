// Lists of numbers, booleans and texts in the keyed-archive layout of a
// binary property list: a top dictionary with "$archiver", "$version", "$top"
// and "$objects", the list itself an object whose "NS.objects" refer to its
// items and whose "$class" names "NSArray". Files written by other programs
// in this layout can be read, and ours by them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vlx {

using ArchiveItem = std::variant<bool, std::int64_t, double, std::string>;

std::vector<std::uint8_t> ArchiveList(const std::vector<ArchiveItem>& items);

// What a reader accepts in a list, besides numbers (booleans, integers and
// reals), which are always accepted.
enum class ArchiveTexts { Refused, Accepted };

// Nothing when the bytes are not a keyed archive of one list, or the list
// holds anything not accepted.
std::optional<std::vector<ArchiveItem>> UnarchiveList(const std::vector<std::uint8_t>& bytes, ArchiveTexts texts);

}  // namespace vlx
