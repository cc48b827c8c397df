// Hash objects of the software token: SM3 (optionally preceded by the SM2
// identity value Z of a public key and signer ID), SHA-1 and SHA-256.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xutil/skf_defs.h"

namespace skfsoft {

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) over the SM2 curve.
std::optional<std::vector<uint8_t>> Sm2Z(const SKF_ECCPUBLICKEYBLOB& key,
                                         std::span<const uint8_t> id);

// A started hash for an SGD_ digest id, with Z already absorbed when a public
// key is given for SGD_SM3; null for an unknown id or an unusable key.
MdCtxPtr StartDigest(SKF_ULONG algId, const SKF_ECCPUBLICKEYBLOB* key, std::span<const uint8_t> id);

}  // namespace skfsoft
