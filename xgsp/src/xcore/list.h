// Growable lists: PtrList of pointers with a release function, StringList of
// owned texts. Both start with items, count and capacity.
#pragma once

#include <cstdint>

using xcore_release_fn = void (*)(void*);

struct PtrList {
  void** items;
  int32_t count;
  int32_t capacity;
  xcore_release_fn release;  // called for each element the list discards; may be null
};

struct StringList {
  char** items;
  int32_t count;
  int32_t capacity;
};

PtrList* xcore_ptrlist_new(xcore_release_fn release);
int32_t xcore_ptrlist_append(PtrList* list, void* element);
int32_t xcore_ptrlist_remove(PtrList* list, void* element);
void xcore_ptrlist_clear(PtrList* list);
void xcore_ptrlist_free(PtrList* list);

StringList* xcore_strlist_new();
int32_t xcore_strlist_append(StringList* list, const char* text);
void xcore_strlist_clear(StringList* list);
void xcore_strlist_free(StringList* list);
// Splits text at commas, in place (every comma becomes a zero byte).
StringList* xcore_strlist_split(char* text);

void* xcore_list_get(const PtrList* list, int32_t index);
char* xcore_list_get(const StringList* list, int32_t index);
int32_t xcore_list_count(const PtrList* list);
int32_t xcore_list_count(const StringList* list);
