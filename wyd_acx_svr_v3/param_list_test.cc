/*
 * Checks the form parser and the list behind it, from request bytes to the fields kept. Parse
 * makes the whole trip for the tests of request texts: it builds a chain, parses it into a new
 * list, copies the entries out and frees both, so that cases share nothing. Other checks call the
 * list functions themselves, for lookups, clearing and refused input. Fields are compared in
 * sequence, so their order is tested along with their contents.
 */
#include "wyd_acx_svr_v3/param_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xcore/codes.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The code ParseFormBody returned and copies of the fields, which stay valid after the list is
// freed.
struct Parsed {
  int32_t result;
  Fields fields;
};

Parsed Parse(const std::string& request) {
  ByteChain* chain = bytechain_new();
  bytechain_append(chain, request.data(), static_cast<int32_t>(request.size()));
  ParamList* list = paramlist_new();
  Parsed p{ParseFormBody(chain, list), {}};
  for (int32_t i = 0; i < list->entries->count; ++i) {
    const auto* e = static_cast<const ParamEntry*>(list->entries->items[i]);
    // A std::string cannot be made from a null value; the parser passes a text for each field, if
    // only an empty one.
    p.fields.emplace_back(e->name, e->value);
  }
  paramlist_free(list);
  bytechain_free(chain);
  return p;
}

std::string Post(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: a\r\n\r\n" + body;
}

// Each case gives a request, the code expected and the exact fields left in the list. A result of
// 0 without fields is normal, as an empty or unfinished body is no error.
TEST(ParseFormBodyTest, Bodies) {
  struct Case {
    std::string request;
    int32_t result;
    Fields fields;
  } cases[] = {
      {Post("method=Xii_GetVersion&"), 0, {{"method", "Xii_GetVersion"}}},
      {Post("method=Xii_GetVersion"), 0, {}},  // a pair counts only with its "&"
      {Post("a=1&flag&method=Xii_GetVersion&"), 0, {{"a", "1"}}},
      {Post("method=Xii_GetVersion&method=Xii_GetUUID&"), 0, {{"method", "Xii_GetVersion"}}},
      {Post("k=a=b&"), 0, {{"k", "a=b"}}},
      {Post("v=abc%41+x&"), 0, {{"v", "abc%41+x"}}},  // no percent or plus decoding
      {Post("e=&=skipped&z=1&"), 0, {{"e", ""}, {"z", "1"}}},
      {Post("Aa=1&BB=2&"), 0, {{"Aa", "1"}}},  // same name hash: the first stays
      {Post("a=1&\r\n\r\nb=2&"), 0, {{"a", "1"}, {"\r\n\r\nb", "2"}}},
      {Post(""), 0, {}},
      {"  \r\nPOST / HTTP/1.1\r\n\r\nx=1&", 0, {{"x", "1"}}},
      {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", SVR_ERR_NOT_POST, {}},
      {"post / HTTP/1.1\r\n\r\nx=1&", SVR_ERR_NOT_POST, {}},
      {"POST / HTTP/1.1\r\nHost: a\r\n", SVR_ERR_NO_BLANK_LINE, {}},
      {std::string("POST\r\n\r\nb=\x01\xff", 12) + "&", 0, {{"b", "\x01\xff"}}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.request);
    EXPECT_EQ(p.result, c.result) << c.request;
    EXPECT_EQ(p.fields, c.fields) << c.request;
  }
  ParamList* list = paramlist_new();
  EXPECT_EQ(ParseFormBody(nullptr, list), SVR_ERR_FIELD);
  paramlist_free(list);
}

// A name is stored in at most 63 characters but hashed and looked up whole, so a longer one no
// longer equals what was stored for it.
TEST(ParseFormBodyTest, LongNamesAreCutAndNeverFound) {
  // One name at the limit, one just over it and one far over it.
  std::string n63(63, 'a'), n64(64, 'b'), n300(300, 'c');
  Parsed p = Parse(Post(n63 + "=1&" + n64 + "=2&" + n300 + "=3&"));
  ASSERT_EQ(p.fields.size(), 3u);
  EXPECT_EQ(p.fields[0].first, n63);
  EXPECT_EQ(p.fields[1].first, std::string(63, 'b'));
  EXPECT_EQ(p.fields[2].first, std::string(63, 'c'));

  ParamList* list = paramlist_new();
  paramlist_insert(n63.c_str(), list, "1");
  paramlist_insert(n300.c_str(), list, "3");
  EXPECT_STREQ(paramlist_find(list, n63.c_str()), "1");
  EXPECT_EQ(paramlist_find(list, n300.c_str()), nullptr);
  EXPECT_STREQ(paramlist_find(list, std::string(63, 'c').c_str()), "3");  // the stored, cut name
  paramlist_free(list);
}

TEST(ParseFormBodyTest, ThousandsOfFields) {
  // The body runs "f0=0&f1=1&" and so on. All 20000 names must be kept, so no two may share a
  // hash: digits differ by at most 9, less than the factor 31, which keeps names of one length
  // apart.
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "f" + std::to_string(i) + "=" + std::to_string(i) + "&";
  ByteChain* chain = bytechain_new();
  bytechain_appendText(chain, Post(body).c_str());
  ParamList* list = paramlist_new();
  EXPECT_EQ(ParseFormBody(chain, list), 0);
  EXPECT_EQ(list->entries->count, 20000);
  EXPECT_STREQ(paramlist_find(list, "f19999"), "19999");
  paramlist_clear(list);
  EXPECT_EQ(list->entries->count, 0);
  EXPECT_EQ(paramlist_find(list, "f1"), nullptr);
  // A cleared list takes every name again.
  EXPECT_EQ(paramlist_insert("f1", list, "again"), 0);
  paramlist_free(list);
  bytechain_free(chain);
}

TEST(ParamListTest, InsertAndFind) {
  ParamList* list = paramlist_new();
  EXPECT_EQ(paramlist_insert("", list, "v"), XCORE_ERR_ARG);
  EXPECT_EQ(paramlist_insert(nullptr, list, "v"), XCORE_ERR_ARG);
  EXPECT_EQ(paramlist_insert("n", nullptr, "v"), XCORE_ERR_ARG);
  EXPECT_EQ(paramlist_insert("method", list, "A"), 0);
  EXPECT_EQ(paramlist_insert("method", list, "B"), SVR_ERR_DUPLICATE_FIELD);
  EXPECT_EQ(paramlist_insert("Aa", list, "1"), 0);
  // Both names hash to 2112, so the second counts as a repeat and is not stored, as the lookup
  // further down confirms.
  EXPECT_EQ(paramlist_insert("BB", list, "2"), SVR_ERR_DUPLICATE_FIELD);
  EXPECT_STREQ(paramlist_find(list, "method"), "A");
  EXPECT_EQ(paramlist_find(list, "Method"), nullptr);  // field names keep their case
  EXPECT_EQ(paramlist_find(list, "BB"), nullptr);
  EXPECT_EQ(paramlist_find(list, ""), nullptr);
  EXPECT_EQ(paramlist_find(nullptr, "method"), nullptr);
  paramlist_free(list);
}

}  // namespace
