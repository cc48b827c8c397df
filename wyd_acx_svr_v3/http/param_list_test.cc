/*
 * Tests the form parser and the field list through the public paramlist_ functions. Most parser
 * tests build a request text, parse it and compare the fields in body order; others keep the list
 * open to look up names, reach the field limit or clear and reuse it. The list tests insert fields
 * directly, and one reads a value's memory after clearing.
 */
#include "wyd_acx_svr_v3/http/param_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xcore/codes.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Parsed {
  int32_t result;
  Fields fields;
};

// Copies the fields into strings before the list is freed, as the list owns the texts. Building a
// string from the value needs it to be non-null, which holds here because the parser adds a field
// only together with its value.
Parsed Parse(const std::string& request) {
  ByteChain* chain = bytechain_new();
  bytechain_append(chain, request.data(), static_cast<int32_t>(request.size()));
  ParamList* list = paramlist_new();
  Parsed p{ParseFormBody(chain, list), {}};
  for (size_t i = 0; i < paramlist_count(list); ++i)
    p.fields.emplace_back(paramlist_field(list, i).name, paramlist_field(list, i).value);
  paramlist_free(list);
  bytechain_free(chain);
  return p;
}

// The blank line ends the headers, so body starts exactly where parsing does.
std::string Post(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: a\r\n\r\n" + body;
}

// The table fixes what ends parsing and what only skips a pair. "flag&" has no "=", so nothing
// after it is read, not even the method. An empty or repeated name drops its own pair and reading
// goes on, as with "=skipped&" before "z=1&". In the zero byte case "a\0b" becomes "a", which
// makes the later "a=2" a repeat, and "\0" becomes an empty name.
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
      // Names that hash alike are different fields; "metiPd" hashes as "method".
      {Post("Aa=1&BB=2&"), 0, {{"Aa", "1"}, {"BB", "2"}}},
      {Post("metiPd=x&method=Xii_GetVersion&"), 0, {{"metiPd", "x"}, {"method", "Xii_GetVersion"}}},
      // Names and values are texts: they end at a zero byte.
      {Post(std::string("a\0b=1&c=x\0y&a=2&\0=3&", 20)), 0, {{"a", "1"}, {"c", "x"}}},
      {Post("a=1&\r\n\r\nb=2&"), 0, {{"a", "1"}, {"\r\n\r\nb", "2"}}},
      {Post(""), 0, {}},
      {"  \r\nPOST / HTTP/1.1\r\n\r\nx=1&", 0, {{"x", "1"}}},
      {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", WYD_ERR_NOT_POST, {}},
      {"post / HTTP/1.1\r\n\r\nx=1&", WYD_ERR_NOT_POST, {}},
      {"POST / HTTP/1.1\r\nHost: a\r\n", WYD_ERR_NO_BLANK_LINE, {}},
      {std::string("POST\r\n\r\nb=\x01\xff", 12) + "&", 0, {{"b", "\x01\xff"}}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.request);
    EXPECT_EQ(p.result, c.result) << c.request;
    EXPECT_EQ(p.fields, c.fields) << c.request;
  }
  ParamList* list = paramlist_new();
  EXPECT_EQ(ParseFormBody(nullptr, list), WYD_ERR_ARG);
  paramlist_free(list);
}

// 63 characters is the longest name kept whole, so the three names stand at the limit, one past it
// and far past it. All are accepted as fields; only the reported name is cut.
TEST(ParseFormBodyTest, LongNamesAreCutAndNeverFound) {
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
  // The 300 character name is stored, yet asking for it in full finds nothing because the lookup
  // refuses names over 63 characters.
  EXPECT_EQ(paramlist_find(list, n300.c_str()), nullptr);
  EXPECT_STREQ(paramlist_find(list, std::string(63, 'c').c_str()), "3");  // the stored, cut name
  paramlist_free(list);
}

// Looks up the last of 20000 fields to show that none was dropped, then clears the list and uses
// one of the old names again, which would be refused as a duplicate if the name set were not
// emptied too.
TEST(ParseFormBodyTest, ThousandsOfFields) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "f" + std::to_string(i) + "=" + std::to_string(i) + "&";
  ByteChain* chain = bytechain_new();
  bytechain_appendText(chain, Post(body).c_str());
  ParamList* list = paramlist_new();
  EXPECT_EQ(ParseFormBody(chain, list), 0);
  EXPECT_EQ(paramlist_count(list), 20000u);
  EXPECT_STREQ(paramlist_find(list, "f19999"), "19999");
  paramlist_clear(list);
  EXPECT_EQ(paramlist_count(list), 0u);
  EXPECT_EQ(paramlist_find(list, "f1"), nullptr);
  // A cleared list takes every name again.
  EXPECT_EQ(paramlist_insert("f1", list, "again"), 0);
  paramlist_free(list);
  bytechain_free(chain);
}

