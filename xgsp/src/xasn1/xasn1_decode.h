// Readers of DER values. Every reader is bounded by the length its caller
// gives and never reads outside it, whatever the bytes say.
#pragma once

#include <cstdint>

#include "xasn1/xasn1_item.h"

// Reads the length octets starting at lenOctets (avail bytes there). Returns
// their count (1, or 1 + n for 0x80 + n) and stores the value; -10003 when the
// octets run past avail, -210003 for more than four length bytes or a value
// beyond 2^31 - 1. The indefinite form 0x80 reads as 0 with one octet.
int32_t xasn1_len_decode(const uint8_t* lenOctets, int32_t avail, int32_t* value);

// The number of children of the constructed value at buf.
int32_t xasn1_sequence_decode_getSize(const uint8_t* buf, int32_t len);
// The child at index as a complete TLV (data at its tag, isTlv 1); 0 or a
// negative code: -210002 for a primitive value, -10004 past the last child.
int32_t xasn1_sequence_decode_getTLV(const uint8_t* buf, int32_t len, int32_t index,
                                     xasn1_item* out);
// The same child as content (data after its length octets, isTlv 0).
int32_t xasn1_sequence_decode_getValue(const uint8_t* buf, int32_t len, int32_t index,
                                       xasn1_item* out);
// The TLV at buf itself as content (data null when the content is empty).
int32_t xasn1_tlv_parse(const uint8_t* buf, int32_t len, xasn1_item* out);
