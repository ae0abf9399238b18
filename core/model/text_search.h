#pragma once
// Substring search over UTF-8 text, for the document's search: it scans the upper-case forms of
// every live entry per term, so it must run at memory speed, also when nearly every text holds the
// term (a single letter typed into the search input). On valid UTF-8 a byte match of a valid needle
// is a match of whole characters.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text_search_detail {

constexpr std::size_t BLOCK = 32;

// Bit j is set when p[j] is `first` and p[j + last] is `final`, for j in [0, 32).
inline std::uint32_t candidates(const char* p, std::size_t last, char first, char final) {
#if defined(__SSE2__)
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i finals = _mm_set1_epi8(final);
    auto half = [&](const char* q) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + last));
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, finals))));
    };
    return half(p) | (half(p + 16) << 16);
#else
    std::uint32_t mask = 0;
    for (std::size_t j = 0; j < BLOCK; ++j)
        mask |= static_cast<std::uint32_t>((p[j] == first) & (p[j + last] == final)) << j;
    return mask;
#endif
}

} // namespace text_search_detail

// Calls `found(position)` for the occurrences of `needle` in `haystack` at or after `from`, in
// order. `found` returns where to go on from, which must lie after the position it was given, or
// npos to stop; occurrences before that are skipped. An empty needle is found nowhere.
template <class Found>
void findEach(std::string_view haystack, std::string_view needle, std::size_t from, Found&& found) {
    using text_search_detail::BLOCK;
    const std::size_t m = needle.size();
    if (m == 0 || haystack.size() < m)
        return;
    const std::size_t lastStart = haystack.size() - m;
    const char* h = haystack.data();
    const char first = needle.front();
    const char final = needle.back();
    // The first and last bytes are known to match; what lies between is compared only for needles
    // longer than two bytes.
    auto whole = [&](std::size_t at) {
        return m <= 2 || std::memcmp(h + at + 1, needle.data() + 1, m - 2) == 0;
    };

    std::size_t i = from;
    // Blocks of 32 start positions, tested at once; only the candidates among them are looked at.
    while (i <= lastStart && lastStart - i >= BLOCK - 1) {
        std::uint32_t mask = text_search_detail::candidates(h + i, m - 1, first, final);
        std::size_t next = i + BLOCK;
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
            if (!whole(at)) {
                mask &= mask - 1;
                continue;
            }
            const std::size_t resume = found(at);
            if (resume == std::string_view::npos)
                return;
            if (resume >= i + BLOCK) {
                next = resume;
                break;
            }
            mask &= ~std::uint32_t{0} << (resume - i);
        }
        i = next;
    }
    while (i <= lastStart) {
        if (h[i] == first && h[i + m - 1] == final && whole(i)) {
            i = found(i);
            if (i == std::string_view::npos)
                return;
        } else {
            ++i;
        }
    }
}
