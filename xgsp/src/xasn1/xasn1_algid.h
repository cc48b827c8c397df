// The pre-encoded AlgorithmIdentifiers and other constant TLVs the encoders use.
#pragma once

#include <cstdint>

#include "xasn1/xasn1_item.h"
#include "xcore/kid.h"

// The static AlgorithmIdentifier of kid (isTlv 1, universal), or null. Never
// freed or changed.
const xasn1_item* xasn1_item_getByKid(int32_t kid);

// Further constant TLVs (isTlv 1, universal), never freed or changed.
extern const xasn1_item xasn1_item_version1;       // INTEGER 1
extern const xasn1_item xasn1_item_oidData;        // 1.2.840.113549.1.7.1
extern const xasn1_item xasn1_item_oidSignedData;  // 1.2.840.113549.1.7.2
extern const xasn1_item xasn1_item_oidKeyUsage;    // 2.5.29.15
