// BER to DER for the forms streaming signers write: indefinite lengths are
// closed and constructed strings joined, nothing is reordered (a SET keeps its
// order, so bytes a signature covers stay as the signer wrote them).
#pragma once

#include <cstdint>

// Result code of the converter (besides those of xasn1_cursor.h).
inline constexpr int32_t XASN1_ERR_DEPTH = -210005;  // constructed nesting beyond the limit

// Deepest nesting of constructed elements the converter reads; the top level is 1.
inline constexpr int32_t XASN1_BER_MAX_DEPTH = 32;

// Converts the run of BER elements in len bytes at ber to DER. A definite-length
// element with nothing to change below it is copied byte for byte (its length
// octets as written); an indefinite one gets its minimal definite length; a
// constructed OCTET STRING, BIT STRING or character or time string becomes the
// primitive string of its joined segments. Returns the DER length and a new
// buffer in *der that the caller frees with xcore_free. -10002 for a missing
// argument or len <= 0; -210002 for a multi-octet tag, tag 0 where an element
// belongs, or a segment of another type; -210003 for a truncated element, an
// indefinite primitive, an unterminated end-of-contents or a misplaced one, or
// an output above 2^31 - 1 bytes; -210004 for a BIT STRING segment with unused
// bits before the last; -210005 for nesting beyond XASN1_BER_MAX_DEPTH.
int32_t xasn1_ber_toDer(const uint8_t* ber, int32_t len, uint8_t** der);

// Whether xasn1_ber_toDer would change the run of BER elements in len bytes at
// ber: 1 when it holds an indefinite length or a constructed string, 0 when
// the bytes are already what the converter makes (then they are read as they
// are, without a copy). The codes of xasn1_ber_toDer for what it cannot read.
int32_t xasn1_ber_needsConversion(const uint8_t* ber, int32_t len);
