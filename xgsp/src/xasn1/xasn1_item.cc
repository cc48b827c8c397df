/*
 * Turns item records and lists of them into DER bytes by measuring first and writing second.
 * ItemSize and ListContentSize measure, reaching each other through xasn1_list_size when lists are
 * nested. PutItem, PutValue and PutList write without checking room, so they may run only after a
 * measurement has succeeded and the buffer was found large enough. Each list's contentLen carries
 * the measured size from the first pass to the second.
 */
#include "xasn1/xasn1_item.h"

#include <cstring>
#include <limits>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"

namespace {

// xasn1_list_add doubles this to 32, 64 and so on, so it must not be 0.
constexpr int32_t kInitialCapacity = 16;

// Sizes are added up in 64 bits and must fit the library's signed 32-bit lengths.
int32_t Checked(int64_t size) {
  return size > std::numeric_limits<int32_t>::max() ? XCORE_ERR_BUFSIZE
                                                    : static_cast<int32_t>(size);
}

// Expects a value that is not negative. 127 takes 1 octet, 200 takes 1 + 1, and 70000 (0x011170)
// takes 1 + 3.
int32_t LenSize(int64_t value) {
  if (value < 0x80) return 1;
  int32_t n = 0;
  for (; value != 0; value >>= 8) ++n;
  return 1 + n;
}

int64_t TlvSize(int64_t contentLen) {
  return 1 + LenSize(contentLen) + contentLen;
}

// Writes the length octets; the caller has made sure of the room.
uint8_t* PutLen(uint8_t* out, int64_t value) {
  int32_t size = LenSize(value);
  if (size == 1) {
    *out++ = static_cast<uint8_t>(value);
    return out;
  }
  *out++ = static_cast<uint8_t>(0x80 + size - 1);
  // Writes the most significant byte first. For 70000 size is 4, so 0x83 is followed by shifts of
  // 16, 8 and 0, which give 01 11 70.
  for (int32_t shift = 8 * (size - 2); shift >= 0; shift -= 8)
    *out++ = static_cast<uint8_t>(value >> shift);
  return out;
}

// The value of an item as the table of tag modes sees it: the length of its
// bytes and whether they are a complete TLV.
struct Value {
  int32_t len;
  bool isTlv;
};

int32_t ValueOf(const xasn1_item* item, Value* value) {
  if (item->list != nullptr) {
    // Measuring stores contentLen in the list, so the const has to be cast away.
    int32_t size = xasn1_list_size(const_cast<xasn1_list*>(item->list));
    if (size < 0) return size;
    *value = {size, true};
    return 0;
  }
  // Null data with len 0 passes and stands for empty content.
  if (item->len < 0 || (item->data == nullptr && item->len > 0)) return XCORE_ERR_ARG;
  *value = {item->len, item->isTlv != 0};
  return 0;
}

// Also fills v, so that xasn1_item_encode can hand it to PutItem without looking at the value
// again.
int32_t ItemSize(const xasn1_item* item, Value* v) {
  if (int32_t rc = ValueOf(item, v); rc < 0) return rc;
  switch (item->tagMode) {
    case XASN1_TAG_UNIVERSAL:
      return v->isTlv ? v->len : Checked(TlvSize(v->len));
    case XASN1_TAG_EXPLICIT:
      // Content-only data gets its own header before the context one: 2 content bytes make 4
      // inside and 6 in all. A complete TLV gets just the outer header.
      return Checked(TlvSize(v->isTlv ? v->len : TlvSize(v->len)));
    case XASN1_TAG_IMPLICIT:
      if (v->isTlv && v->len < 1) return XCORE_ERR_RANGE;  // no tag octet to replace
      // The context octet replaces the tag one for one, so a TLV keeps its size: 02 02 01 00
      // becomes A1 02 01 00.
      return v->isTlv ? v->len : Checked(TlvSize(v->len));
    default:
      return XCORE_ERR_RANGE;
  }
}

// Declared early because items and lists write each other: PutValue calls PutList, which calls
// PutItem.
uint8_t* PutList(xasn1_list* list, uint8_t* out);

// Copies the value's bytes, or writes the nested list in place.
uint8_t* PutValue(const xasn1_item* item, const Value& v, uint8_t* out) {
  if (item->list != nullptr) return PutList(const_cast<xasn1_list*>(item->list), out);
  // Empty content may have null data, which memcpy must not be given even for zero bytes.
  if (v.len > 0) std::memcpy(out, item->data, static_cast<size_t>(v.len));
  return out + v.len;
}

// Writes an item already measured against the room.
uint8_t* PutItem(const xasn1_item* item, const Value& v, uint8_t* out) {
  if (item->tagMode != XASN1_TAG_UNIVERSAL) *out++ = xasn1_context(item->ctxNum);
  if (item->tagMode == XASN1_TAG_IMPLICIT && v.isTlv) {
    // The value's own tag octet gives way to the context tag: write the value
    // over the context octet, then put the context octet back.
    uint8_t* end = PutValue(item, v, out - 1);
    out[-1] = xasn1_context(item->ctxNum);
    return end;
  }
  // The outer length has to count the inner header too: content AB CD with tag 04 gives A0 04 04
  // 02 AB CD.
  if (item->tagMode == XASN1_TAG_EXPLICIT) out = PutLen(out, v.isTlv ? v.len : TlvSize(v.len));
  if (!v.isTlv) {
    // In implicit mode the context octet already stands in the tag's place, so only the length
    // follows.
    if (item->tagMode != XASN1_TAG_IMPLICIT) *out++ = item->tag;
    out = PutLen(out, v.len);
  }
  return PutValue(item, v, out);
}

int32_t ListContentSize(xasn1_list* list) {
  // A stored 0 means not yet measured, except in an empty list, where it is the true size.
  if (list->contentLen > 0 || list->count == 0) return list->contentLen;
  int64_t total = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    Value v{};
    int32_t size = ItemSize(list->items[i], &v);
    if (size < 0) return size;
    total += size;
  }
  // Checks the whole TLV and not just the content, so that xasn1_list_size can narrow its result
  // without a second check. Nothing is cached on failure.
  int32_t checked = Checked(TlvSize(total));
  if (checked < 0) return checked;
  list->contentLen = static_cast<int32_t>(total);
  return list->contentLen;
}

