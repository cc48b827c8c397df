/*
 * Stores the fields of a request in memory blocks and parses form bodies into them. Entries and
 * the set of used names hold only pointers into the blocks, so these must stay in place until the
 * list is cleared. Both ways in, single inserts and the form parser, ask for room, write the
 * texts, and then mark the bytes as used; both pass the same admission check. Clearing wipes
 * everything but keeps the largest block for the next request.
 */
#include "wyd_acx_svr_v3/http/param_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "xcore/codes.h"

namespace {

// Blocks are at least this large, so short fields share them.
constexpr size_t kBlockSize = 4096;

}  // namespace

// Reserves nothing by itself: until Take is called, a second call may return the same place. When
// the last block is too short a new one is started and the remainder of the old one stays unused.
char* ParamList::Room(size_t size) {
  if (blocks_.empty() || blocks_.back().size() - blocks_.back().used() < size) {
    size_t blockSize = std::max(size, kBlockSize);
    if (spare_.size() >= blockSize)
      blocks_.push_back(std::move(spare_));
    else
      blocks_.emplace_back(blockSize);
  }
  return blocks_.back().data() + blocks_.back().used();
}

// The order matters to the form parser: on a full list even a repeated name gives
// XCORE_ERR_BUFSIZE, which ends parsing, while the other codes skip just one pair.
int32_t ParamList::Admit(std::string_view name) const {
  if (name.empty()) return XCORE_ERR_ARG;
  if (fields_.size() >= PARAMLIST_MAX_FIELDS) return XCORE_ERR_BUFSIZE;
  // Whole names are compared: names that merely hash alike are different fields.
  if (named_.contains(name)) return SVR_ERR_DUPLICATE_FIELD;
  return 0;
}

// The name must already lie in a block, as only its address is kept. A field without a value is
// not entered in named_, so it does not block a later one of the same name.
void ParamList::Add(std::string_view name, char* value) {
  fields_.push_back({name.data(), name.size(), value});
  if (value != nullptr) named_.insert(name);
}

int32_t ParamList::Insert(std::string_view name, const char* value) {
  name = name.substr(0, name.find('\0'));
  if (int32_t code = Admit(name); code != 0) return code;
  size_t valueLength = value == nullptr ? 0 : std::strlen(value);
  // Name and value lie side by side, each with its zero byte: "pin" with "1234" takes 4 + 5 = 9
  // bytes.
  char* out = Room(name.size() + 1 + valueLength + 1);
  std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  char* copy = nullptr;
  if (value != nullptr) {
    copy = out + name.size() + 1;
    std::memcpy(copy, value, valueLength + 1);
  }
  Take(name.size() + 1 + (value == nullptr ? 0 : valueLength + 1));
  Add(std::string_view(out, name.size()), copy);
  return 0;
}

char* ParamList::Find(std::string_view name) const {
  // Stored names are whole but compared by their first 63 characters, so a longer stored name is
  // found through that cut form. The earliest match wins.
  if (name.empty() || name.size() > PARAMLIST_MAX_NAME) return nullptr;
  for (const Entry& e : fields_)
    if (std::min(e.nameLength, PARAMLIST_MAX_NAME) == name.size() &&
        std::memcmp(e.name, name.data(), name.size()) == 0)
      return e.value;
  return nullptr;
}

// With blocks of 4096 and 200000 bytes and no spare, the swaps leave the 200000 one in spare_.
// They must come before blocks_ is emptied, which would free it.
void ParamList::Clear() {
  for (RequestBuffer& b : blocks_)
    if (b.size() > spare_.size()) std::swap(b, spare_);
  blocks_.clear();  // each block wipes what it holds
  spare_.Wipe();
  named_.clear();
  fields_ = {};
}

