// Growable lists: PtrList of pointers with a release function, StringList of
// owned texts. Both start with items, count and capacity, so that
// xcore_list_get and xcore_list_count serve both. A list must not be changed
// by two threads at a time.
#pragma once

#include <cstdint>

#include "xcore/unique_free.h"

using xcore_release_fn = void (*)(void*);

struct PtrList {
  void** items;  // the elements in the order appended
  int32_t count;
  int32_t capacity;          // 256 at creation, doubled when an append finds it full
  xcore_release_fn release;  // called for each element the list discards; may be null
};

struct StringList {
  char** items;  // owned zero-terminated copies, in the order appended
  int32_t count;
  int32_t capacity;
};

// A new empty list of capacity 256 with the given release function (null: the
// elements are never released). Free with xcore_ptrlist_free.
PtrList* xcore_ptrlist_new(xcore_release_fn release);
// Appends element, doubling the capacity of a full list. 0, or XCORE_ERR_ARG when the
// list, its items or the element is missing. The list does not own the
// element until it discards it through release.
int32_t xcore_ptrlist_append(PtrList* list, void* element);
// Releases the first slot holding exactly element (with release, if any) and
// moves the elements behind it one place forward. 0, also when element is not
// in the list; XCORE_ERR_ARG when an argument is missing.
int32_t xcore_ptrlist_remove(PtrList* list, void* element);
// Releases every non-null element (with release, if any) and empties the
// list, which stays usable; nothing for a missing list.
void xcore_ptrlist_clear(PtrList* list);
// Clears the list, then frees its array and the list; null is allowed.
void xcore_ptrlist_free(PtrList* list);

// A new empty list of capacity 256. Free with xcore_strlist_free.
StringList* xcore_strlist_new();
// Appends a zero-terminated copy of text (owned by the list), doubling the
// capacity when full. 0, or XCORE_ERR_ARG when an argument is missing.
int32_t xcore_strlist_append(StringList* list, const char* text);
// Frees every text and empties the list, which stays usable.
void xcore_strlist_clear(StringList* list);
// Clears the list, then frees its array and the list; null is allowed.
void xcore_strlist_free(StringList* list);
// Splits text at commas, in place (every comma becomes a zero byte), into a
// new list of copies of the pieces: a leading comma or two in a row give an
// empty piece, a trailing comma none. Null for a missing or empty text.
StringList* xcore_strlist_split(char* text);

// The element at index (not a copy; the list keeps owning it), or null when
// the list or its array is missing or index is outside 0 .. count - 1.
void* xcore_list_get(const PtrList* list, int32_t index);
char* xcore_list_get(const StringList* list, int32_t index);
// The number of elements; 0 for a missing list.
int32_t xcore_list_count(const PtrList* list);
int32_t xcore_list_count(const StringList* list);

// Owners of the lists above: each frees its list with the list's free function.
using PtrListOwner = UniqueFree<PtrList, xcore_ptrlist_free>;
using StringListOwner = UniqueFree<StringList, xcore_strlist_free>;
