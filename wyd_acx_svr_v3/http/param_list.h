// ParamList: the decoded fields of one request in body order, and the parser
// of the form body name=value&name=value&... A ParamList is a C type: it is
// made, read and changed only through the paramlist_ functions below (its
// members are the implementation's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "wyd_acx_svr_v3/http/service_codes.h"
#include "xnet/bytechain.h"
#include "xnet/request_buffer.h"

// Names are kept cut to this many characters; longer ones are never found.
inline constexpr size_t PARAMLIST_MAX_NAME = 63;
// A list holds at most this many fields; the form parser stops there.
inline constexpr size_t PARAMLIST_MAX_FIELDS = 65536;

// One field of a list.
struct ParamListField {
  std::string_view name;  // as sent, cut to PARAMLIST_MAX_NAME characters
  char* value;            // null for a field inserted without a value
};

// Names and values are texts: each ends at its first zero byte. The list
// owns them; they are wiped when the list is cleared or freed, as values may
// hold PINs. Value texts may be changed in place but keep their length.
struct ParamList;

// A new empty list, owned by the caller; paramlist_free releases it.
ParamList* paramlist_new();
// Wipes and frees the list and its fields; null does nothing.
void paramlist_free(ParamList* list);
// Wipes and frees every field; the list is empty. The largest block of memory
// is kept (wiped) for the next request until paramlist_trim: a large post then
// finds its memory ready instead of faulting in every page again. Null does
// nothing.
void paramlist_clear(ParamList* list);
// Frees the memory paramlist_clear kept; null does nothing.
void paramlist_trim(ParamList* list);
// Appends a field; the zero-terminated name and value (null for none) are
// copied. 0; XCORE_ERR_ARG for a null list or name or an empty name;
// SVR_ERR_DUPLICATE_FIELD when a field of that name with a value is there
// already (the first stays); XCORE_ERR_BUFSIZE when the list is full.
int32_t paramlist_insert(const char* name, ParamList* list, const char* value);
// The value of the first field whose kept name equals name exactly (letter
// case counts); null when there is none, and for a null list or a null or
// empty name. Valid until the list is cleared.
const char* paramlist_find(const ParamList* list, const char* name);
// The count of fields; 0 for null.
size_t paramlist_count(const ParamList* list);
// The field at index i (< paramlist_count), in body order; valid until the
// list is cleared.
ParamListField paramlist_field(const ParamList* list, size_t i);

// Parses the body of a POST request into the list: 0 (also when parsing
// stopped early), WYD_ERR_ARG for a null argument, WYD_ERR_NOT_POST when the
// request does not start with "POST" (after leading blanks and line ends),
// WYD_ERR_NO_BLANK_LINE without a blank line after the headers. The body is
// everything after the first blank line: each name=value pair ends with "&";
// parsing stops at a pair without "=" or without "&" and when the list is
// full. Each byte is read once and copied once.
int32_t ParseFormBody(const ByteChain* request, ParamList* list);

// The implementation behind the functions above; use those.
struct ParamList {
  ParamList() = default;
  ParamList(const ParamList&) = delete;
  ParamList& operator=(const ParamList&) = delete;
  ~ParamList() { Clear(); }

 private:
  friend void paramlist_clear(ParamList*);
  friend void paramlist_trim(ParamList*);
  friend int32_t paramlist_insert(const char*, ParamList*, const char*);
  friend const char* paramlist_find(const ParamList*, const char*);
  friend size_t paramlist_count(const ParamList*);
  friend ParamListField paramlist_field(const ParamList*, size_t);
  friend int32_t ParseFormBody(const ByteChain*, ParamList*);

  int32_t Insert(std::string_view name, const char* value);
  char* Find(std::string_view name) const;
  void Clear();
  // Adds the pairs of a form body that starts at start.
  void AddForm(const ByteChain* request, int32_t start);

  struct Entry {
    const char* name;  // whole name as sent, up to its first zero byte
    size_t nameLength;
    char* value;
  };
  // At least size writable bytes after the used part of the last block.
  char* Room(size_t size);
  // Marks size bytes from Room's pointer as used.
  void Take(size_t size) { blocks_.back().Use(size); }
  // 0 when name (a whole name, kept in a block) can take a value, else the
  // code Insert returns.
  int32_t Admit(std::string_view name) const;
  void Add(std::string_view name, char* value);

  std::vector<Entry> fields_;
  std::set<std::string_view> named_;   // whole names of the fields with a value
  std::vector<RequestBuffer> blocks_;  // names and values, never moved once written
  RequestBuffer spare_;                // kept by Clear, wiped
};
