// Signatures made by OpenSSL's own SM2 and RSA, the peers our verifiers are
// checked against.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wydtest {

std::vector<uint8_t> Bytes(const std::string& text);

// SM2 with SM3 over data with identity id, as a DER ECDSA-Sig-Value.
std::vector<uint8_t> Sm2SignDer(EVP_PKEY* key, const std::string& id,
                                const std::vector<uint8_t>& data);
// r || s, each 32 bytes big-endian; reversed: each half least-significant byte first.
std::vector<uint8_t> Sm2DerToRaw(const std::vector<uint8_t>& der, bool reversed = false);
// DER ECDSA-Sig-Value of the given big-endian r and s.
std::vector<uint8_t> Sm2Der(const std::vector<uint8_t>& r, const std::vector<uint8_t>& s);

// PKCS#1 v1.5 over data with a DigestInfo of md.
std::vector<uint8_t> RsaSign(EVP_PKEY* key, const EVP_MD* md, const std::vector<uint8_t>& data);
// PKCS#1 v1.5 type 01 padding around the bare bytes, no DigestInfo.
std::vector<uint8_t> RsaSignBare(EVP_PKEY* key, const std::vector<uint8_t>& digest);
// The private-key operation on a whole block of the modulus size, no padding:
// the signature whose public-key operation gives back exactly block.
std::vector<uint8_t> RsaSignRaw(EVP_PKEY* key, const std::vector<uint8_t>& block);

std::vector<uint8_t> Digest(const EVP_MD* md, const std::vector<uint8_t>& data);

}  // namespace wydtest
