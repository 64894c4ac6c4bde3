#pragma once
// SHA-256 for the recovery copies of the safe-replace layer: it tells a
// complete photo from a torn one. A thin wrapper over nettle's.

#include <nettle/sha2.h>

#include <array>
#include <cstddef>

namespace quill::detail {

class Sha256 {
public:
    using Digest = std::array<unsigned char, SHA256_DIGEST_SIZE>;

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

}  // namespace quill::detail