// Writes a list already measured against the room.
uint8_t* PutList(xasn1_list* list, uint8_t* out) {
  *out++ = list->isSet ? XASN1_SET : XASN1_SEQUENCE;
  out = PutLen(out, list->contentLen);
  for (int32_t i = 0; i < list->count; ++i) {
    Value v{};
    // The measuring pass has already accepted this item, so the code is not tested again.
    ValueOf(list->items[i], &v);
    out = PutItem(list->items[i], v, out);
  }
  return out;
}

}  // namespace

int32_t xasn1_len_encode(uint8_t* out, int32_t outSize, int32_t value) {
  if (value < 0) {
    XCORE_REPORT("%s arg %s is < 0", "xasn1_len_encode", "value");
    return XCORE_ERR_ARG;
  }
  int32_t size = LenSize(value);
  if (out == nullptr || outSize <= 0) return size;
  if (outSize < size) return XCORE_ERR_BUFSIZE;
  PutLen(out, value);
  return size;
}

int32_t xasn1_item_size(const xasn1_item* item) {
  if (item == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_item_size", "item");
    return XCORE_ERR_ARG;
  }
  Value v{};
  return ItemSize(item, &v);
}

int32_t xasn1_item_encode(const xasn1_item* item, uint8_t* out, int32_t outSize) {
  if (item == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_item_encode", item == nullptr ? "item" : "out");
    return XCORE_ERR_ARG;
  }
  Value v{};
  int32_t size = ItemSize(item, &v);
  if (size < 0) return size;
  if (outSize < size) return XCORE_ERR_BUFSIZE;
  PutItem(item, v, out);
  return size;
}

