/*
 * Plays one script through a single UiScript and checks each answer, then the whole log. The steps
 * depend on each other, since every dialog that asks continues where the last used line ended.
 */
#include "wyd_acx_svr_v3/ui_script.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(UiScriptTest, AnswersInOrderCancelsWhenNoneOrAnotherKindIsNext) {
  wydtest::TempDir dir;
  std::string path = dir.File("script");
  UiScript ui(path);
  char pin[WYD_PIN_SIZE];
  // No file yet: every dialog cancels at once.
  EXPECT_EQ(ui.ChooseCertificate("o", {{0, "RSA", "a", "b"}}), -1);
  // The five whole lines take 9 + 11 + 4 + 3 + 14 = 41 bytes, so the unfinished "pin 1" is looked
  // for at offset 41.
  wydtest::WriteFile(path, "choose 1\npin 123456\nyes\nno\nfile /tmp/a b\npin 1");
  EXPECT_EQ(ui.ChooseCertificate("o", {{0, "RSA", "a", "b"}, {1, "SM2", "\u7b7e", "b"}}), 1);
  EXPECT_TRUE(ui.AskPin("o", -1, pin));
  EXPECT_STREQ(pin, "123456");
  EXPECT_TRUE(ui.Confirm("o", "c", "read x"));
  EXPECT_FALSE(ui.Confirm("o", "c", "read y"));
  EXPECT_EQ(ui.ChooseFile("o"), std::optional<std::string>("/tmp/a b"));
  // "pin 1" has no line end yet: not an answer, not used up.
  EXPECT_FALSE(ui.AskPin("o", 5, pin));
  // The old content is written back unchanged in front, which keeps the offset valid; the leading
  // line end completes "pin 1".
  wydtest::WriteFile(path, wydtest::ReadFile(path) + "\ncancel\nchoose 0\nchoose x\n");
  EXPECT_TRUE(ui.AskPin("o", 5, pin));
  EXPECT_STREQ(pin, "1");
  EXPECT_EQ(ui.ChooseCertificate("o", {}), -1);  // cancel
  EXPECT_FALSE(ui.AskPin("o", 4, pin));          // "choose 0" is no PIN: cancelled, used up
  // The "1" from the earlier dialog is gone because AskPin clears the array before it looks for an
  // answer.
  EXPECT_STREQ(pin, "");
  EXPECT_EQ(ui.ChooseCertificate("o", {}), -1);  // "choose x"
  EXPECT_FALSE(ui.Confirm("o", "c", "t"));       // nothing left
  ui.ShowMessage("Title", "two\nlines", WydUiIcon::kWarning);
  // Cancelled dialogs are logged too, Confirm's caption is not, and the message keeps an empty
  // origin column.
  EXPECT_EQ(wydtest::ReadFile(path + ".seen"),
            "choose\to\t0:RSA:a:b\n"
            "choose\to\t0:RSA:a:b\t1:SM2:\xe7\xad\xbe:b\n"
            "pin\to\t-1\n"
            "confirm\to\tread x\n"
            "confirm\to\tread y\n"
            "file\to\n"
            "pin\to\t5\n"
            "pin\to\t5\n"
            "choose\to\n"
            "pin\to\t4\n"
            "choose\to\n"
            "confirm\to\tt\n"
            "message\t\tTitle\ttwo lines\n");
}

}  // namespace
