/*
 * Cuts DN texts into "attr=value" items and, from these, lists them, picks the values of one
 * attribute or compares two texts. All of this rests on one splitter that finds the "=" signs
 * first and the separating commas second. Results are appended to the caller's list, which is
 * neither created nor cleared here. Items are matched byte for byte, so case and inner blanks
 * count.
 */
#include "xwcyt/dn.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"

namespace {

// For "CN=A, B, O=C" the signs are at 2 and 10, and the last comma before 10 is at 7: the items
// are "CN=A, B" and "O=C". A text without "=" has no items.
std::vector<std::string> Items(const std::string& text) {
  std::vector<size_t> equals;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') equals.push_back(i);
  }
  std::vector<std::string> items;
  if (equals.empty()) return items;
  size_t start = 0;
  for (size_t k = 0; k + 1 < equals.size(); ++k) {
    // The last comma between this "=" and the next one ends the current item.
    size_t comma = text.rfind(',', equals[k + 1]);
    // With no comma between two signs no item ends here, so "CN=a=b" stays whole.
    if (comma == std::string::npos || comma <= equals[k] || comma < start) continue;
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
    while (start < text.size() && text[start] == ' ') ++start;
  }
  items.push_back(text.substr(start));
  return items;
}

}  // namespace

int32_t xwcyt_dn_split(const char* dnText, StringList* list) {
  if (dnText == nullptr || list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_dn_split", dnText == nullptr ? "dnText" : "list");
    return XCORE_ERR_ARG;
  }
  std::vector<std::string> items = Items(dnText);
  for (const std::string& item : items) xcore_strlist_append(list, item.c_str());
  return static_cast<int32_t>(items.size());
}

int32_t xwcyt_dn_getValues(const char* dnText, const char* attrName, StringList* list) {
  if (dnText == nullptr || attrName == nullptr || list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_dn_getValues",
                 dnText == nullptr     ? "dnText"
                 : attrName == nullptr ? "attrName"
                                       : "list");
    return XCORE_ERR_ARG;
  }
  int32_t count = 0;
  for (const std::string& item : Items(dnText)) {
    size_t eq = item.find('=');
    // Each item holds an "=", so eq is a real position. The whole attribute must match: "C" does
    // not pick "CN=x".
    if (item.compare(0, eq, attrName) != 0) continue;
    xcore_strlist_append(list, item.c_str() + eq + 1);
    ++count;
  }
  return count;
}

int32_t xwcyt_dn_compare(const char* dnA, const char* dnB) {
  if (dnA == nullptr || *dnA == '\0' || dnB == nullptr || *dnB == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_dn_compare",
                 dnA == nullptr || *dnA == '\0' ? "dnA" : "dnB");
    return XCORE_ERR_ARG;
  }
  std::vector<std::string> a = Items(dnA);
  std::vector<std::string> b = Items(dnB);
  if (a.size() != b.size()) return -1;
  // Equal sizes are not enough, so containment is checked both ways: {A, A} lies within {A, B},
  // but not the reverse.
  auto within = [](const std::vector<std::string>& items, const std::vector<std::string>& other) {
    return std::all_of(items.begin(), items.end(), [&other](const std::string& item) {
      return std::find(other.begin(), other.end(), item) != other.end();
    });
  };
  return within(a, b) && within(b, a) ? 0 : -1;
}

int32_t xwcyt_cert_compareDn(const char* dnA, const char* dnB) {
  if (dnA == nullptr || *dnA == '\0' || dnB == nullptr || *dnB == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_cert_compareDn",
                 dnA == nullptr || *dnA == '\0' ? "dnA" : "dnB");
    return XCORE_ERR_ARG;
  }
  char* text = nullptr;
  int32_t ret = xcore_ansiToUtf8(dnA, &text);
  TextOwner utf8A(text);
  if (ret < 0) return ret;
  // Cleared so that a failed second conversion cannot leave utf8B owning the buffer utf8A already
  // frees.
  text = nullptr;
  ret = xcore_ansiToUtf8(dnB, &text);
  TextOwner utf8B(text);
  if (ret < 0) return ret;
  return xwcyt_dn_compare(utf8A.get(), utf8B.get());
}
