/*
 * Computes message digests through an OpenSSL EVP context that each object owns. The constructor
 * starts the stream, update feeds it and finalize ends it for good; the static helpers run that
 * sequence for bytes already in memory. Failures of OpenSSL surface as runtime_error, calls after
 * finalize as logic_error.
 */
#include "platform/Digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace quorvex {

namespace {
const EVP_MD* messageDigest(DigestAlgorithm algorithm)
{
    // Any value other than sha256 selects MD5, so a new algorithm needs its own case here.
    return algorithm == DigestAlgorithm::sha256 ? EVP_sha256() : EVP_md5();
}
}  // namespace

Digest::Digest(DigestAlgorithm algorithm) : context_(EVP_MD_CTX_new())
{
    if (context_ == nullptr) throw std::runtime_error("cannot create a digest context");
    if (EVP_DigestInit_ex(context_, messageDigest(algorithm), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        EVP_MD_CTX_free(context_);
        // MD5 may be switched off by the system's crypto policy.
        throw std::runtime_error("the digest algorithm is not available");
    }
}

Digest::~Digest() { EVP_MD_CTX_free(context_); }

void Digest::update(const void* bytes, std::size_t size)
{
    if (finished_) throw std::logic_error("digest already finalized");
    // An empty view may carry a null pointer, which is not passed on.
    if (size == 0) return;
    if (EVP_DigestUpdate(context_, bytes, size) != 1) throw std::runtime_error("digest update failed");
}

std::vector<std::uint8_t> Digest::finalize()
{
    if (finished_) throw std::logic_error("digest already finalized");
    // Set before the final call, so the stream counts as ended even if that call fails.
    finished_ = true;
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1) throw std::runtime_error("digest final failed");
    // The buffer has room for the longest digest; this cuts it to the real length, 32 bytes for
    // SHA-256 or 16 for MD5.
    digest.resize(length);
    return digest;
}

std::vector<std::uint8_t> Digest::of(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes)
{
    Digest digest(algorithm);
    digest.update(bytes.data(), bytes.size());
    return digest.finalize();
}

std::vector<std::uint8_t> Digest::of(DigestAlgorithm algorithm, std::string_view bytes)
{
    Digest digest(algorithm);
    digest.update(bytes);
    return digest.finalize();
}

}  // namespace quorvex
