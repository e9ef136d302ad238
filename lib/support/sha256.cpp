/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one call over a whole span
 * or incrementally through a context that the constructor creates and initialises, update feeds
 * and finish reads out.
 */
#include "support/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace zyr {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // One-shot EVP_Digest uses the CPU's SHA extensions where present.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    std::abort();  // only fails when OpenSSL itself is broken
  }
  return digest;
}

// Aborts when the context cannot be allocated or initialised, so every later call can use context_
// without checking it.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The written length is not checked because a SHA-256 digest always fills the 32 bytes of
  // Sha256Digest.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
  return digest;
}

}  // namespace zyr
