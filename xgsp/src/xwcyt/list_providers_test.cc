// xwcyt_misc_listProviders against a CryptEnumProvidersW that plays a script.
// The platform's own never fails at a single index (it leaves unusable
// registry entries out), so the failures a CryptoAPI may give are played by
// this executable's own definition, which the linker takes instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "xcore/lasterror.h"
#include "xcore/list.h"
#include "xwcyt/misc.h"

namespace {

// What the enumerator gives at one index: a name, or a failure code.
struct Step {
  std::u16string name;
  int32_t error = 0;
};

std::vector<Step> g_script;
Step g_after;  // every index past the script
int g_calls = 0;

}  // namespace

BOOL CryptEnumProvidersW(DWORD index, DWORD*, DWORD, DWORD* provType, WCHAR* name,
                         DWORD* nameBytes) {
  ++g_calls;
  const Step& step = index < g_script.size() ? g_script[index] : g_after;
  if (step.error != 0) {
    xcore_setLastError(step.error);
    return FALSE;
  }
  DWORD size = static_cast<DWORD>((step.name.size() + 1) * sizeof(WCHAR));
  DWORD have = *nameBytes;
  *nameBytes = size;
  *provType = 1;
  if (name == nullptr) return TRUE;
  if (have < size) {
    xcore_setLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::char_traits<char16_t>::copy(name, step.name.c_str(), step.name.size() + 1);
  return TRUE;
}

namespace {

const Step kEnd{u"", ERROR_NO_MORE_ITEMS};

Step Name(const char16_t* name) {
  return Step{name, 0};
}

Step Fails(int32_t error) {
  return Step{u"", error};
}

TEST(ListProviders, FailuresAreSkippedUntilTheSameOneComesTwiceInARow) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    Step after;
    int32_t count;
    std::vector<std::string> names;
    size_t reports;
  } cases[] = {
      {"no CSP", {}, kEnd, 0, {}, 0},
      {"names to the end", {Name(u"A"), Name(u"B")}, kEnd, 2, {"A", "B"}, 0},
      {"one broken entry is skipped",
       {Name(u"A"), Fails(NTE_FAIL), Name(u"B")},
       kEnd,
       2,
       {"A", "B"},
       1},
      {"two different failures in a row are skipped",
       {Name(u"A"), Fails(NTE_FAIL), Fails(ERROR_ACCESS_DENIED), Name(u"B")},
       kEnd,
       2,
       {"A", "B"},
       2},
      {"a lasting failure ends the list",
       {Name(u"A"), Fails(ERROR_ACCESS_DENIED), Fails(ERROR_ACCESS_DENIED), Name(u"B")},
       kEnd,
       1,
       {"A"},
       3},
      {"a failure at every index from the start", {}, Fails(NTE_FAIL), 0, {}, 3},
      {"a failure at every index after a name", {Name(u"A")}, Fails(NTE_FAIL), 1, {"A"}, 3},
  };
  for (const Case& c : cases) {
    g_script = c.script;
    g_after = c.after;
    g_calls = 0;
    wydtest::ReportCapture reports;
    StringList* list = nullptr;
    EXPECT_EQ(xwcyt_misc_listProviders(&list), c.count) << c.what;
    ASSERT_NE(list, nullptr) << c.what;
    std::vector<std::string> names;
    for (int32_t i = 0; i < xcore_list_count(list); ++i)
      names.emplace_back(xcore_list_get(list, i));
    xcore_strlist_free(list);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(reports.lines().size(), c.reports) << c.what;
    EXPECT_LT(g_calls, 20) << c.what;
  }
}

// Each failure is reported with its code; the end of a lasting one says so.
TEST(ListProviders, ALastingFailureIsReported) {
  g_script = {Name(u"A")};
  g_after = Fails(NTE_FAIL);
  wydtest::ReportCapture reports;
  StringList* list = nullptr;
  EXPECT_EQ(xwcyt_misc_listProviders(&list), 1);
  xcore_strlist_free(list);
  ASSERT_EQ(reports.lines().size(), 3u);
  EXPECT_NE(reports.lines()[0].find("CryptEnumProviders failed 80090020"), std::string::npos)
      << reports.lines()[0];
  EXPECT_NE(reports.lines()[1].find("CryptEnumProviders failed 80090020"), std::string::npos)
      << reports.lines()[1];
  EXPECT_NE(reports.lines()[2].find("CSP listing stopped at index 2 with 1 found"),
            std::string::npos)
      << reports.lines()[2];
}

}  // namespace
