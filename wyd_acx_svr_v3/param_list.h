// ParamList: the decoded fields of one request in body order, and the parser
// of the form body name=value&name=value&...
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "wyd_acx_svr_v3/service_codes.h"
#include "xnet/bytechain.h"
#include "xnet/request_buffer.h"

// Names are kept cut to this many characters; longer ones are never found.
inline constexpr size_t PARAMLIST_MAX_NAME = 63;
// A list holds at most this many fields; the form parser stops there.
inline constexpr size_t PARAMLIST_MAX_FIELDS = 65536;

// Names and values are texts: each ends at its first zero byte. The list
// owns them; they are wiped when the list is cleared or destroyed, as values
// may hold PINs. Value texts may be changed in place but keep their length.
class ParamList {
 public:
  struct Field {
    std::string_view name;  // as sent, cut to PARAMLIST_MAX_NAME characters
    char* value;            // null for a field inserted without a value
  };

  ParamList() = default;
  ParamList(const ParamList&) = delete;
  ParamList& operator=(const ParamList&) = delete;
  ~ParamList() { Clear(); }

  // Appends a field (name and value are copied). 0; XCORE_ERR_ARG for an empty
  // name; SVR_ERR_DUPLICATE_FIELD when a field of that name with a value is
  // there already (the first stays); XCORE_ERR_BUFSIZE when the list is full.
  int32_t Insert(std::string_view name, const char* value);
  // The value of the first field whose kept name equals name exactly (letter
  // case counts), or null.
  char* Find(std::string_view name) const;
  // Wipes and frees every field; the list is empty. The largest block of
  // memory is kept (wiped) for the next request until Trim: a large post
  // then finds its memory ready instead of faulting in every page again.
  void Clear();
  // Frees the memory Clear kept.
  void Trim() { spare_ = RequestBuffer(); }

  // The count of fields.
  size_t size() const { return fields_.size(); }
  // The field at index i (< size()), in body order; valid until Clear.
  Field at(size_t i) const;

  // Adds the pairs of a form body that starts at start: each name=value pair
  // ends with "&"; parsing stops at a pair without "=" or without "&" and
  // when the list is full. Each byte is read once and copied once.
  void AddForm(const ByteChain* request, int32_t start);

 private:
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

// Owned by the caller; paramlist_free releases it.
ParamList* paramlist_new();
// Frees the list and its fields; null does nothing.
void paramlist_free(ParamList* list);
// ParamList::Clear; null does nothing.
void paramlist_clear(ParamList* list);
// ParamList::Insert of a zero-terminated name; XCORE_ERR_ARG also for a null
// list or name.
int32_t paramlist_insert(const char* name, ParamList* list, const char* value);
// ParamList::Find; null also for a null list or a null or empty name.
const char* paramlist_find(const ParamList* list, const char* name);

// Parses the body of a POST request into the list: 0 (also when parsing
// stopped early), WYD_ERR_ARG for a null argument, WYD_ERR_NOT_POST when the
// request does not start with "POST" (after leading blanks and line ends),
// WYD_ERR_NO_BLANK_LINE without a blank line after the headers. The body is
// everything after the first blank line.
int32_t ParseFormBody(const ByteChain* request, ParamList* list);