// Copies the pairs in one pass with a state that survives node ends, so a name or value may be
// split anywhere. For "a=1&flag&" it writes "a", zero, "1", zero, then meets "&" before any "="
// and stops with 4 bytes used.
void ParamList::AddForm(const ByteChain* request, int32_t start) {
  int32_t length = bytechain_length(request);
  if (start < 0 || start >= length) return;
  // Each "name=value&" becomes "name\0value\0": the body's size is enough.
  char* const base = Room(static_cast<size_t>(length - start));
  char* out = base;
  char* pair = base;  // where the pair being read starts in out
  char* value = nullptr;
  std::string_view name;
  enum { kName, kValue, kSkippedValue, kDone } state = kName;
  ByteChainReader r = bytechain_reader(request, start);
  // Only the first node is entered in the middle; the loop resets the offset to 0 for the others.
  int32_t offset = r.offset;
  for (const ByteChain* node = r.node; node != nullptr && state != kDone;
       node = node->next, offset = 0) {
    const char* p = reinterpret_cast<const char*>(node->data) + offset;
    const char* end = reinterpret_cast<const char*>(node->data) + (node->capacity - node->free);
    while (p < end && state != kDone) {
      if (state == kName) {
        const char* equals = static_cast<const char*>(std::memchr(p, '=', end - p));
        const char* stop = equals != nullptr ? equals : end;
        if (std::memchr(p, '&', stop - p) != nullptr) {  // a pair without "=" ends the body
          state = kDone;
          break;
        }
        std::memcpy(out, p, stop - p);
        out += stop - p;
        p = stop;
        // The name goes on in the next node; the part copied so far stays in out.
        if (equals == nullptr) continue;
        ++p;
        name = std::string_view(pair, out - pair);
        name = name.substr(0, name.find('\0'));  // names are texts
        *out++ = '\0';
        value = out;
        int32_t admitted = Admit(name);
        state = admitted == 0 ? kValue : admitted == XCORE_ERR_BUFSIZE ? kDone : kSkippedValue;
        // A skipped pair gives its room back, so the next name overwrites this one.
        if (state != kValue) out = pair;
        continue;
      }
      const char* amp = static_cast<const char*>(std::memchr(p, '&', end - p));
      const char* stop = amp != nullptr ? amp : end;
      if (state == kValue) {
        std::memcpy(out, p, stop - p);
        out += stop - p;
      }
      p = stop;
      if (amp == nullptr) continue;
      ++p;
      if (state == kValue) {
        *out++ = '\0';
        // Added only once the "&" is seen, so no entry ever points at a value cut short.
        Add(name, value);
      }
      pair = out;
      state = kName;
    }
  }
  // A pair cut short is not kept.
  Take(static_cast<size_t>(pair - base));
}

ParamList* paramlist_new() {
  return new ParamList;
}

void paramlist_free(ParamList* list) {
  delete list;
}

void paramlist_clear(ParamList* list) {
  if (list != nullptr) list->Clear();
}

int32_t paramlist_insert(const char* name, ParamList* list, const char* value) {
  if (list == nullptr || name == nullptr) return XCORE_ERR_ARG;
  return list->Insert(name, value);
}

const char* paramlist_find(const ParamList* list, const char* name) {
  if (list == nullptr || name == nullptr) return nullptr;
  return list->Find(name);
}

void paramlist_trim(ParamList* list) {
  if (list != nullptr) list->spare_ = RequestBuffer();
}

size_t paramlist_count(const ParamList* list) {
  return list == nullptr ? 0 : list->fields_.size();
}

ParamListField paramlist_field(const ParamList* list, size_t i) {
  const ParamList::Entry& e = list->fields_[i];
  return {std::string_view(e.name, std::min(e.nameLength, PARAMLIST_MAX_NAME)), e.value};
}

int32_t ParseFormBody(const ByteChain* request, ParamList* list) {
  if (request == nullptr || list == nullptr) return WYD_ERR_ARG;
  if (bytechain_startsWith(request, "POST", 4) != 1) return WYD_ERR_NOT_POST;
  int32_t blank = bytechain_findText(0, request, "\r\n\r\n");
  if (blank <= 0) return WYD_ERR_NO_BLANK_LINE;
  // The body is everything after the blank line, to the end of what was received.
  list->AddForm(request, blank + 4);
  return 0;
}
