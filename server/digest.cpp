/*
 * Hashes text into a Digest with SHA-256, empty text included, and compares two digests with
 * CRYPTO_memcmp over all 32 bytes.
 */
#include "digest.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace bkserver {

Digest sha256(std::string_view text) {
    Digest out{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
    return out;
}

bool sameDigest(const Digest& a, const Digest& b) {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace bkserver