TEST(ParseFormBodyTest, FieldsAcrossNodeSeams) {
  // Names and values of many lengths, so that "=", "&" and the bytes between
  // them meet every kind of node end.
  std::string body;
  Fields want;
  // Value lengths step by 977 modulo 3001, giving 0, 977, 1954, 2931, 907 and so on, and name
  // lengths vary as well, so the separators drift across the node ends. The number in each name
  // keeps it unique; a repeat would be dropped.
  for (int i = 0; body.size() < 5 * BYTECHAIN_NODE_SIZE; ++i) {
    std::string name = "n" + std::to_string(i) + std::string(static_cast<size_t>(i % 7), 'k');
    std::string value(static_cast<size_t>((i * 977) % 3001), static_cast<char>('a' + i % 26));
    body += name + "=" + value + "&";
    want.emplace_back(name, value);
  }
  // Twice a node's size, so this name must cross node ends before its "=" turns up.
  std::string longName(2 * BYTECHAIN_NODE_SIZE, 'L');
  body += longName + "=long&";
  want.emplace_back(longName.substr(0, PARAMLIST_MAX_NAME), "long");
  Parsed p = Parse(Post(body + "cut=short"));  // the last pair has no "&"
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.fields, want);
}

// Fields with an empty value count towards the limit like any other.
TEST(ParseFormBodyTest, FieldCountIsCapped) {
  // Thousands of fields before the method are fine; past the cap nothing is read.
  std::string before, after;
  for (size_t i = 0; i < 30000; ++i) before += "f" + std::to_string(i) + "=&";
  for (size_t i = 0; i < PARAMLIST_MAX_FIELDS; ++i) after += "g" + std::to_string(i) + "=1&";
  ByteChain* chain = bytechain_new();
  bytechain_appendText(chain, Post(before + "method=Xii_GetVersion&" + after + "late=1&").c_str());
  ParamList* list = paramlist_new();
  EXPECT_EQ(ParseFormBody(chain, list), 0);
  EXPECT_EQ(paramlist_count(list), PARAMLIST_MAX_FIELDS);
  EXPECT_STREQ(paramlist_find(list, "method"), "Xii_GetVersion");
  // 30000 fields and the method leave 65536 - 30001 = 35535 places, filled by g0 to g35534. So
  // g35534 is the last one found and g35535 the first one missing.
  EXPECT_STREQ(paramlist_find(list, ("g" + std::to_string(PARAMLIST_MAX_FIELDS - 30002)).c_str()),
               "1");
  EXPECT_EQ(paramlist_find(list, ("g" + std::to_string(PARAMLIST_MAX_FIELDS - 30001)).c_str()),
            nullptr);
  EXPECT_EQ(paramlist_find(list, "late"), nullptr);
  // The limit holds for direct inserts too, and clearing lifts it.
  EXPECT_EQ(paramlist_insert("more", list, "1"), XCORE_ERR_BUFSIZE);
  paramlist_clear(list);
  EXPECT_EQ(paramlist_insert("more", list, "1"), 0);
  paramlist_free(list);
  bytechain_free(chain);
}

TEST(ParamListTest, ClearWipesTheValues) {
  ParamList* list = paramlist_new();
  ASSERT_EQ(paramlist_insert("pin", list, "12345678"), 0);
  // Kept across the clear on purpose: the list's only block becomes the spare one, so its memory
  // is still there to be read until the list is trimmed or freed.
  const char* pin = paramlist_find(list, "pin");
  paramlist_clear(list);
  // The list keeps its block for the next request: the PIN is gone from it.
  EXPECT_EQ(std::string(pin, 8), std::string(8, '\0'));
  EXPECT_EQ(paramlist_find(list, "pin"), nullptr);
  // The insert takes the kept block back into use, and the new value must not be mixed with
  // remains of the old one.
  ASSERT_EQ(paramlist_insert("pin", list, "1"), 0);
  EXPECT_STREQ(paramlist_find(list, "pin"), "1");
  paramlist_trim(list);
  paramlist_free(list);
}

// Covers the argument errors, the refusal of repeated names and exact matching by letter case.
// After a refused insert the first value must still be there, so "method" stays "A" and "Aa" stays
// "1".
TEST(ParamListTest, InsertAndFind) {
  ParamList* list = paramlist_new();
  EXPECT_EQ(paramlist_insert("", list, "v"), XCORE_ERR_ARG);
  EXPECT_EQ(paramlist_insert(nullptr, list, "v"), XCORE_ERR_ARG);
  EXPECT_EQ(paramlist_insert("n", nullptr, "v"), XCORE_ERR_ARG);
  EXPECT_EQ(paramlist_insert("method", list, "A"), 0);
  EXPECT_EQ(paramlist_insert("method", list, "B"), SVR_ERR_DUPLICATE_FIELD);
  EXPECT_EQ(paramlist_insert("Aa", list, "1"), 0);
  EXPECT_EQ(paramlist_insert("BB", list, "2"), 0);  // same name hash, another name
  EXPECT_EQ(paramlist_insert("Aa", list, "3"), SVR_ERR_DUPLICATE_FIELD);
  EXPECT_STREQ(paramlist_find(list, "method"), "A");
  EXPECT_EQ(paramlist_find(list, "Method"), nullptr);  // field names keep their case
  EXPECT_STREQ(paramlist_find(list, "BB"), "2");
  EXPECT_STREQ(paramlist_find(list, "Aa"), "1");
  // A field without a value stands in nobody's way.
  EXPECT_EQ(paramlist_insert("n", list, nullptr), 0);
  EXPECT_EQ(paramlist_insert("n", list, "v"), 0);
  // Both inserts succeeded, but the lookup stops at the first "n", whose value is null, and never
  // gets to "v".
  EXPECT_EQ(paramlist_find(list, "n"), nullptr);
  EXPECT_EQ(paramlist_find(list, ""), nullptr);
  EXPECT_EQ(paramlist_find(nullptr, "method"), nullptr);
  paramlist_free(list);
}

}  // namespace