// The zeroed record is in universal mode; a caller may set tagMode and ctxNum afterwards to tag
// the nested list.
xasn1_item xasn1_item_ofList(const xasn1_list* list) {
  xasn1_item item{};
  item.isTlv = 1;
  item.list = list;
  return item;
}

void xasn1_item_free(xasn1_item* item) {
  if (item == nullptr) return;
  xcore_free(const_cast<uint8_t*>(item->data));
  xcore_free(item);
}

xasn1_list* xasn1_list_new(int32_t isSet) {
  auto* list = static_cast<xasn1_list*>(xcore_malloc(sizeof(xasn1_list)));
  // count and contentLen are not assigned in this function, so the new list is empty only if
  // xcore_malloc returns zeroed memory.
  list->items = static_cast<xasn1_item**>(xcore_malloc(sizeof(xasn1_item*) * kInitialCapacity));
  list->capacity = kInitialCapacity;
  list->isSet = isSet;
  return list;
}

int32_t xasn1_list_add(const xasn1_item* item, xasn1_list* list) {
  if (item == nullptr || list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_list_add", item == nullptr ? "item" : "list");
    return XCORE_ERR_ARG;
  }
  if (list->count == list->capacity) {
    auto* bigger = static_cast<xasn1_item**>(
        xcore_malloc(sizeof(xasn1_item*) * static_cast<size_t>(list->capacity) * 2));
    // Only the pointers move; the item copies stay at their addresses.
    std::memcpy(bigger, list->items, sizeof(xasn1_item*) * static_cast<size_t>(list->count));
    xcore_free(list->items);
    list->items = bigger;
    list->capacity *= 2;
  }
  auto* copy = static_cast<xasn1_item*>(xcore_malloc(sizeof(xasn1_item)));
  *copy = *item;
  list->items[list->count++] = copy;
  // This clears the cache of this list alone. A list that already holds this one keeps its old
  // size, so fill inner lists before measuring outer ones.
  list->contentLen = 0;  // measured again when asked
  return 0;
}

void xasn1_list_free(xasn1_list* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) xcore_free(list->items[i]);
  xcore_free(list->items);
  xcore_free(list);
}

int32_t xasn1_list_size(xasn1_list* list) {
  if (list == nullptr) return 0;
  int32_t content = ListContentSize(list);
  if (content < 0) return content;
  return static_cast<int32_t>(TlvSize(content));
}

int32_t xasn1_list_encode(xasn1_list* list, uint8_t* out, int32_t outSize) {
  if (list == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_list_encode", list == nullptr ? "list" : "out");
    return XCORE_ERR_ARG;
  }
  int32_t size = xasn1_list_size(list);
  if (size < 0) return size;
  // A short buffer gives XCORE_ERR_ARG here, while xasn1_item_encode answers XCORE_ERR_BUFSIZE.
  if (outSize < size) return XCORE_ERR_ARG;
  uint8_t* end = PutList(list, out);
  // Everything past the encoding is zeroed; the encoding itself overwrites the rest.
  std::memset(end, 0, static_cast<size_t>(outSize - size));
  return size;
}

xasn1_item* xasn1_list_toItem(xasn1_list* list) {
  int32_t size = xasn1_list_size(list);
  // A size of 0 means a null list; an empty list still encodes to 2 bytes.
  if (size <= 0) return nullptr;
  auto* buffer = static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(size)));
  if (xasn1_list_encode(list, buffer, size) != size) {
    xcore_free(buffer);
    return nullptr;
  }
  auto* item = static_cast<xasn1_item*>(xcore_malloc(sizeof(xasn1_item)));
  item->data = buffer;
  item->len = size;
  item->isTlv = 1;
  return item;
}
