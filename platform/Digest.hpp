#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace quorvex {

enum class DigestAlgorithm { sha256, md5 };

// A running message digest (OpenSSL EVP): feed bytes in as many calls as suits, then finalize.
// One object per stream; not for use by two threads at once.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* bytes, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    // The digest of everything fed so far; the stream ends here and a further update throws.
    [[nodiscard]] std::vector<std::uint8_t> finalize();

    // The digest of bytes already in memory.
    [[nodiscard]] static std::vector<std::uint8_t> of(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::vector<std::uint8_t> of(DigestAlgorithm algorithm, std::string_view bytes);

private:
    ::evp_md_ctx_st* context_ = nullptr;
    bool finished_ = false;
};

}  // namespace quorvex
