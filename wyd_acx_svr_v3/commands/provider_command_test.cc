// provider add/remove/list, run through the built program.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/registry_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using wydtest::CommandRun;
using wydtest::RunCommand;
using wydtest::ShellQuote;

constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// Each argument is quoted on its own, so long names and backslashes reach the program unchanged.
// The output holds stderr as well: the refusal tests below find their error messages in it.
CommandRun Provider(std::initializer_list<std::string> args) {
  std::string command = ShellQuote(SVR_PROGRAM) + " provider";
  for (const auto& a : args) command += " " + ShellQuote(a);
  return RunCommand(command);
}

// The path of the shared object that holds dlopen: a library that surely loads but offers no SKF
// functions, which is what the "has no SKF_EnumDev" state needs.
std::string LibcPath() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&dlopen), &info), 0);
  return info.dli_fname;
}

class ProviderCommandTest : public testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests can take kSoftHsm as
  // present.
  void SetUp() override {
    struct stat st {};
    if (::stat(kSoftHsm, &st) != 0) GTEST_SKIP() << "softhsm2 is not installed";
  }
  wydtest::RegistryFixture registry_;
};

TEST_F(ProviderCommandTest, AddListRemoveFromAFreshDataHome) {
  wydtest::TempDir dir;
  std::string home = dir.File("fresh/wyd_acx");
  // Replaces the home that registry_ set up, so the program starts with a data home that nobody
  // has prepared.
  setenv("WYD_ACX_HOME", home.c_str(), 1);

  CommandRun list = Provider({"list"});
  EXPECT_EQ(list.status, 0) << list.output;
  // The whole text is compared, so a stray warning on a first run would fail here too.
  EXPECT_EQ(
      list.output,
      "PKCS#11 providers (HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\PKCS11\\Provider):\n"
      "  (none)\n"
      "SKF providers (HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\SKF\\Provider):\n"
      "  (none)\n"
      "Further SKF provider "
      "(HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\HS):\n"
      "  (none)\n");
  struct stat st {};
  ASSERT_EQ(::stat(home.c_str(), &st), 0) << "the data home is made on first run";
  // The mask keeps the permission bits only: the folder must be open to its owner and to nobody
  // else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string libc = LibcPath(), junk = dir.File("junk.so");
  // The file has to exist before the add, which refuses a missing path. Its content does not
  // matter there: whether a module loads is found out by `list`.
  wydtest::WriteFile(junk, "not a module");
  // The first entry names its type so that the loop can deduce the type of the bare brace lists
  // after it.
  for (const auto& add :
       {std::initializer_list<std::string>{"add", "--pkcs11", "softhsm", kSoftHsm},
        {"add", "--skf", "libc", libc},
        {"add", "--skf", "junk", junk},
        {"add", "--pkcs11", "gone", junk}}) {
    CommandRun r = Provider(add);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("registered ", 0), 0u) << r.output;
  }
  std::remove(junk.c_str());
  wydtest::WriteFile(junk, "not a module");  // still junk
  // "gone" and "junk" share one path, so this also shows that a removal goes by name and leaves
  // the other entry alone.
  ASSERT_EQ(Provider({"remove", "gone"}).status, 0);

  list = Provider({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("  softhsm: " + std::string(kSoftHsm) + " (loads)\n"),
            std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("  libc: " + libc + " (loads, but has no SKF_EnumDev)\n"),
            std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("  junk: " + junk + " (does not load: "), std::string::npos)
      << list.output;
  EXPECT_EQ(list.output.find("gone"), std::string::npos) << list.output;
  // Sorted by name, junk would come before libc; this order is the one in which they were added.
  EXPECT_LT(list.output.find("libc:"), list.output.find("junk:")) << "registry order";

  CommandRun removed = Provider({"remove", "SOFTHSM"});  // names ignore letter case
  EXPECT_EQ(removed.status, 0) << removed.output;
  // The message repeats the name as typed, not as it was registered.
  EXPECT_EQ(removed.output, "removed PKCS#11 provider SOFTHSM\n");
  // With the file deleted, the entry stays registered, and its state changes from "does not load"
  // to "missing".
  std::remove(junk.c_str());
  list = Provider({"list"});
  EXPECT_NE(
      list.output.find(
          "PKCS#11 providers "
          "(HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\PKCS11\\Provider):\n  (none)\n"),
      std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("  junk: " + junk + " (missing: no such file)\n"), std::string::npos)
      << list.output;
}

