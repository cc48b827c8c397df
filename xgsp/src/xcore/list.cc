/*
 * Implements two growable pointer arrays that differ in what they own: one holds the caller's
 * pointers and hands discarded ones to an optional release function, the other copies its texts
 * and frees the copies. Both append through the same growth step, and both are freed by clearing
 * first, because the array is needed to reach the elements. Splitting builds on the text append.
 */
#include "xcore/list.h"

#include <cstring>
#include <type_traits>

#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

constexpr int32_t kInitialCapacity = 256;

template <typename T>
T** NewItems(int32_t capacity) {
  return static_cast<T**>(xcore_malloc(sizeof(T*) * static_cast<size_t>(capacity)));
}

// Doubles the array of a full list, keeping the order.
template <typename List>
void GrowIfFull(List* list) {
  // Must run before the new slot is written. Over 600 appends the capacity goes 256, 512, 1024.
  if (list->count < list->capacity) return;
  using Item = std::remove_pointer_t<std::remove_pointer_t<decltype(list->items)>>;
  Item** bigger = NewItems<Item>(list->capacity * 2);
  // Only the pointers move, so element pointers handed out earlier stay valid, while a saved copy
  // of items does not.
  std::memcpy(bigger, list->items, sizeof(Item*) * static_cast<size_t>(list->count));
  xcore_free(list->items);
  list->items = bigger;
  list->capacity *= 2;
}

}  // namespace

PtrList* xcore_ptrlist_new(xcore_release_fn release) {
  // The block comes zero-filled, so count starts at 0 without being set.
  auto* list = static_cast<PtrList*>(xcore_malloc(sizeof(PtrList)));
  list->items = NewItems<void>(kInitialCapacity);
  list->capacity = kInitialCapacity;
  list->release = release;
  return list;
}

int32_t xcore_ptrlist_append(PtrList* list, void* element) {
  if (list == nullptr || list->items == nullptr || element == nullptr) return XCORE_ERR_ARG;
  GrowIfFull(list);
  list->items[list->count++] = element;
  return 0;
}

int32_t xcore_ptrlist_remove(PtrList* list, void* element) {
  if (list == nullptr || list->items == nullptr || element == nullptr) return XCORE_ERR_ARG;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->items[i] != element) continue;
    // Release runs before the slot is closed, so during the callback the list still contains the
    // element.
    if (list->release != nullptr) list->release(element);
    // The ranges overlap, hence memmove. Removing index 1 of 600 moves 598 pointers; removing the
    // last one moves none.
    std::memmove(&list->items[i], &list->items[i + 1],
                 sizeof(void*) * static_cast<size_t>(list->count - i - 1));
    list->items[--list->count] = nullptr;
    break;
  }
  return 0;
}

void xcore_ptrlist_clear(PtrList* list) {
  if (list == nullptr || list->items == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->items[i] != nullptr && list->release != nullptr) list->release(list->items[i]);
    list->items[i] = nullptr;
  }
  // The array and its capacity stay, so refilling allocates no new array until the list is full
  // again.
  list->count = 0;
}

void xcore_ptrlist_free(PtrList* list) {
  if (list == nullptr) return;
  xcore_ptrlist_clear(list);
  xcore_free(list->items);
  xcore_free(list);
}

StringList* xcore_strlist_new() {
  auto* list = static_cast<StringList*>(xcore_malloc(sizeof(StringList)));
  list->items = NewItems<char>(kInitialCapacity);
  list->capacity = kInitialCapacity;
  return list;
}

int32_t xcore_strlist_append(StringList* list, const char* text) {
  if (list == nullptr || list->items == nullptr || text == nullptr) return XCORE_ERR_ARG;
  GrowIfFull(list);
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(xcore_malloc(length + 1));
  // The terminator is not copied, because the extra byte is already zero from xcore_malloc.
  std::memcpy(copy, text, length);
  list->items[list->count++] = copy;
  return 0;
}

void xcore_strlist_clear(StringList* list) {
  if (list == nullptr || list->items == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) {
    xcore_free(list->items[i]);
    list->items[i] = nullptr;
  }
  list->count = 0;
}

void xcore_strlist_free(StringList* list) {
  if (list == nullptr) return;
  xcore_strlist_clear(list);
  xcore_free(list->items);
  xcore_free(list);
}

StringList* xcore_strlist_split(char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  StringList* list = xcore_strlist_new();
  char* piece = text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p != ',') continue;
    *p = '\0';
    // The comma has just become a zero, so piece ends here and is copied as a text of its own.
    xcore_strlist_append(list, piece);
    piece = p + 1;
  }
  // Handles the tail, which no comma closes. For "a,b," piece points at the final zero, so nothing
  // is added; "," alone yields one empty piece from the loop.
  if (*piece != '\0') xcore_strlist_append(list, piece);
  return list;
}

void* xcore_list_get(const PtrList* list, int32_t index) {
  if (list == nullptr || list->items == nullptr || index < 0 || index >= list->count)
    return nullptr;
  return list->items[index];
}

char* xcore_list_get(const StringList* list, int32_t index) {
  if (list == nullptr || list->items == nullptr || index < 0 || index >= list->count)
    return nullptr;
  return list->items[index];
}

int32_t xcore_list_count(const PtrList* list) {
  return list == nullptr ? 0 : list->count;
}
int32_t xcore_list_count(const StringList* list) {
  return list == nullptr ? 0 : list->count;
}
