/*
 * Exercises the conversions between the ANSI charset, UTF-8 and UTF-16 and pins their return
 * values, their output and their error reports. What ANSI means depends on the LC_CTYPE locale of
 * the whole process, so tests that need a certain charset switch it first and put it back
 * afterwards. The base fixture captures reports, which lets a test demand silence on success or a
 * single line for a failure. A derived fixture builds a GB18030 locale, where ANSI and UTF-8 bytes
 * differ, and skips its tests when that locale cannot be had.
 */
#include "xcore/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"

namespace {

// Runs body with LC_CTYPE switched to locale, restoring the previous one after.
class CtypeLocale {
 public:
  // The name is copied into a string at once, because the next setlocale call may overwrite the
  // buffer behind the returned pointer.
  explicit CtypeLocale(const char* locale) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, locale) != nullptr;
  }
  ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  // False when the locale is not available; setlocale then leaves the old one in force, so tests
  // assert this before they rely on the charset.
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Takes n units without looking for a terminator, so text must hold at least n of them.
std::u16string Wide(const char16_t* text, int32_t n) {
  return std::u16string(text, n);
}

// Hands the raw return code back through rc and copies the text before freeing the buffer, so
// callers own nothing. A failure yields a marker text that no input here converts to.
std::u16string ToWide(const std::string& utf8, int32_t length, int32_t* rc) {
  char16_t* out = nullptr;
  *rc = xcore_utf8ToWide(utf8.c_str(), length, &out);
  if (*rc < 0) return u"<none>";
  std::u16string result(out, static_cast<size_t>(*rc));
  // The return code leaves out the terminator, so index *rc is the extra unit allocated behind the
  // text.
  EXPECT_EQ(out[*rc], u'\0') << "terminated";
  xcore_free(out);
  return result;
}

// Every ASCII character, through each conversion, comes out as itself
// (widened or narrowed unit for unit), in the charset of the current locale.
void ExpectAsciiUnchanged() {
  std::string ascii;
  // Starts at 1, since a zero would end the text early for conversions that take no length; 127
  // characters result.
  for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  // Widening char by char gives correct UTF-16 only because each value is below 128.
  std::u16string wide(ascii.begin(), ascii.end());
  auto n = static_cast<int32_t>(ascii.size());
  auto narrow = [&](int32_t (*convert)(const std::string&, char**), const char* what) {
    char* out = nullptr;
    int32_t rc = convert(ascii, &out);
    EXPECT_EQ(rc, n) << what;
    // After a failure out is still null, and a string must not be built from a null pointer.
    if (rc >= 0) {
      EXPECT_EQ(std::string(out), ascii) << what;
    }
    xcore_free(out);
  };
  // The counterpart for UTF-16 results. It builds the string from rc units, not up to the
  // terminator, so count and content are checked together.
  auto widened = [&](int32_t (*convert)(const std::string&, char16_t**), const char* what) {
    char16_t* out = nullptr;
    int32_t rc = convert(ascii, &out);
    EXPECT_EQ(rc, n) << what;
    if (rc >= 0) {
      EXPECT_EQ(std::u16string(out, static_cast<size_t>(rc)), wide) << what;
    }
    xcore_free(out);
  };
  widened([](const std::string& t, char16_t** o) { return xcore_ansiToWide(t.c_str(), o); },
          "ansiToWide");
  widened([](const std::string& t, char16_t** o) { return xcore_utf8ToWide(t.c_str(), 0, o); },
          "utf8ToWide");
  // narrow takes a plain function pointer, so the lambda can capture nothing and builds its wide
  // input from t.
  narrow(
      [](const std::string& t, char** o) {
        std::u16string w(t.begin(), t.end());
        return xcore_wideToAnsi(w.c_str(), 0, o);
      },
      "wideToAnsi");
  narrow(
      [](const std::string& t, char** o) {
        std::u16string w(t.begin(), t.end());
        return xcore_wideToUtf8(w.c_str(), 0, o);
      },
      "wideToUtf8");
  narrow([](const std::string& t, char** o) { return xcore_ansiToUtf8(t.c_str(), o); },
         "ansiToUtf8");
  narrow([](const std::string& t, char** o) { return xcore_utf8ToAnsi(t.c_str(), 0, o); },
         "utf8ToAnsi");
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own capture.
class TextTest : public testing::Test {
 protected:
  wydtest::ReportCapture reports_;
};

TEST_F(TextTest, AsciiComesOutUnchanged) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    CtypeLocale set(locale);
    ASSERT_TRUE(set.ok()) << locale;
    ExpectAsciiUnchanged();
  }
  EXPECT_TRUE(reports_.lines().empty());
}

