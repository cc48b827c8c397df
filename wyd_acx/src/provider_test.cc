/*
 * Runs provider discovery against a registry fixture filled with .reg text and checks results,
 * slot contents and log lines together. P11 and Skf build one provider entry each, and a test
 * joins them in the order it wants them enumerated. Slots turns the fixed-size output into strings
 * for comparison. The log is checked because several different failures return the same code and
 * only the logged inner code tells them apart.
 */
#include "wyd_acx/src/provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/registry_fixture.h"

namespace {

// Open prefixes: the provider name and the closing bracket are added by the user. The HS constant
// below is a complete key line instead.
const std::string kP11 = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\PKCS11\\Provider\\";
const std::string kSkf = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\SKF\\Provider\\";
const std::string kHs =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\HS]\n";

// The path is inserted without escaping. In .reg text a backslash must be doubled, so the tests
// keep to forward slashes.
std::string P11(const std::string& name, const std::string& path) {
  return kP11 + name + "]\n\"P11ImagePath\"=\"" + path + "\"\n";
}
std::string Skf(const std::string& name, const std::string& path) {
  return kSkf + name + "]\n\"SKFImagePath\"=\"" + path + "\"\n";
}

// Each slot is read up to its first zero, so bytes after the terminator go unnoticed here; a test
// that cares must compare the full 256 bytes.
std::vector<std::string> Slots(wyd_acx_slot* slots, int32_t count) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) out.emplace_back(slots[i]);
  return out;
}

class ProviderTest : public testing::Test {
 protected:
  wydtest::RegistryFixture registry_;
  wydtest::EngineLog log_;
};

