/*
 * Checks that origins do not share state, that the least recently used one is dropped when the
 * list is full, and that the stop releases what is left. Select plants a selection whose release
 * callback notes its name in g_released, which shows whose certificate went and when. The states
 * are process-wide, so TearDown has to undo what a test leaves behind.
 */
#include "wyd_acx/src/dispatch_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <set>
#include <string>

#include "wyd_acx/src/certinfo.h"
#include "xcore/memory.h"

namespace {

// The token records given out, and those released so far, by name.
std::list<std::string> g_records;
std::set<std::string> g_released;

void ReleaseRecord(void* record) {
  g_released.insert(static_cast<const char*>(record));
}

// Gives the current state a selection whose token record is name, and a heap text.
void Select(const std::string& name) {
  DispatchState* s = GetDispatchState();
  auto* info = static_cast<wyd_acx_certinfo*>(xcore_malloc(sizeof(wyd_acx_certinfo)));
  std::memset(info, 0, sizeof *info);
  // The record points into the string's own buffer; a list keeps its elements in place as more are
  // added, so earlier pointers stay valid.
  info->tokenRecord = g_records.emplace_back(name).data();
  info->releaseToken = ReleaseRecord;
  s->selectedCert = info;
  s->cspList = static_cast<char*>(xcore_malloc(8));
}

std::string Origin(int i) {
  return "https://page" + std::to_string(i) + ".example";
}

class DispatchStateTest : public testing::Test {
 protected:
  void SetUp() override { g_released.clear(); }
  void TearDown() override {
    // Must come before the shared state is overwritten below, or its selection and heap text would
    // leak.
    DispatchState_releaseAll();
    // Later tests find fresh states: the origins used here are dropped.
    for (int i = 0; i < DISPATCH_ORIGIN_ENTRIES; ++i)
      DispatchState_useOrigin("https://x" + std::to_string(i));
    // The shared state is outside the list, so the new origins above cannot push it out and it is
    // reset by hand.
    DispatchState_useOrigin("");
    *GetDispatchState() = DispatchState{};
    GetDispatchState()->signHashAlg = DISPATCH_DEFAULT_SIGN_HASH_ALG;
  }
};

TEST_F(DispatchStateTest, EachOriginKeepsItsOwnAndRequestsWithoutOneShareOne) {
  DispatchState_useOrigin("https://a.example");
  DispatchState* a = GetDispatchState();
  a->lastError = -3011;
  a->signHashAlg = XCORE_KID_SHA256;
  std::strcpy(a->signCert, "A");
  std::strcpy(a->certValidTo, "20300101000000");

  for (const char* other : {"https://b.example", ""}) {
    DispatchState_useOrigin(other);
    DispatchState* s = GetDispatchState();
    EXPECT_NE(s, a) << other;
    EXPECT_EQ(s->lastError, 0) << other;
    EXPECT_EQ(s->signHashAlg, DISPATCH_DEFAULT_SIGN_HASH_ALG) << other;
    EXPECT_STREQ(s->signCert, "") << other;
    EXPECT_STREQ(s->certValidTo, "") << other;
    // Written to b first, so the zero expected from the shared state in the next round also proves
    // that b's write did not reach it.
    s->lastError = -1001;
  }
  DispatchState_useOrigin("https://a.example");
  EXPECT_EQ(GetDispatchState(), a);
  EXPECT_EQ(a->lastError, -3011);
  EXPECT_EQ(a->signHashAlg, XCORE_KID_SHA256);
  EXPECT_STREQ(a->signCert, "A");
  DispatchState_useOrigin("");
  EXPECT_EQ(GetDispatchState()->lastError, -1001);
}

TEST_F(DispatchStateTest, ANewOriginDropsTheLeastRecentlyUsedAndItsSelection) {
  DispatchState_useOrigin("");
  Select("shared");
  for (int i = 0; i < DISPATCH_ORIGIN_ENTRIES; ++i) {
    DispatchState_useOrigin(Origin(i));
    // Never zero, so a lastError of 0 later can only mean a fresh state.
    GetDispatchState()->lastError = -(i + 1);
    Select(Origin(i).substr(8));
  }
  DispatchState_useOrigin(Origin(0));  // now page1 is the least recently used
  EXPECT_TRUE(g_released.empty());

  DispatchState_useOrigin("https://new.example");
  EXPECT_EQ(g_released, std::set<std::string>{"page1.example"});
  // Using page0 and then adding the new origin left page2 at the back, so page1's return pushes it
  // out.
  DispatchState_useOrigin(Origin(1));  // fresh again; drops page2
  EXPECT_EQ(GetDispatchState()->lastError, 0);
  EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
  EXPECT_EQ(g_released.count("page2.example"), 1u);
  // page3 is now the oldest survivor, so this checks both ends of what should remain.
  for (int i : {0, 3, DISPATCH_ORIGIN_ENTRIES - 1}) {
    DispatchState_useOrigin(Origin(i));
    EXPECT_EQ(GetDispatchState()->lastError, -(i + 1)) << i;
    EXPECT_NE(GetDispatchState()->selectedCert, nullptr) << i;
  }
  DispatchState_useOrigin("");  // never dropped
  EXPECT_NE(GetDispatchState()->selectedCert, nullptr);

  // The stop releases every selection left and frees every heap text.
  DispatchState_releaseAll();
  // 64 pages plus the shared state make 65: page1 and page2 went earlier, the other 62 and the
  // shared one go now. The new origin and the second page1 had no selection.
  EXPECT_EQ(g_released.size(), static_cast<size_t>(DISPATCH_ORIGIN_ENTRIES) + 1);
  EXPECT_EQ(g_released.count("shared"), 1u);
  EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
  EXPECT_EQ(GetDispatchState()->cspList, nullptr);
}

}  // namespace