TEST_F(TextTest, Utf8AndWideRoundTrip) {
  CtypeLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  struct Case {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"a", u"a"},
      {"CN=\xe4\xb8\xad\xe6\x96\x87", u"CN=\u4e2d\u6587"},
      {"\xf0\x9f\x98\x80!", u"\U0001F600!"},  // a surrogate pair: two units
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
  };
  // Return values count units of the target text, so they differ by direction: the emoji case is 5
  // bytes of UTF-8 but 3 units of UTF-16, the CN= case 9 bytes but 5 units.
  for (const auto& c : cases) {
    int32_t rc = 0;
    EXPECT_EQ(ToWide(c.utf8, 0, &rc), c.wide) << c.utf8;
    EXPECT_EQ(rc, static_cast<int32_t>(c.wide.size()));

    char* back = nullptr;
    ASSERT_EQ(xcore_wideToUtf8(c.wide.c_str(), -1, &back), static_cast<int32_t>(c.utf8.size()));
    EXPECT_EQ(back, c.utf8);
    xcore_free(back);

    // Under a UTF-8 locale ANSI is UTF-8: the two-step forms are identities.
    char* ansi = nullptr;
    ASSERT_EQ(xcore_utf8ToAnsi(c.utf8.c_str(), 0, &ansi), static_cast<int32_t>(c.utf8.size()));
    EXPECT_EQ(ansi, c.utf8);
    char* utf8Again = nullptr;
    ASSERT_EQ(xcore_ansiToUtf8(ansi, &utf8Again), static_cast<int32_t>(c.utf8.size()));
    EXPECT_EQ(utf8Again, c.utf8);
    xcore_free(ansi);
    xcore_free(utf8Again);
  }
  EXPECT_TRUE(reports_.lines().empty());
}

TEST_F(TextTest, LengthTakesAPrefixAndNonPositiveMeansWholeText) {
  int32_t rc = 0;
  EXPECT_EQ(ToWide("abcdef", 2, &rc), u"ab");
  EXPECT_EQ(ToWide("abcdef", -5, &rc), u"abcdef");
  // An explicit length converts embedded zero bytes too.
  EXPECT_EQ(ToWide(std::string("a\0b", 3), 3, &rc), std::u16string(u"a\0b", 3));

  // The source goes on after the first unit, so this also shows that the terminator is placed
  // behind the converted part.
  char* out = nullptr;
  ASSERT_EQ(xcore_wideToUtf8(u"xyz", 1, &out), 1);
  EXPECT_STREQ(out, "x");
  xcore_free(out);
}

// Conversions reuse their descriptors: one that fails in the middle of a
// character leaves nothing for the next, in the same thread or another.
TEST_F(TextTest, AFailedConversionLeavesNothingForTheNext) {
  auto convert = [] {
    int32_t rc = 0;
    // The input ends two bytes into a three-byte character, after "ab" was already readable. The
    // next text must come out without those letters or the pending bytes.
    EXPECT_EQ(ToWide("ab\xe4\xb8", 0, &rc), u"<none>");  // a cut character
    EXPECT_EQ(ToWide("CN=\xe4\xb8\xad", 0, &rc), u"CN=\u4e2d");
    // Two bytes of a four-byte character; if they stayed pending, the plain "a" that follows would
    // fail or change.
    EXPECT_EQ(ToWide("\xf0\x9f", 0, &rc), u"<none>");
    EXPECT_EQ(ToWide("a", 0, &rc), u"a");
  };
  // The second round uses the conversions again after earlier failures. join then waits for the
  // thread, so its checks finish while this test is still running.
  convert();
  convert();
  std::thread other(convert);
  other.join();
}

