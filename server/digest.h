#pragma once

#include <array>
#include <string_view>

namespace bkserver {

// Security codes are kept only as SHA-256 digests: a copy of the database then holds nothing
// that a client could present.
using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text);

// Constant time, so the time of an answer tells nothing about how much of a digest matched.
bool sameDigest(const Digest& a, const Digest& b);

} // namespace bkserver
