/*
 * Exercises both list types and the allocator beneath them. The pointer list is followed through
 * growth, removal, clearing and freeing by a release function that records what it receives, the
 * text list through splitting and copying. The exhaustion tests need a child process, since
 * running out of memory ends the process.
 */
#include "xcore/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

// Global because the release callback is a plain function pointer with no context argument; a test
// that counts releases must clear it first.
std::vector<int*> g_released;
void Release(void* p) {
  g_released.push_back(static_cast<int*>(p));
}

TEST(PtrList, AppendGrowsKeepingOrderAndRemoveShifts) {
  g_released.clear();
  PtrList* list = xcore_ptrlist_new(Release);
  // Sized up front, so the element addresses stored in the list stay valid.
  std::vector<int> values(600);
  for (auto& v : values) ASSERT_EQ(xcore_ptrlist_append(list, &v), 0);
  EXPECT_EQ(xcore_list_count(list), 600);
  // 256 doubles to 512 and then to 1024, the first capacity that holds 600.
  EXPECT_EQ(list->capacity, 1024);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(xcore_list_get(list, i), &values[i]);
  EXPECT_EQ(xcore_list_get(list, 600), nullptr);
  EXPECT_EQ(xcore_list_get(list, -1), nullptr);

  // Removing a pointer that was never appended succeeds, changes nothing and releases nothing.
  int stranger = 0;
  EXPECT_EQ(xcore_ptrlist_remove(list, &stranger), 0);
  EXPECT_EQ(xcore_list_count(list), 600);
  EXPECT_TRUE(g_released.empty());

  EXPECT_EQ(xcore_ptrlist_remove(list, &values[1]), 0);
  EXPECT_EQ(xcore_list_count(list), 599);
  EXPECT_EQ(xcore_list_get(list, 1), &values[2]);
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0], &values[1]);

  xcore_ptrlist_clear(list);
  // One release from the removal plus the 599 elements that were left.
  EXPECT_EQ(g_released.size(), 600u);
  EXPECT_EQ(xcore_list_count(list), 0);
  EXPECT_EQ(xcore_ptrlist_append(list, &stranger), 0) << "usable after clear";
  xcore_ptrlist_free(list);
  EXPECT_EQ(g_released.size(), 601u);
}

TEST(PtrList, MissingArguments) {
  PtrList* list = xcore_ptrlist_new(nullptr);
  int x = 0;
  EXPECT_EQ(xcore_ptrlist_append(nullptr, &x), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_ptrlist_append(list, nullptr), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_ptrlist_remove(list, nullptr), XCORE_ERR_ARG);
  // The cast picks an overload, since a bare nullptr would fit both list types.
  EXPECT_EQ(xcore_list_count(static_cast<PtrList*>(nullptr)), 0);
  xcore_ptrlist_free(list);
}

TEST(StringList, SplitCases) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,", {"a", "b"}},   {",a", {"", "a"}}, {"a,,b", {"a", "", "b"}},
      {"single", {"single"}}, {",", {""}},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Split writes into its argument, so it gets a copy and c.text keeps its commas for the
    // failure messages.
    StringList* list = xcore_strlist_split(text.data());
    ASSERT_NE(list, nullptr) << c.text;
    std::vector<std::string> got;
    for (int i = 0; i < xcore_list_count(list); ++i) got.emplace_back(xcore_list_get(list, i));
    EXPECT_EQ(got, c.pieces) << c.text;
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 0) << "commas are cut in place";
    xcore_strlist_free(list);
  }
  char empty[] = "";
  EXPECT_EQ(xcore_strlist_split(empty), nullptr);
  EXPECT_EQ(xcore_strlist_split(nullptr), nullptr);
}

TEST(StringList, OwnsCopies) {
  StringList* list = xcore_strlist_new();
  char text[] = "abc";
  ASSERT_EQ(xcore_strlist_append(list, text), 0);
  // Changing the source after the append would show through if the list had kept the pointer.
  text[0] = 'x';
  EXPECT_STREQ(xcore_list_get(list, 0), "abc");
  EXPECT_EQ(xcore_strlist_append(list, nullptr), XCORE_ERR_ARG);
  xcore_strlist_free(list);
}

TEST(Memory, MallocIsZeroFilledAndExitsWith111WhenExhausted) {
  auto* block = static_cast<unsigned char*>(xcore_malloc(4096));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0);
  xcore_free(block);
  xcore_free(nullptr);
  EXPECT_EXIT(xcore_malloc(SIZE_MAX / 2), testing::ExitedWithCode(XCORE_EXIT_NOMEM), "");
}

TEST(Memory, NewExitsWith111WhenExhausted) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's operator new reports exhaustion itself";
#endif
  // The handler is installed inside the child, so the other tests keep the default one. The size
  // is below the vector's own maximum, so reserve reaches operator new instead of throwing
  // length_error.
  EXPECT_EXIT(
      {
        xcore_mem_installNewHandler();
        std::vector<char> huge;
        huge.reserve(SIZE_MAX / 4);
      },
      testing::ExitedWithCode(XCORE_EXIT_NOMEM), "");
}

}  // namespace
