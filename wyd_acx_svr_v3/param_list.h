// ParamList: the decoded fields of one request in body order, and the parser
// of the form body name=value&name=value&...
#pragma once

#include <cstdint>
#include <unordered_set>

#include "wyd_acx_svr_v3/service_codes.h"
#include "xcore/list.h"
#include "xnet/bytechain.h"

struct ParamEntry {
  char name[64];  // the name as sent, cut to 63 characters
  uint32_t hash;  // of the whole name: hash * 31 + byte, modulo 2^32
  char* value;    // heap text
};

struct ParamList {
  PtrList* entries;  // of ParamEntry, in body order
  // Hashes already present, so a body of many fields is parsed in linear time.
  std::unordered_set<uint32_t> hashes;
};

ParamList* paramlist_new();
void paramlist_free(ParamList* list);
void paramlist_clear(ParamList* list);
// A repeated name (by hash) keeps the first value: -110011 and nothing inserted.
int32_t paramlist_insert(const char* name, ParamList* list, const char* value);
// Exact, case-sensitive lookup of the stored (possibly cut) name.
const char* paramlist_find(const ParamList* list, const char* name);

int32_t ParseFormBody(const ByteChain* request, ParamList* list);