// Status 1 stands for a well-formed request that is refused, status 2 for a command line that
// cannot be understood. Each message is matched as a part of the output.
TEST_F(ProviderCommandTest, RefusesWhatDiscoveryCouldNotUse) {
  wydtest::TempDir dir;
  // The folder, one slash and the filler add up to 256 characters: a folder path of 20 gives 20 +
  // 1 + 235. That is one more than the 255 allowed.
  std::string longPath = dir.path() + "/" + std::string(255 - dir.path().size(), 'p');  // 256
  wydtest::WriteFile(longPath, "x");
  // Registered so that "TAKEN" below collides with it, which shows that names are compared without
  // regard to letter case.
  ASSERT_EQ(Provider({"add", "--skf", "taken", kSoftHsm}).status, 0);
  struct Case {
    std::initializer_list<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"add", "--skf", "m", dir.File("missing.so")}, 1, "missing.so: no such file"},
      {{"add", "--skf", std::string(256, 'n'), kSoftHsm},
       1,
       "name has 256 characters; at most 255"},
      {{"add", "--pkcs11", std::string(209, 'n'), kSoftHsm},
       1,
       "name has 209 characters; at most 208 fit in its registry key"},
      {{"add", "--skf", "p", longPath}, 1, "module path has 256 characters; at most 255 fit"},
      {{"add", "--skf", "a\\b", kSoftHsm}, 1, "backslash"},
      {{"add", "--skf", "TAKEN", kSoftHsm}, 1, "SKF provider TAKEN is registered already"},
      {{"add", "--skf", "d", dir.path()}, 1, "not a file"},
      {{"remove", "nobody"}, 1, "no provider named nobody"},
      {{"add", "--tpm", "t", kSoftHsm}, 2, "usage:"},
      {{"add", "--skf", "t"}, 2, "usage:"},
      {{"frobnicate"}, 2, "usage:"},
  };
  for (const auto& c : cases) {
    CommandRun r = Provider(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // A 208-character name still fits.
  EXPECT_EQ(Provider({"add", "--pkcs11", std::string(208, 'n'), kSoftHsm}).status, 0);
  CommandRun list = Provider({"list"});
  EXPECT_NE(list.output.find("  " + std::string(208, 'n') + ": " + kSoftHsm + " (loads)"),
            std::string::npos);
}

// Two machine-wide entries name the same module. The test hides the first, checks that the second
// takes its place in the search, and then registers the hidden name again.
TEST_F(ProviderCommandTest, MachineWideProvidersAreHiddenNotEdited) {
  const std::string machine =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\SKF\\Provider\\vendor]\n"
      "\"SKFImagePath\"=\"" +
      std::string(kSoftHsm) +
      "\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\HS]\n"
      "\"SKFImagePath\"=\"" +
      std::string(kSoftHsm) + "\"\n";
  registry_.Machine("vendor.reg", machine);
  std::string before = wydtest::ReadFile(registry_.machineDir() + "/vendor.reg");

  CommandRun list = Provider({"list"});
  EXPECT_NE(
      list.output.find("  vendor: " + std::string(kSoftHsm) + " (loads, but has no SKF_EnumDev)"),
      std::string::npos)
      << list.output;
  // The module was already dealt with under vendor, so this second entry is marked as a repeat.
  EXPECT_NE(
      list.output.find("  HS: " + std::string(kSoftHsm) + " (listed above, not searched again)"),
      std::string::npos)
      << list.output;

  ASSERT_EQ(Provider({"remove", "Vendor"}).status, 0);
  list = Provider({"list"});
  EXPECT_EQ(list.output.find("vendor:"), std::string::npos) << list.output;
  // With vendor hidden, HS is the first entry for this module, so it now gets a load result of its
  // own.
  EXPECT_NE(list.output.find("  HS: " + std::string(kSoftHsm) + " (loads, but has no SKF_EnumDev)"),
            std::string::npos)
      << list.output;
  // Compared byte for byte: the removal must be recorded in the user's file alone.
  EXPECT_EQ(wydtest::ReadFile(registry_.machineDir() + "/vendor.reg"), before);

  // Registering the name again replaces the deletion.
  std::string libc = LibcPath();
  ASSERT_EQ(Provider({"add", "--skf", "vendor", libc}).status, 0);
  list = Provider({"list"});
  EXPECT_NE(list.output.find("  vendor: " + libc + " (loads"), std::string::npos) << list.output;
  // In registry file syntax `[-` opens the deletion of a key. A deletion left beside the new
  // registration would leave two entries at odds about one name.
  std::string file = wydtest::ReadFile(registry_.userDir() + "/providers.reg");
  EXPECT_EQ(file.find("[-"), std::string::npos) << file;
}

