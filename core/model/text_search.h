#pragma once
// Substring search over UTF-8 text, for the document's search: it scans the upper-case forms of
// every live entry per term, so it must run at memory speed. On valid UTF-8 a byte match of a valid
// needle is a match of whole characters.
#include <cstddef>
#include <string_view>

// The position of the first occurrence of `needle` in `haystack` at or after `from`, or npos.
std::size_t findText(std::string_view haystack, std::string_view needle, std::size_t from);