// Relies on the fixture starting without either provider root.
TEST_F(ProviderTest, NoProviderRoot) {
  wyd_acx_slot slots[WYD_PROVIDER_MAX];
  EXPECT_EQ(wyd_acx_getPkcs11ProviderNamesByWow(slots), WYD_ERR_PKCS11_NAMES);
  EXPECT_EQ(wyd_acx_getSkfProviderNamesByWow(slots), WYD_ERR_SKF_NAMES);
  // The listing of paths passes on the error of the names step unchanged instead of returning 0.
  EXPECT_EQ(wyd_acx_getAllPkcs11ProvidersByWow(slots), WYD_ERR_PKCS11_NAMES);
  EXPECT_EQ(wyd_acx_getAllSkfProvidersByWow(slots), WYD_ERR_SKF_NAMES);
  std::string log = log_.Text();
  EXPECT_NE(
      log.find("wyd_acx_getPkcs11ProviderNamesByWow xcore_wreg_getKeys failed -1033(-110021)"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("wyd_acx_getSkfProviderNamesByWow xcore_wreg_getKeys failed -1035 (-110021)"),
            std::string::npos)
      << log;
  // Four calls give four lines: a failed names step ends the listing before any path is read, so
  // nothing more is logged.
  EXPECT_EQ(log_.Lines().size(), 4u) << "one line per failed call";
}

TEST_F(ProviderTest, AtMostSixteenInEnumerationOrder) {
  std::string body;
  std::vector<std::string> expected;
  // Creates p20 down to p1 and expects p20 to p5. Sorting by name would put p1 and p10 first, so a
  // sorted result would fail.
  for (int i = 20; i > 0; --i) {  // registry order, not name order
    std::string name = "p" + std::to_string(i);
    body += P11(name, "/lib/" + name + ".so") + Skf(name, "/skf/" + name + ".so");
    if (expected.size() < 16) expected.push_back(name);
  }
  registry_.Machine("p.reg", body);
  wyd_acx_slot slots[WYD_PROVIDER_MAX];
  ASSERT_EQ(wyd_acx_getPkcs11ProviderNamesByWow(slots), 16);
  EXPECT_EQ(Slots(slots, 16), expected);
  ASSERT_EQ(wyd_acx_getSkfProviderNamesByWow(slots), 16);
  EXPECT_EQ(Slots(slots, 16), expected);
  ASSERT_EQ(wyd_acx_getAllSkfProvidersByWow(slots), 16);
  // Slot 15 is the sixteenth entry, counting down from p20, hence p5.
  EXPECT_EQ(std::string(slots[15]), "/skf/p5.so");
  ASSERT_EQ(wyd_acx_getAllPkcs11ProvidersByWow(slots), 16);
  EXPECT_EQ(std::string(slots[0]), "/lib/p20.so");
  // Leaving out the four surplus providers is not a failure and logs nothing.
  EXPECT_EQ(log_.Lines().size(), 0u);
}

TEST_F(ProviderTest, UnusableProvidersLeaveNoGap) {
  // Between two good entries stand three unusable ones: no path value, an empty path, and a path
  // of 256 characters, which leaves no room for the terminating zero in a slot.
  registry_.Machine("p.reg", P11("good1", "/a.so") + kP11 + "novalue]\n\"Other\"=\"x\"\n" +
                                 P11("empty", "") + P11("long", std::string(256, 'x')) +
                                 P11("good2", "/b.so"));
  wyd_acx_slot slots[WYD_PROVIDER_MAX];
  // Filling with a visible byte makes leftovers show up; with zeroed memory the comparison of the
  // whole slot below would prove little.
  std::memset(slots, 'x', sizeof slots);
  ASSERT_EQ(wyd_acx_getAllPkcs11ProvidersByWow(slots), 2);
  EXPECT_STREQ(slots[0], "/a.so");
  // The slot the failed reads went through holds the second path, zero-filled.
  EXPECT_EQ(std::string(slots[1], WYD_PROVIDER_SLOT),
            "/b.so" + std::string(WYD_PROVIDER_SLOT - 5, '\0'));
  std::string log = log_.Text();
  // The returned family error is the same for all three, so the inner code in brackets identifies
  // each cause. Each is searched for separately, which leaves their order unchecked.
  for (const char* code : {"-1032 (-110027)", "-1032 (-110006)", "-1032 (-10003)"}) {
    EXPECT_NE(
        log.find(std::string("wyd_acx_getPkcs11ProviderByWow xcore_wreg_getValue failed ") + code),
        std::string::npos)
        << code << "\n"
        << log;
  }
}

TEST_F(ProviderTest, LongNamesAndPaths) {
  // A path of 255 characters is the longest a slot can hold. The 255-character name still fits a
  // slot but not a key path: 42 for the root, 1 for the backslash and 255 make 298, above 254.
  std::string name255(255, 'n'), name300(300, 'm'), path255 = "/" + std::string(254, 'p');
  registry_.Machine("p.reg", Skf("short", path255) + Skf("longpath", "/" + std::string(299, 'q')) +
                                 Skf(name255, "/n.so") + Skf(name300, "/m.so") +
                                 Skf("after", "/after.so"));
  wyd_acx_slot path;
  EXPECT_EQ(wyd_acx_getSkfProviderByWow("short", path), 255);
  EXPECT_EQ(std::string(path), path255);
  EXPECT_EQ(wyd_acx_getSkfProviderByWow("longpath", path), WYD_ERR_SKF_PROVIDER);
  // The key path of a 255-character name is longer than 254 characters: it
  // fails instead of reading a cut path that could be another provider's key.
  EXPECT_EQ(wyd_acx_getSkfProviderByWow(name255.c_str(), path), WYD_ERR_SKF_PROVIDER);

  // Enumeration ends at the name of 300 characters.
  wyd_acx_slot slots[WYD_PROVIDER_MAX];
  // The three are "short", "longpath" and the 255-character name. The entry "after" is lost as
  // well, since it follows the name that ends the enumeration.
  ASSERT_EQ(wyd_acx_getSkfProviderNamesByWow(slots), 3);
  EXPECT_EQ(std::string(slots[2]), name255);
  // Only "short" remains: the path of "longpath" has 300 characters, and the key path of the third
  // name is too long.
  ASSERT_EQ(wyd_acx_getAllSkfProvidersByWow(slots), 1);
  EXPECT_EQ(std::string(slots[0]), path255);

  EXPECT_EQ(wyd_acx_getSkfProviderByWow("", path), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_getPkcs11ProviderByWow(nullptr, path), WYD_ERR_ARG);
}

// Follows the single HS key through three states: key absent, value present, and value deleted
// while the key stays. The first and last return the same error but log different inner codes.
TEST_F(ProviderTest, HsKey) {
  wyd_acx_slot path;
  EXPECT_EQ(wyd_acx_getAll360SkfProvidersByWow(path), WYD_ERR_360_SKF_PROVIDER);
  EXPECT_TRUE(log_.Contains(
      "wyd_acx_getAll360SkfProvidersByWow xcore_wreg_getValue failed -1036 (-110021)"));

  // A path that differs from a listed SKF path only in letter case is its own module.
  registry_.Machine("p.reg", Skf("vendor", "/opt/Vendor/libskf.so") + kHs +
                                 "\"SKFImagePath\"=\"/opt/vendor/libskf.so\"\n");
  // The result is the length of the path, 21 characters, not a count.
  ASSERT_EQ(wyd_acx_getAll360SkfProvidersByWow(path), 21);
  EXPECT_STREQ(path, "/opt/vendor/libskf.so");
  wyd_acx_slot slots[WYD_PROVIDER_MAX];
  // The HS key lies outside the SKF provider root, so the listing still finds only "vendor".
  ASSERT_EQ(wyd_acx_getAllSkfProvidersByWow(slots), 1);
  EXPECT_STRNE(slots[0], path);

  // In .reg text "=-" deletes a value. The entry still names HKEY_LOCAL_MACHINE although it is
  // added through User, and the read below shows that it overrides the value set through Machine.
  registry_.User("z.reg", kHs + "\"SKFImagePath\"=-\n");
  EXPECT_EQ(wyd_acx_getAll360SkfProvidersByWow(path), WYD_ERR_360_SKF_PROVIDER);
  EXPECT_TRUE(log_.Contains("failed -1036 (-110027)"));
}

}  // namespace
