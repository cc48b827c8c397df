// The consent of the built program over real sockets: which requests may read
// a file without a dialog, which are asked, and what the dialog names. Only
// one real Origin header counts as an origin; a yes or a pick holds for that
// origin and that very file only.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/method_values.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"

namespace {

using wydtest::UrlSafe;
using wydtest::WriteFile;

constexpr char kTrusted[] = "https://trusted.example";

std::string OriginHeader(const std::string& origin) {
  return "Origin: " + origin + "\r\n";
}

class ConsentE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.home());
    WriteFile(home_.home() + "/allowed-origins", std::string(kTrusted) + "\n");
    WriteFile(data_, "data");
    WriteFile(other_, "other");
  }

  // One request of a row: its header lines, its body, the script's answer
  // to the dialog it opens ("" for none), the reply's err, and a text the
  // one dialog shown must hold ("" when no dialog may open).
  struct Step {
    std::string what;
    std::string headers;
    std::string body;
    std::string answer;
    std::string err;
    std::string prompt;
  };

  // Runs steps in order against one program; before a step whose what is a
  // key of changes, calls that change.
  void Run(const std::vector<Step>& steps,
           const std::map<std::string, std::function<void()>>& changes = {}) {
    wydtest::UiScript script(dir_.File("ui-script"));
    wydtest::ServiceProgram program(SVR_PROGRAM, home_.home(),
                                    {wydtest::FreePortsVariable(), "LC_ALL=C"}, dir_.File("stderr"),
                                    {"--ui-script", script.path()});
    for (const Step& step : steps) {
      script.ClearSeen();
      if (auto change = changes.find(step.what); change != changes.end()) change->second();
      if (!step.answer.empty()) script.Answer(step.answer + "\n");
      std::string reply = program.PostWithHeaders(step.body, step.headers);
      EXPECT_EQ(wydtest::ReplyField(reply, "err"), step.err) << step.what;
      std::vector<std::string> seen = script.Seen();
      if (step.prompt.empty()) {
        EXPECT_TRUE(seen.empty()) << step.what << ": " << (seen.empty() ? "" : seen[0]);
      } else {
        ASSERT_EQ(seen.size(), 1u) << step.what;
        EXPECT_NE(seen[0].find(step.prompt), std::string::npos) << step.what << ": " << seen[0];
      }
    }
  }

  std::string Hash(const std::string& path) const {
    return "method=Xii_CreatHashEx&filePath=" + UrlSafe(path) + "&algType=SHA256&";
  }

  wydtest::RegistryFixture home_;
  wydtest::TempDir dir_;
  const std::string data_ = dir_.File("data.txt");
  const std::string other_ = dir_.File("other.txt");
};

TEST_F(ConsentE2eTest, OnlyARealOriginIsTrustedOrRemembered) {
  const std::string a = OriginHeader("https://a.example");
  const std::string trustedPage = "Referer: " + std::string(kTrusted) + "/uploads/page.html\r\n";
  Run({
      {"an origin asks", a, Hash(data_), "yes", "0", "https://a.example asks to read"},
      {"its yes is remembered", a, Hash(data_), "", "0", ""},
      {"another origin asks", OriginHeader("https://b.example"), Hash(data_), "no", "-1013",
       "https://b.example"},
      {"a listed origin is never asked", OriginHeader(kTrusted), Hash(other_), "", "0", ""},
      {"no origin asks", "", Hash(data_), "yes", "0", "An unknown page asks"},
      {"no origin asks again", "", Hash(data_), "no", "-1013", "An unknown page asks"},
      {"Origin null is no origin", "Origin: null\r\n", Hash(data_), "yes", "0", "An unknown page"},
      {"Origin null asks again", "Origin: null\r\n", Hash(data_), "no", "-1013", "An unknown page"},
      {"the Referer of a listed site only names the page", "Origin: null\r\n" + trustedPage,
       Hash(other_), "no", "-1013",
       "confirm\tsent without an origin, from a page at https://trusted.example\t"},
      {"a Referer alone is no origin", trustedPage, Hash(other_), "no", "-1013",
       "from a page at https://trusted.example"},
      {"two Origin headers are no origin", OriginHeader(kTrusted) + OriginHeader(kTrusted),
       Hash(other_), "no", "-1013", "An unknown page"},
      {"two Origin headers of a remembered origin", a + a, Hash(data_), "no", "-1013",
       "An unknown page"},
      {"the remembered origin still reads", a, Hash(data_), "", "0", ""},
  });
}

// A pick holds for the picking origin and the very file picked: another
// origin, a symlink put in the picked path's place, or a request without an
// origin is asked.
TEST_F(ConsentE2eTest, APickHoldsForItsOriginAndItsFileOnly) {
  const std::string a = OriginHeader("https://a.example");
  const std::string pick = "method=Xii_GetFilePath&";
  const std::string secret = dir_.File("secret.txt");
  WriteFile(secret, "secret");
  Run(
      {
          {"a picks", a, pick, "file " + data_, "0", "file\thttps://a.example"},
          {"a reads the picked file", a, Hash(data_), "", "0", ""},
          {"a reads it by another spelling", a, Hash(dir_.path() + "/./data.txt"), "", "0", ""},
          {"another origin asks", OriginHeader("https://b.example"), Hash(data_), "no", "-1013",
           "confirm\thttps://b.example"},
          {"no origin asks", "", Hash(data_), "no", "-1013", "An unknown page"},
          {"the picked path swapped for a symlink asks", a, Hash(data_), "no", "-1013",
           "https://a.example asks to read " + secret},
          {"a pick without an origin", "", pick, "file " + other_, "0", "file\t"},
          {"is not remembered", "", Hash(other_), "no", "-1013", "An unknown page"},
      },
      {{"the picked path swapped for a symlink asks", [&] {
          std::filesystem::remove(data_);
          std::filesystem::create_symlink(secret, data_);
        }}});
}

}  // namespace
