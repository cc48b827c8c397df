// A bounds-checked cursor over DER bytes: each read takes one element from the
// front, checks its tag and its length against the bytes left, and moves past
// it. Also the module's result codes and tag octets, defined here once.
#pragma once

#include <cstdint>

// Result codes of the DER library (besides the generic ones of xcore/codes.h).
inline constexpr int32_t XASN1_ERR_TAG = -210002;     // unexpected or unusable tag
inline constexpr int32_t XASN1_ERR_LENGTH = -210003;  // malformed length octets or sizes
inline constexpr int32_t XASN1_ERR_VALUE = -210004;   // content not valid for its type
inline constexpr int32_t XASN1_ERR_CERT = -210011;    // certificate not readable
inline constexpr int32_t XASN1_ERR_SIGNER = -210021;  // SignerInfo or AlgorithmIdentifier

// Tag octets. The library reads and writes one-octet tags only.
inline constexpr uint8_t XASN1_BOOLEAN = 0x01;
inline constexpr uint8_t XASN1_INTEGER = 0x02;
inline constexpr uint8_t XASN1_BIT_STRING = 0x03;
inline constexpr uint8_t XASN1_OCTET_STRING = 0x04;
inline constexpr uint8_t XASN1_OID = 0x06;
inline constexpr uint8_t XASN1_SEQUENCE = 0x30;
inline constexpr uint8_t XASN1_SET = 0x31;

// The constructed context-specific tag [n], 0xA0 + n (n from 0 to 30).
constexpr uint8_t xasn1_context(uint8_t n) {
  return static_cast<uint8_t>(0xA0 + n);
}

// The bytes not read yet: len bytes at data. The cursor never owns them; they
// must outlive it and every cursor taken from it.
struct xasn1_cursor {
  const uint8_t* data;
  int32_t len;
};

// Reads the length octets starting at lenOctets (avail bytes there). Returns
// their count (1, or 1 + n for 0x80 + n) and stores the value; -10003 when the
// octets run past avail, XASN1_ERR_LENGTH for more than four length bytes or a value
// beyond 2^31 - 1. The indefinite form 0x80 reads as 0 with one octet.
int32_t xasn1_len_decode(const uint8_t* lenOctets, int32_t avail, int32_t* value);

// A cursor over len bytes at data; no bytes for a null data or a negative len.
xasn1_cursor xasn1_cursor_of(const uint8_t* data, int32_t len);

// 0 when nothing is left, else XASN1_ERR_LENGTH: bytes after the last element.
int32_t xasn1_cursor_requireEnd(const xasn1_cursor* c);

// The tag octet of the next element (0 to 255), which stays unread; -10004
// when nothing is left.
int32_t xasn1_cursor_peekTag(const xasn1_cursor* c);

// Every reader below returns 0 or a negative code, and on failure leaves *c
// and its outputs unchanged; an output pointer may be null when the value is
// not wanted.

// Reads the next element whatever its tag: *element gets the complete TLV,
// *tag its tag octet, *headerLen the count of its tag and length octets.
// -10004 when nothing is left; XASN1_ERR_TAG for the reserved tag 0 or the
// multi-octet tag form; XASN1_ERR_LENGTH for length octets that are cut, indefinite
// (0x80), longer than four bytes or above 2^31 - 1, and for content running
// past the bytes left. A long-form length need not be minimal: the child
// readers have always read such lengths, and some signers write them.
int32_t xasn1_cursor_getAnyElement(xasn1_cursor* c, xasn1_cursor* element, uint8_t* tag,
                                   int32_t* headerLen);

// xasn1_cursor_getAnyElement in the lenient form that the child readers of
// xasn1_decode.h keep: any first octet is a one-octet tag, and the indefinite
// length octet 0x80 reads as empty content (the bytes after it are read as the
// next element). Only for those readers; DER never needs it.
int32_t xasn1_cursor_getAnyLenient(xasn1_cursor* c, xasn1_cursor* element, uint8_t* tag,
                                   int32_t* headerLen);

// Reads the next element, whose tag octet must be tag (else XASN1_ERR_TAG), into
// *element as a complete TLV. Other codes as xasn1_cursor_getAnyElement.
int32_t xasn1_cursor_getElement(xasn1_cursor* c, uint8_t tag, xasn1_cursor* element);

// The same, with the element's content (after its length octets) in *content.
int32_t xasn1_cursor_get(xasn1_cursor* c, uint8_t tag, xasn1_cursor* content);

// Moves past count elements of any tag; -10004 when fewer are left, the
// codes of xasn1_cursor_getAnyElement for a malformed one.
int32_t xasn1_cursor_skip(xasn1_cursor* c, int32_t count);

// Typed readers: the next element must have the type's universal tag (else
// XASN1_ERR_TAG) and content valid for the type (else XASN1_ERR_VALUE); *content gets the
// content. Other codes as xasn1_cursor_getAnyElement.
//
// INTEGER: at least one octet. Leading octets are not checked for minimal
// form: serial numbers padded with zero octets occur in issued certificates.
int32_t xasn1_cursor_getInteger(xasn1_cursor* c, xasn1_cursor* content);
// OBJECT IDENTIFIER: at least one octet, every subidentifier complete (the
// last octet below 0x80) and minimal (none begins with 0x80).
int32_t xasn1_cursor_getOid(xasn1_cursor* c, xasn1_cursor* content);
// OCTET STRING, primitive form; may be empty.
int32_t xasn1_cursor_getOctetString(xasn1_cursor* c, xasn1_cursor* content);
// BIT STRING: the first content octet counts the unused bits of the last octet
// (0 to 7, and 0 when no octet follows). *bits gets the octets after it and
// *unusedBits that count; the unused bits themselves are not checked.
int32_t xasn1_cursor_getBitString(xasn1_cursor* c, xasn1_cursor* bits, int32_t* unusedBits);
