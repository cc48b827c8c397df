/*
 * Splits the body of a form POST into name and value texts and keeps them in the order they came.
 * ParseFormBody finds the end of the headers and hands each complete pair to paramlist_insert,
 * which copies the texts and refuses a name whose hash is taken; paramlist_find searches the
 * entries from the front. The list owns the copies until it is cleared or freed, and its set of
 * hashes must be emptied together with the entries.
 */
#include "wyd_acx_svr_v3/param_list.h"

#include <cstring>
#include <string>
#include <string_view>

#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

// Different names can share a hash and then count as the same name on insert: "Aa" gives 65 * 31 +
// 97 = 2112 and "BB" gives 66 * 31 + 66 = 2112.
uint32_t NameHash(const char* name) {
  uint32_t hash = 0;
  for (const char* p = name; *p != '\0'; ++p) hash = hash * 31 + static_cast<uint8_t>(*p);
  return hash;
}

void ReleaseEntry(void* element) {
  auto* entry = static_cast<ParamEntry*>(element);
  xcore_free(entry->value);
  xcore_free(entry);
}

}  // namespace

ParamList* paramlist_new() {
  auto* list = new ParamList;
  list->entries = xcore_ptrlist_new(ReleaseEntry);
  return list;
}

void paramlist_free(ParamList* list) {
  if (list == nullptr) return;
  xcore_ptrlist_free(list->entries);
  delete list;
}

void paramlist_clear(ParamList* list) {
  if (list == nullptr) return;
  xcore_ptrlist_clear(list->entries);
  list->hashes.clear();
}

int32_t paramlist_insert(const char* name, ParamList* list, const char* value) {
  if (list == nullptr || name == nullptr || *name == '\0') return XCORE_ERR_ARG;
  uint32_t hash = NameHash(name);
  if (list->hashes.contains(hash)) return SVR_ERR_DUPLICATE_FIELD;
  auto* entry = static_cast<ParamEntry*>(xcore_malloc(sizeof(ParamEntry)));
  // Neither copy here writes a terminator, so both texts, and the null of a missing value, rely on
  // xcore_malloc returning zeroed memory.
  std::strncpy(entry->name, name, sizeof entry->name - 1);
  entry->hash = hash;
  if (value != nullptr) {
    size_t length = std::strlen(value);
    entry->value = static_cast<char*>(xcore_malloc(length + 1));
    std::memcpy(entry->value, value, length);
    // Only a field with a value stands in the way of a later one of the same name.
    list->hashes.insert(hash);
  }
  xcore_ptrlist_append(list->entries, entry);
  return 0;
}

const char* paramlist_find(const ParamList* list, const char* name) {
  if (list == nullptr || name == nullptr || *name == '\0') return nullptr;
  for (int32_t i = 0; i < xcore_list_count(list->entries); ++i) {
    const auto* entry = static_cast<const ParamEntry*>(xcore_list_get(list->entries, i));
    if (std::strcmp(entry->name, name) == 0) return entry->value;
  }
  return nullptr;
}

int32_t ParseFormBody(const ByteChain* request, ParamList* list) {
  if (request == nullptr || list == nullptr) return SVR_ERR_FIELD;
  if (bytechain_startsWith(request, "POST", 4) != 1) return SVR_ERR_NOT_POST;
  int32_t blank = bytechain_findText(0, request, "\r\n\r\n");
  if (blank <= 0) return SVR_ERR_NO_BLANK_LINE;

  // The body is everything after the blank line, to the end of what was received.
  int32_t start = blank + 4;
  std::string body(static_cast<size_t>(bytechain_length(request) - start), '\0');
  if (!body.empty())
    bytechain_copyRange(body.data(), start, request, static_cast<int32_t>(body.size()));

  std::string_view rest(body);
  std::string name, value;
  for (;;) {
    size_t e = rest.find('=');
    size_t a = rest.find('&');
    // For "k=a=b&" e is 1 and a is 5, so the value is the 3 bytes "a=b". For "flag&x=1&" the "&"
    // at 4 comes before the "=" at 6, which ends the parsing with the earlier fields kept.
    if (e == std::string_view::npos || a == std::string_view::npos || a < e) return 0;
    // Texts end at a zero byte, as the fields are handed on as C texts.
    name.assign(rest.substr(0, e));
    value.assign(rest.substr(e + 1, a - e - 1));
    // The result is not looked at: a pair with an empty or repeated name is skipped and parsing
    // goes on with the next.
    paramlist_insert(name.c_str(), list, value.c_str());
    rest.remove_prefix(a + 1);
  }
}
