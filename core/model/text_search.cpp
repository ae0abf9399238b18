#include "core/model/text_search.h"

#include <cstdint>
#include <cstring>

std::size_t findText(std::string_view haystack, std::string_view needle, std::size_t from) {
    const std::size_t m = needle.size();
    if (m == 0)
        return from <= haystack.size() ? from : std::string_view::npos;
    if (haystack.size() < m || from > haystack.size() - m)
        return std::string_view::npos;
    const std::size_t lastStart = haystack.size() - m;
    const char* h = haystack.data();
    const char first = needle.front();
    const char final = needle.back();
    const std::size_t middle = m > 2 ? m - 2 : 0;
    auto matchesAt = [&](std::size_t i) {
        return std::memcmp(h + i + 1, needle.data() + 1, middle) == 0;
    };

    // Candidates are the positions where both the first and the last byte fit; a block of them
    // is tested at once in a loop without branches, which the compiler turns into vector compares.
    constexpr std::size_t BLOCK = 32;
    std::size_t i = from;
    for (; i + BLOCK - 1 <= lastStart; i += BLOCK) {
        alignas(16) std::uint8_t hit[BLOCK];
        for (std::size_t j = 0; j < BLOCK; ++j)
            hit[j] = static_cast<std::uint8_t>((h[i + j] == first) & (h[i + j + m - 1] == final));
        std::uint64_t words[BLOCK / 8];
        std::memcpy(words, hit, BLOCK);
        if ((words[0] | words[1] | words[2] | words[3]) == 0)
            continue;
        for (std::size_t j = 0; j < BLOCK; ++j)
            if (hit[j] && matchesAt(i + j))
                return i + j;
    }
    for (; i <= lastStart; ++i)
        if (h[i] == first && h[i + m - 1] == final && matchesAt(i))
            return i;
    return std::string_view::npos;
}