// The user's file may hold any bytes: a path value of hex(1) data without its
// terminator, or of an odd length, is read by its units and written back as
// text.
TEST_F(ProviderCommandTest, HexPathValuesAreReadByUnits) {
  // The bytes are 16-bit units, low byte first. 2f,00,61,00,62,00 reads as "/ab" with no closing
  // zero unit; 2f,00,63,00,64 reads as "/c" and one byte over, which is dropped.
  registry_.User(
      "providers.reg",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\PKCS11\\Provider\\unterminated]\r\n"
      "\"P11ImagePath\"=hex(1):2f,00,61,00,62,00\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\SKF\\Provider\\odd]\r\n"
      "\"SKFImagePath\"=hex(1):2f,00,63,00,64\r\n");
  // Adding an unrelated provider rewrites the whole file, and that brings the two hex values out
  // as quoted text.
  CommandRun r = Provider({"add", "--pkcs11", "softhsm", kSoftHsm});
  EXPECT_EQ(r.status, 0) << r.output;
  std::string file = wydtest::ReadFile(registry_.userDir() + "/providers.reg");
  EXPECT_NE(file.find("\\unterminated]\r\n\"P11ImagePath\"=\"/ab\"\r\n"), std::string::npos)
      << file;
  EXPECT_NE(file.find("\\odd]\r\n\"SKFImagePath\"=\"/c\"\r\n"), std::string::npos) << file;
  r = Provider({"remove", "unterminated"});
  EXPECT_EQ(r.status, 0) << r.output;
}

// Module paths in registry files must be absolute: a relative one is listed as
// not loaded, whatever the working folder holds.
TEST_F(ProviderCommandTest, RelativeModulePathsAreNotLoaded) {
  wydtest::TempDir dir;
  // Makes a real module reachable under the relative name from the folder the command starts in,
  // so a lookup relative to that folder would find something to load.
  ASSERT_EQ(::symlink(kSoftHsm, dir.File("planted.so").c_str()), 0);
  registry_.User("vendor.reg",
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\PKCS11\\Provider\\rel]\r\n"
                 "\"P11ImagePath\"=\"planted.so\"\r\n");
  // SVR_PROGRAM has to be an absolute path here, since the shell changes folder before it starts
  // the program.
  CommandRun list = RunCommand("cd " + ShellQuote(dir.path()) + " && " + ShellQuote(SVR_PROGRAM) +
                               " provider list");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("  rel: planted.so (does not load: planted.so: not an absolute path"),
            std::string::npos)
      << list.output;
}

}  // namespace