TEST_F(TextTest, FailuresReturnTheFunctionsCodeAndLeaveOutAlone) {
  CtypeLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  // A high surrogate must be followed by a low one, and a low one must follow a high one; each
  // array breaks one half of that rule.
  const char16_t loneHigh[] = {0xD83D, u'a', 0};
  const char16_t loneLow[] = {u'a', 0xDE00, 0};
  // The malformed UTF-8 inputs differ in kind: C3 wants a continuation byte from 80 to BF and gets
  // 28, while C0 AF spreads the slash, 2F, over two bytes where one is required.
  struct Case {
    const char* what;
    // One void** signature lets the table mix functions with char** and char16_t** results; each
    // lambda casts back to the type its function takes.
    std::function<int32_t(void**)> call;
    int32_t code;
  } cases[] = {
      {"empty ansi", [](void** o) { return xcore_ansiToWide("", reinterpret_cast<char16_t**>(o)); },
       XCORE_ERR_ANSI_TO_WIDE},
      {"empty wide->ansi",
       [](void** o) { return xcore_wideToAnsi(u"", 0, reinterpret_cast<char**>(o)); },
       XCORE_ERR_WIDE_TO_ANSI},
      {"empty utf8",
       [](void** o) { return xcore_utf8ToWide("", 0, reinterpret_cast<char16_t**>(o)); },
       XCORE_ERR_UTF8_TO_WIDE},
      {"empty wide->utf8",
       [](void** o) { return xcore_wideToUtf8(u"", -1, reinterpret_cast<char**>(o)); },
       XCORE_ERR_WIDE_TO_UTF8},
      {"empty ansi->utf8",
       [](void** o) { return xcore_ansiToUtf8("", reinterpret_cast<char**>(o)); },
       XCORE_ERR_ANSI_TO_WIDE},
      {"empty utf8->ansi",
       [](void** o) { return xcore_utf8ToAnsi("", 0, reinterpret_cast<char**>(o)); },
       XCORE_ERR_UTF8_TO_WIDE},
      {"bad continuation",
       [](void** o) { return xcore_utf8ToWide("\xc3\x28", 0, reinterpret_cast<char16_t**>(o)); },
       XCORE_ERR_UTF8_TO_WIDE},
      {"overlong slash",
       [](void** o) { return xcore_utf8ToWide("\xc0\xaf", 0, reinterpret_cast<char16_t**>(o)); },
       XCORE_ERR_UTF8_TO_WIDE},
      {"encoded surrogate",
       [](void** o) {
         // ED A0 80 would decode to U+D800, a surrogate, which UTF-8 may not encode.
         return xcore_utf8ToWide("\xed\xa0\x80", 0, reinterpret_cast<char16_t**>(o));
       },
       XCORE_ERR_UTF8_TO_WIDE},
      {"cut sequence",
       [](void** o) { return xcore_utf8ToWide("ok\xe4\xb8", 0, reinterpret_cast<char16_t**>(o)); },
       XCORE_ERR_UTF8_TO_WIDE},
      {"invalid utf8 ->ansi",
       [](void** o) { return xcore_utf8ToAnsi("\xff", 0, reinterpret_cast<char**>(o)); },
       XCORE_ERR_UTF8_TO_WIDE},
      {"lone high surrogate",
       [&](void** o) { return xcore_wideToUtf8(loneHigh, 0, reinterpret_cast<char**>(o)); },
       XCORE_ERR_WIDE_TO_UTF8},
      {"lone low surrogate",
       [&](void** o) { return xcore_wideToAnsi(loneLow, 0, reinterpret_cast<char**>(o)); },
       XCORE_ERR_WIDE_TO_ANSI},
  };
  // The two-step forms fail in their first step here and so carry its code: invalid UTF-8 bound
  // for ANSI gives XCORE_ERR_UTF8_TO_WIDE.
  for (const auto& c : cases) {
    // Without this, the count of one below would include reports of earlier cases.
    reports_.Clear();
    // A non-null address that no conversion would store, so any write to out shows, even a write
    // of null.
    void* sentinel = &reports_;
    void* out = sentinel;
    EXPECT_EQ(c.call(&out), c.code) << c.what;
    EXPECT_EQ(out, sentinel) << c.what;
    ASSERT_EQ(reports_.lines().size(), 1u) << c.what;
    EXPECT_TRUE(reports_.lines()[0].find("MultiByteToWideChar") != std::string::npos ||
                reports_.lines()[0].find("WideCharToMultiByte") != std::string::npos)
        << reports_.lines()[0];
  }
}

// Each call lacks its text or its out. The shared argument code comes back instead of the
// function's own, and nothing is reported.
TEST_F(TextTest, MissingArgumentsAreRejectedFirst) {
  char* narrow = nullptr;
  char16_t* wide = nullptr;
  EXPECT_EQ(xcore_ansiToWide(nullptr, &wide), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_ansiToWide("a", nullptr), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_wideToAnsi(nullptr, 1, &narrow), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_utf8ToWide("a", 1, nullptr), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_wideToUtf8(nullptr, 0, &narrow), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_ansiToUtf8(nullptr, &narrow), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_utf8ToAnsi("a", 0, nullptr), XCORE_ERR_ARG);
  EXPECT_TRUE(reports_.lines().empty());
}

TEST_F(TextTest, PlainCLocaleCountsAsUtf8) {
  CtypeLocale c("C");
  ASSERT_TRUE(c.ok());
  EXPECT_STREQ(xcore_ansiCharset(), "UTF-8");
  char* ansi = nullptr;
  // The plain C locale has no such character in its own 7-bit charset, yet the same three bytes
  // must come out.
  ASSERT_EQ(xcore_utf8ToAnsi("\xe4\xb8\xad", 0, &ansi), 3);
  EXPECT_STREQ(ansi, "\xe4\xb8\xad");
  xcore_free(ansi);
}

