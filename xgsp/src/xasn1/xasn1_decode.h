// Child-by-index readers of DER values, over the lenient element reading of
// xasn1_cursor.h (any tag octet; the length octet 0x80 reads as empty
// content). Every reader is bounded by the length its caller gives and never
// reads outside it, whatever the bytes say. The items they fill point into
// the caller's buffer and own nothing. New code reads with the cursor.
#pragma once

#include <cstdint>

#include "xasn1/xasn1_cursor.h"
#include "xasn1/xasn1_item.h"

// The number of children of the value at buf (its tag is not looked at): 0
// for empty content; -10002 for no buffer or len <= 0; XASN1_ERR_LENGTH when the
// value's header or content runs past len, or a child's length octets are
// malformed or run past len.
int32_t xasn1_sequence_decode_getSize(const uint8_t* buf, int32_t len);

// The child at the 0-based index of the constructed value at buf (tag 0x30,
// 0x31 or from 0xA0 up) as a complete TLV: *out gets data at the child's tag,
// len of the whole child, isTlv 1 and the tag octet. The children are read
// from the first content byte up to len. Returns 0; -10002 for a missing
// argument or a negative index; XASN1_ERR_TAG for another tag at buf; XASN1_ERR_LENGTH for
// malformed length octets on the way; -10004 past the last child.
int32_t xasn1_sequence_decode_getTLV(const uint8_t* buf, int32_t len, int32_t index,
                                     xasn1_item* out);

// The same child as content: data after its length octets, len of the
// content, isTlv 0. Codes as xasn1_sequence_decode_getTLV.
int32_t xasn1_sequence_decode_getValue(const uint8_t* buf, int32_t len, int32_t index,
                                       xasn1_item* out);

// The value at buf itself as content: *out gets the tag octet, the content
// (data null when it is empty) and isTlv 0. Returns 0; -10002 for a missing
// argument; XASN1_ERR_LENGTH when the header or content runs past len.
int32_t xasn1_tlv_parse(const uint8_t* buf, int32_t len, xasn1_item* out);
