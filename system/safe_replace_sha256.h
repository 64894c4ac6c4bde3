#pragma once
// SHA-256 and HMAC-SHA-256 for the hidden files of the safe-replace layer:
// the checksum tells a complete photo from a torn one, the keyed hash
// proves that a file was made by this person's own runs. Thin wrappers over
// nettle's.

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <array>
#include <cstddef>

namespace quill::detail {

using Digest = std::array<unsigned char, SHA256_DIGEST_SIZE>;

class Sha256 {
public:
    using Digest = detail::Digest;

    Sha256() { sha256_init(&context_); }
    void Update(const unsigned char* data, size_t size) { sha256_update(&context_, size, data); }
    Digest Finish() {
        Digest digest{};
        sha256_digest(&context_, digest.size(), digest.data());
        return digest;
    }
    static Digest Of(const unsigned char* data, size_t size) {
        Sha256 hash;
        hash.Update(data, size);
        return hash.Finish();
    }

private:
    sha256_ctx context_;
};

class HmacSha256 {
public:
    HmacSha256(const unsigned char* key, size_t size) { hmac_sha256_set_key(&context_, size, key); }
    void Update(const unsigned char* data, size_t size) { hmac_sha256_update(&context_, size, data); }
    Digest Finish() {
        Digest digest{};
        hmac_sha256_digest(&context_, digest.size(), digest.data());
        return digest;
    }

private:
    hmac_sha256_ctx context_;
};

// Compares two proofs in a time that does not depend on where they differ.
inline bool SameProof(const Digest& a, const Digest& b) {
    return nettle_memeql_sec(a.data(), b.data(), a.size());
}

}  // namespace quill::detail