// A GB18030 locale made for the test: ANSI text is then two or four bytes per
// Chinese character, so the conversions really change bytes.
class Gb18030Test : public TextTest {
 protected:
  // Runs once before the first test of the suite, so all its tests share one compiled locale.
  static void SetUpTestSuite() {
    dir_ = new wydtest::TempDir;
    std::string command =
        "localedef -i zh_CN -f GB18030 '" + dir_->File("zh_CN.GB18030") + "' >/dev/null 2>&1";
    // Zero means that the shell command succeeded; a missing localedef therefore leads to skipped
    // tests, not failed ones.
    made_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    TextTest::SetUp();
    // Skipping returns from SetUp before saved_ is filled, but GoogleTest still calls TearDown.
    if (!made_) GTEST_SKIP() << "localedef cannot make zh_CN.GB18030 here";
    saved_ = std::setlocale(LC_CTYPE, nullptr);
    // glibc searches LOCPATH for compiled locales. It is needed only while setlocale loads this
    // one and is removed right after, so later lookups use the usual places.
    setenv("LOCPATH", dir_->path().c_str(), 1);
    bool ok = std::setlocale(LC_CTYPE, "zh_CN.GB18030") != nullptr;
    unsetenv("LOCPATH");
    if (!ok) GTEST_SKIP() << "zh_CN.GB18030 does not load";
  }
  void TearDown() override {
    // Empty when SetUp skipped before touching the locale; there is nothing to restore then.
    if (!saved_.empty()) std::setlocale(LC_CTYPE, saved_.c_str());
    TextTest::TearDown();
  }

  // Static because the suite-wide functions set them, while a fixture object lives for one test
  // only.
  static wydtest::TempDir* dir_;
  static bool made_;
  std::string saved_;
};
wydtest::TempDir* Gb18030Test::dir_ = nullptr;
bool Gb18030Test::made_ = false;

TEST_F(Gb18030Test, AnsiIsTheLocalesCharset) {
  EXPECT_STREQ(xcore_ansiCharset(), "GB18030");
  struct Case {
    std::string ansi, utf8;
    std::u16string wide;
  } cases[] = {
      {"\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
      {"abc", "abc", u"abc"},
      {"\x94\x39\xfc\x36", "\xf0\x9f\x98\x80", u"\U0001F600"},  // four-byte form
  };
  // The two Chinese characters are 4 bytes in GB18030, 2 units in UTF-16 and 6 bytes in UTF-8; the
  // emoji takes 4, 2 and 4.
  for (const auto& c : cases) {
    char16_t* wide = nullptr;
    ASSERT_EQ(xcore_ansiToWide(c.ansi.c_str(), &wide), static_cast<int32_t>(c.wide.size()));
    EXPECT_EQ(Wide(wide, static_cast<int32_t>(c.wide.size())), c.wide);
    char* ansi = nullptr;
    ASSERT_EQ(xcore_wideToAnsi(wide, 0, &ansi), static_cast<int32_t>(c.ansi.size()));
    EXPECT_EQ(ansi, c.ansi);
    xcore_free(wide);
    xcore_free(ansi);

    char* utf8 = nullptr;
    ASSERT_EQ(xcore_ansiToUtf8(c.ansi.c_str(), &utf8), static_cast<int32_t>(c.utf8.size()));
    EXPECT_EQ(utf8, c.utf8);
    // ansi can be reused because its first buffer was freed above.
    ASSERT_EQ(xcore_utf8ToAnsi(utf8, 0, &ansi), static_cast<int32_t>(c.ansi.size()));
    EXPECT_EQ(ansi, c.ansi);
    xcore_free(utf8);
    xcore_free(ansi);
  }
}

// GB18030 also uses some ASCII values as trail bytes, but only after a lead byte above 0x80, so
// plain ASCII text stays as it is.
TEST_F(Gb18030Test, AsciiComesOutUnchanged) {
  ExpectAsciiUnchanged();
}

TEST_F(Gb18030Test, InvalidAnsiFailsInTheFirstStep) {
  char* out = nullptr;
  EXPECT_EQ(xcore_ansiToUtf8("\x81\x20", &out), XCORE_ERR_ANSI_TO_WIDE);  // bad trail byte
  EXPECT_EQ(xcore_ansiToUtf8("ok\xd6", &out), XCORE_ERR_ANSI_TO_WIDE);    // cut character
  // Still null, as neither failed call stored anything.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
