// DER values and SEQUENCE/SET lists, encoded in two passes: every size first
// (cached per list), then one buffer of the exact size and one writing pass.
#pragma once

#include <cstdint>

#include "xasn1/xasn1_cursor.h"  // the result codes and tag octets
#include "xcore/unique_free.h"

// tagMode values.
inline constexpr int32_t XASN1_TAG_UNIVERSAL = 0;
inline constexpr int32_t XASN1_TAG_EXPLICIT = 1;  // [n] around the value
inline constexpr int32_t XASN1_TAG_IMPLICIT = 2;  // [n] replacing the value's tag

struct xasn1_list;

// One value to encode, or one value found while reading. The bytes at data are
// never owned by the record, except for an item made by xasn1_list_toItem.
struct xasn1_item {
  const uint8_t* data;
  int32_t len;
  int32_t isTlv;    // 1: data is tag, length and content; 0: content only
  int32_t tagMode;  // XASN1_TAG_*
  uint8_t ctxNum;   // n of [n], always written as the constructed octet 0xA0 + n
  uint8_t tag;      // universal tag written in front of content-only data
  // When set, the value is this list's encoding (a complete TLV) and data and
  // len are ignored: nested lists are written straight into the final buffer.
  const xasn1_list* list;
};

// An ordered list of item copies, written as a SEQUENCE (0x30) or SET (0x31) in
// the order of appending. The appended values' bytes (and nested lists) must
// stay alive until the list is encoded.
struct xasn1_list {
  xasn1_item** items;
  int32_t count;
  int32_t capacity;
  int32_t contentLen;  // total of the item encodings once measured
  int32_t isSet;
};

// Writes the minimal length octets of value to out. Returns their count, or
// with no buffer (null or outSize <= 0) the count it would write; -10002 for
// a negative value; -10003 when outSize is too small.
int32_t xasn1_len_encode(uint8_t* out, int32_t outSize, int32_t value);

// The number of bytes item encodes to in its tag mode (a nested list is
// measured, and its size cached). -10002 for a null item or a negative len or
// null data with len > 0; -10004 for an unknown tagMode or an implicit TLV of
// no bytes; -10003 when the size exceeds 2^31 - 1.
int32_t xasn1_item_size(const xasn1_item* item);
// Writes item's encoding to out. Returns the bytes written; -10002 for a null
// argument; -10003 when outSize is below the item's size; the codes of
// xasn1_item_size.
int32_t xasn1_item_encode(const xasn1_item* item, uint8_t* out, int32_t outSize);
// An item (isTlv 1, universal) whose value is the encoding of list. The list
// is not owned and must outlive every encoding of the item.
xasn1_item xasn1_item_ofList(const xasn1_list* list);
// Frees an item made by xasn1_list_toItem together with its buffer; null is
// allowed. Never for other items, whose bytes are not theirs.
void xasn1_item_free(xasn1_item* item);

// A new empty list (capacity 16), written as a SET when isSet is nonzero, else
// as a SEQUENCE. Free with xasn1_list_free.
xasn1_list* xasn1_list_new(int32_t isSet);
// Appends a copy of the record (not of the bytes it points to) and forgets
// the cached size. 0, or -10002 for a null argument.
int32_t xasn1_list_add(const xasn1_item* item, xasn1_list* list);
// Frees the item copies, the array and the list, never the bytes they point
// to; null is allowed.
void xasn1_list_free(xasn1_list* list);
// The size of the list's encoding: tag, length octets and content (the content
// size is cached in contentLen); 0 for no list; an item's code from
// xasn1_item_size, or -10003 when the size exceeds 2^31 - 1.
int32_t xasn1_list_size(xasn1_list* list);
// Zero-fills all outSize bytes of out, writes the list and returns the bytes
// written; -10002 for a null argument and also when outSize is below the
// list's size; the codes of xasn1_list_size.
int32_t xasn1_list_encode(xasn1_list* list, uint8_t* out, int32_t outSize);
// A new item (isTlv 1, universal) owning a buffer with the list's encoding,
// freed with xasn1_item_free; null for no list or one that cannot be encoded.
xasn1_item* xasn1_list_toItem(xasn1_list* list);

// Owners: a list from xasn1_list_new, an item from xasn1_list_toItem.
using Xasn1ListOwner = UniqueFree<xasn1_list, xasn1_list_free>;
using Xasn1ItemOwner = UniqueFree<xasn1_item, xasn1_item_free>;
