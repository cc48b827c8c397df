/*
 * Checks how the folders are chosen from the environment and how the data home is made, with real
 * folders under a temporary one. Each test sets variables through Env objects, whose destructors
 * put the old values back, so the tests don't affect one another.
 */
#include "xplat/datahome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "xcore/codes.h"

namespace {

// Sets a variable for one scope, or unsets it for a null value. An old value that was empty is
// restored as empty, not unset, since old_ is then present.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Env() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the value may be a temporary,
  // as setenv copies it.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataHome, ChosenFromTheEnvironmentAndCreatedPrivate) {
  wydtest::TempDir dir;
  std::string explicitHome = dir.File("a/b/home"), config = dir.File("config"),
              user = dir.File("user");
  struct Case {
    const char* home;
    const char* xdg;
    const char* userHome;
    std::string expected;
  } cases[] = {
      {explicitHome.c_str(), config.c_str(), user.c_str(), explicitHome},
      {"", config.c_str(), user.c_str(), config + "/wyd_acx"},
      {nullptr, nullptr, user.c_str(), user + "/.config/wyd_acx"},
  };
  for (const auto& c : cases) {
    Env home("WYD_ACX_HOME", c.home), xdg("XDG_CONFIG_HOME", c.xdg), h("HOME", c.userHome);
    // The path alone: the same folder, not made.
    EXPECT_EQ(xplat_dataHomePath(), c.expected);
    struct stat before {};
    // Shows that xplat_dataHomePath made nothing, so the folder found below comes from
    // xplat_dataHome.
    EXPECT_NE(::stat(c.expected.c_str(), &before), 0);
    std::string out;
    ASSERT_EQ(xplat_dataHome(&out), 0);
    EXPECT_EQ(out, c.expected);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(xplat_dataHome(&out), 0) << "a second call finds it";
  }
  EXPECT_EQ(xplat_dataHome(nullptr), XCORE_ERR_ARG);
}

TEST(DataHome, UncreatableHomeFails) {
  wydtest::TempDir dir;
  std::string file = dir.File("file");
  wydtest::WriteFile(file, "x");
  // A regular file stands where a parent folder is needed, so creating the path fails even for
  // root.
  Env home("WYD_ACX_HOME", (file + "/home").c_str());
  std::string out = "unchanged";
  EXPECT_EQ(xplat_dataHome(&out), XPLAT_ERR_DATAHOME);
  EXPECT_EQ(out, "unchanged");
}

TEST(DataHome, SysconfFolderIsOverridable) {
  {
    Env sysconf("WYD_ACX_SYSCONF_DIR", "/tmp/elsewhere");
    EXPECT_EQ(xplat_sysconfDir(), "/tmp/elsewhere");
  }
  Env sysconf("WYD_ACX_SYSCONF_DIR", nullptr);
  EXPECT_EQ(xplat_sysconfDir(), "/etc/wyd_acx");
}

}  // namespace
