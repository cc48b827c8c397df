/*
 * Drives the dispatcher with request bodies such as method=Xii_GetVersion& and checks three
 * things: the reply fields, the returned code and the lastError left in the shared DispatchState.
 * Call returns the fields as text and leaves the code in result_, so a test reads result_ right
 * after the call it belongs to. Several tests depend on the order of their calls, because one
 * request leaves an error code that the next one reports.
 */
#include "wyd_acx_svr_v3/handlers/create_response.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/method_call.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx_svr_v3/http/service_codes.h"
#include "xcore/lasterror.h"

namespace {

class CreateResponseTest : public testing::Test {
 protected:
  // The state is copied by value and written back in TearDown, so a lastError or validity text set
  // by one test does not reach the next.
  void SetUp() override { state_ = *GetDispatchState(); }
  void TearDown() override { *GetDispatchState() = state_; }

  // Runs a body through CreateResponse; returns the fields written and sets result_.
  std::string Call(const std::string& body) {
    wydtest::MethodReply reply = wydtest::RunMethod(body);
    // EXPECT rather than ASSERT: gtest's fatal assertions need a function returning void.
    EXPECT_EQ(reply.parsed, 0);
    result_ = reply.result;
    return reply.fields;
  }

  DispatchState* s() { return GetDispatchState(); }
  int32_t result_ = 0;
  DispatchState state_;
};

// The method's name matches in either letter case, but the parameter name does not: "Method="
// counts as no method. A name with one more character is unknown too.
TEST_F(CreateResponseTest, MethodsAnsweredByTheDispatcher) {
  struct Case {
    std::string body;
    std::string fields;
    int32_t result;
  } cases[] = {
      {"method=Xii_GetVersion&", R"("version":"3.0.23",)", 0},
      {"method=xii_getversion&", R"("version":"3.0.23",)", 0},
      {"method=XII_GETUUID&", R"("UUID":"7C2A91D4-5E3B-4f08-8A6D-1B94E0C37F25",)", 0},
      {"Method=Xii_GetVersion&", "", WYD_ERR_UNKNOWN_METHOD},
      {"method=Xii_GetVersionX&", "", WYD_ERR_UNKNOWN_METHOD},
      {"method=&", "", WYD_ERR_UNKNOWN_METHOD},
      {"", "", WYD_ERR_UNKNOWN_METHOD},
      {"method=Xii_Sign&oriData=YWJj&", "", WYD_ERR_ARG},  // served: algType missing
      // Methods whose handlers are not part of this program answer as unknown.
      {"method=Xii_UnSetLog&", "", 0},
      {"method=Xii_GetTimeNotAfter&", "", WYD_ERR_CANCELLED},
      {"method=Xii_GetTimeNotBefore&", "", WYD_ERR_CANCELLED},
  };
  for (const Case& c : cases) {
    // 7 is a code no row expects, so a row passes only if the request overwrote lastError, also on
    // success.
    s()->lastError = 7;
    EXPECT_EQ(Call(c.body), c.fields) << c.body;
    EXPECT_EQ(result_, c.result) << c.body;
    EXPECT_EQ(s()->lastError, c.result) << c.body;
  }
}

TEST_F(CreateResponseTest, GetLastErrorReportsThePreviousCodeOnce) {
  Call("method=NoSuchMethod&");
  // The query itself ends with 0, which replaces the code it has just reported; the second query
  // therefore reads "0".
  EXPECT_EQ(Call("method=Xii_GetLastError&"), R"("errCode":"-2036",)");
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(Call("method=Xii_GetLastError&"), R"("errCode":"0",)");
}

TEST_F(CreateResponseTest, GetCspLastErrorLeavesTheLastErrorAlone) {
  Call("method=NoSuchMethod&");
  // Set after the failing request, so the two error stores hold different values: 10054 here, the
  // unknown-method code in lastError.
  xcore_setLastError(10054);
  EXPECT_EQ(Call("method=Xii_GetCspLastError&"), R"("cspErrcode":"10054",)");
  EXPECT_EQ(result_, WYD_ERR_UNKNOWN_METHOD);
}

TEST_F(CreateResponseTest, ValidityTextsOnceSet) {
  // 14 digits and a terminator. Without these texts the same two methods end with
  // WYD_ERR_CANCELLED.
  std::strcpy(s()->certValidTo, "20301231235959");
  std::strcpy(s()->certValidFrom, "20200101000000");
  EXPECT_EQ(Call("method=Xii_GetTimeNotAfter&"), R"("certValidTo":"20301231235959",)");
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(Call("method=Xii_GetTimeNotBefore&"), R"("certValidFrom":"20200101000000",)");
}

TEST_F(CreateResponseTest, LogLines) {
  wydtest::EngineLog engineLog;
  Call("method=Xii_GetVersion&");
  // A body without a method still logs its start and end, but no method line between them.
  Call("x=1&");
  // Xii_UnSetLog closes the log: its own end line is the last one written.
  Call("method=Xii_UnSetLog&");
  std::string log = engineLog.Text();
  const char* expected[] = {
      "----------CreateResponse start-------------\n",
      "----------CreateResponse method=Xii_GetVersion-------------\n",
      "----------CreateResponse end-------------\n",
      "----------CreateResponse start-------------\n",
      "----------CreateResponse end-------------\n",
      "----------CreateResponse start-------------\n",
      "----------CreateResponse method=Xii_UnSetLog-------------\n",
  };
  // The search resumes behind the previous match, so the repeated start and end lines must occur
  // in this order and one line cannot satisfy two entries.
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << log;
    at = found + std::strlen(line);
  }
  EXPECT_EQ(log.find("CreateResponse", at), std::string::npos) << log;
}

}  // namespace
