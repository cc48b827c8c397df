/*
 * Checks the registry file reader, the writer and the text helpers by running small files through
 * them. Most tests hand bytes to Read, which applies them to a fresh RegHive and flattens the
 * result with Dump, so one string comparison covers keys, values, types and order. The fixture
 * captures log reports next to that, because a malformed line must show up in the return count and
 * in the log without stopping the load. The round-trip test uses the reader's sink interface
 * instead: Recorder logs the operations of a source file, which must equal those of the file
 * RegFileWriter produced from it.
 */
#include "xplat/reg_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xplat/reg_hive.h"

namespace {

// Despite the name, only ASCII comes out as itself; any other unit is printed as its hex number,
// so U+6587 appears as <6587> and a surrogate pair would appear as two such groups. Decoding stops
// at the first zero unit, so a missing terminator does not show in a dump.
std::string Utf16ToUtf8(const std::vector<uint8_t>& data) {
  std::string out;
  // Testing i + 1 keeps an odd last byte from being paired with a byte past the end, and stays
  // correct for empty data, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (u == 0) break;
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "<%04x>", u);
      out += buf;
    }
  }
  return out;
}

// One line per key ("path") and value ("path:name=type:data"), in enumeration order.
void Dump(const RegKey& key, const std::string& path, std::string* out) {
  for (const RegValue* v : key.Values()) {
    *out += path + ":" + (v->name.empty() ? "@" : v->name) + "=";
    // The bytes are combined lowest first, with the top one made unsigned before the shift so that
    // values from 0x80000000 up print as positive numbers. A DWORD of any other length falls
    // through to the hex form, which keeps a wrong size visible.
    if (v->type == XPLAT_REG_SZ) {
      *out += "sz:" + Utf16ToUtf8(v->data);
    } else if (v->type == XPLAT_REG_DWORD && v->data.size() == 4) {
      *out += "dword:" + std::to_string(v->data[0] | v->data[1] << 8 | v->data[2] << 16 |
                                        static_cast<uint32_t>(v->data[3]) << 24);
    } else {
      *out += "hex(" + std::to_string(v->type) + "):";
      for (uint8_t b : v->data) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", b);
        *out += buf;
      }
    }
    *out += "\n";
  }
  // A key's own line is written by its parent, before the recursion, so the root has no line of
  // its own and its values start with a bare colon, as in ":@=sz:d".
  for (const RegKey* sub : key.Subkeys()) {
    std::string subPath = path.empty() ? sub->name() : path + "\\" + sub->name();
    *out += subPath + "\n";
    Dump(*sub, subPath, out);
  }
}

struct Result {
  int32_t rc;
  std::string dump;
};

// Each call builds its own hive, so nothing carries over between cases. The file name given here
// is the one the report texts are checked for.
Result Read(const std::string& bytes) {
  RegHive hive;
  int32_t rc = xplat_reg_applyFile(bytes, "t.reg", hive);
  std::string dump;
  Dump(hive.root(), "", &dump);
  return {rc, dump};
}

const std::string kHead = "Windows Registry Editor Version 5.00\r\n\r\n";

class RegFileTest : public testing::Test {
 protected:
  // Collects reports for the whole test, so table-driven tests clear it before each case to count
  // that case's reports alone.
  wydtest::ReportCapture reports_;
};

// The expected dumps also fix some less obvious rules: hex(b) is type 11 because the number in
// brackets is hexadecimal, deleting [R\B] removes R\b together with its subkey c, and deleting a
// key that does not exist is neither an error nor reported.
TEST_F(RegFileTest, FormatCases) {
  struct Case {
    const char* what;
    std::string body;
    std::string dump;
  } cases[] = {
      {"string with escapes", "[HKEY_LOCAL_MACHINE\\S\\P]\r\n\"Path\"=\"C:\\\\a \\\"b\\\"\"\r\n",
       "S\nS\\P\nS\\P:Path=sz:C:\\a \"b\"\n"},
      {"default value and root values", "[HKEY_LOCAL_MACHINE]\n@=\"d\"\n\"x\"=\"\"\n",
       ":@=sz:d\n:x=sz:\n"},
      {"dword and hex",
       "[HKEY_LOCAL_MACHINE\\K]\n\"T\"=dword:0000001F\n\"B\"=hex:01,ab,FF\n"
       "\"M\"=hex(7):61,00,00,00\n\"E\"=hex:\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n",
       "K\nK:T=dword:31\nK:B=hex(3):01abff\nK:M=hex(7):61000000\nK:E=hex(3):\n"
       "K:Q=hex(11):0100000000000000\n"},
      {"hex over several lines",
       "[HKEY_LOCAL_MACHINE\\K]\n\"B\"=hex:01,02,\\\n  03,04,\\\r\n  05\n",
       "K\nK:B=hex(3):0102030405\n"},
      {"comments and blanks", "; top\n\n[HKEY_LOCAL_MACHINE\\K] \n  ; inner\n\"a\"=dword:1 ; one\n",
       "K\nK:a=dword:1\n"},
      {"non-ASCII names and text",
       "[HKEY_LOCAL_MACHINE\\\xe4\xb8\xad]\n\"\xc3\xa9\"=\"\xe6\x96\x87\"\n",
       "\xe4\xb8\xad\n\xe4\xb8\xad:\xc3\xa9=sz:<6587>\n"},
      {"letter case: one key, first spelling kept, value replaced",
       "[HKEY_LOCAL_MACHINE\\Soft\\Abc]\n\"Name\"=\"1\"\n[hkey_local_machine\\SOFT\\aBC]\n"
       "\"NAME\"=\"2\"\n",
       "Soft\nSoft\\Abc\nSoft\\Abc:Name=sz:2\n"},
      {"subkeys in order of first appearance",
       "[HKEY_LOCAL_MACHINE\\R\\zeta]\n[HKEY_LOCAL_MACHINE\\R\\alpha]\n[HKEY_LOCAL_"
       "MACHINE\\R\\Zeta]\n"
       "[HKEY_LOCAL_MACHINE\\R\\mid]\n",
       "R\nR\\zeta\nR\\alpha\nR\\mid\n"},
      {"deletions in order",
       "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"1\"\n\"w\"=\"2\"\n[HKEY_LOCAL_MACHINE\\R\\b\\c]\n"
       "[-HKEY_LOCAL_MACHINE\\R\\B]\n[HKEY_LOCAL_MACHINE\\R\\a]\n\"V\"=-\n"
       "[-HKEY_LOCAL_MACHINE\\R\\nothing]\n",
       "R\nR\\a\nR\\a:w=sz:2\n"},
      {"re-created key goes to the end",
       "[HKEY_LOCAL_MACHINE\\R\\a]\n[HKEY_LOCAL_MACHINE\\R\\b]\n[-HKEY_LOCAL_MACHINE\\R\\a]\n"
       "[HKEY_LOCAL_MACHINE\\R\\a]\n",
       "R\nR\\b\nR\\a\n"},
      {"other hives are skipped with their values",
       "[HKEY_CURRENT_USER\\X]\n\"a\"=\"1\"\n[HKEY_LOCAL_MACHINE\\Y]\n\"b\"=\"2\"\n",
       "Y\nY:b=sz:2\n"},
  };
  for (const auto& c : cases) {
    reports_.Clear();
    Result r = Read(kHead + c.body);
    EXPECT_EQ(r.dump, c.dump) << c.what;
    // A section of another known hive gives one report but does not count as malformed, so rc
    // stays 0. The case is recognised by the start of its label, so rewording that label changes
    // what is expected here.
    bool otherHive = std::string(c.what).starts_with("other hives");
    EXPECT_EQ(r.rc, 0) << c.what;
    EXPECT_EQ(reports_.lines().size(), otherHive ? 1u : 0u) << c.what;
  }
}

TEST_F(RegFileTest, EncodingsAndHeaders) {
  const std::string body = "[HKEY_LOCAL_MACHINE\\K]\r\n\"n\"=\"\xe4\xb8\xad\"\r\n";
  // Handles just what these inputs contain: ASCII, and one three-byte character recognised by its
  // first byte 0xe4. Other non-ASCII bytes would be widened one by one into wrong units.
  auto utf16le = [](const std::string& ascii_or_cjk) {
    std::string out = "\xff\xfe";
    for (size_t i = 0; i < ascii_or_cjk.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(ascii_or_cjk[i]);
      if (b == 0xe4) {  // the one Chinese character of the body, U+4E2D
        out += std::string("\x2d\x4e", 2);
        // Skips two bytes here and the third through the loop's own increment.
        i += 2;
      } else {
        out += std::string(1, static_cast<char>(b)) + std::string(1, '\0');
      }
    }
    return out;
  };
  const std::string expected = "K\nK:n=sz:<4e2d>\n";
  // Inputs with zero bytes are built with an explicit length, since a plain literal would end at
  // the first zero. The literal after \x7f is split because E is a hex digit and would be taken
  // into the escape.
  struct Case {
    const char* what;
    std::string bytes;
    int32_t rc;
    std::string dump;
  } cases[] = {
      {"utf-8", kHead + body, 0, expected},
      {"utf-8 with bom", "\xef\xbb\xbf" + kHead + body, 0, expected},
      {"utf-16le with bom", utf16le(kHead + body), 0, expected},
      {"regedit4", "REGEDIT4\n\n" + body, 0, expected},
      {"utf-16be", "\xfe\xff" + std::string("\0W", 2), -1, ""},
      {"utf-16le without bom", utf16le(kHead + body).substr(2), -1, ""},
      {"no header", body, -1, ""},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       -1, ""},
      {"empty", "", -1, ""},
  };
  for (const auto& c : cases) {
    reports_.Clear();
    Result r = Read(c.bytes);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(r.dump, c.dump) << c.what;
    // A refused file gives exactly one report for the whole file, not one per line.
    EXPECT_EQ(reports_.lines().size(), c.rc < 0 ? 1u : 0u) << c.what;
  }
}

// Each bad line sits between two copies of the same key line. The second copy is needed because a
// broken key line makes the reader drop the values after it, and "ok" would be lost with them.
TEST_F(RegFileTest, MalformedLinesAreReportedAndSkipped) {
  // The reason is the part of the report that must match, and it follows how far parsing got. In
  // the second case the name runs to the next quote, giving "unterminated=", and the x after it
  // stands where '=' should be. An unknown root such as HKEY_NOWHERE counts as malformed, unlike
  // the known hives that are merely skipped.
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Bad", "unbalanced brackets"},
      {"\"unterminated=\"x\"", "no '='"},
      {"\"v\"=\"open", "unbalanced quotes"},
      {"\"v\"=\"a\\nb\"", "bad escape"},
      {"\"v\"=\"a\" trailing", "unbalanced quotes"},
      {"\"v\"=dword:123456789", "bad dword"},
      {"\"v\"=dword:xyz", "bad dword"},
      {"\"v\"=hex:1,2g", "bad hex"},
      {"\"v\"=hex:100", "bad hex"},
      {"\"v\"=hex(zz):01", "bad hex"},
      {"\"v\"=qword:1", "bad hex"},
      {"\"v\"=- x", "text after a value deletion"},
      {"garbage", "neither a key"},
      {"\"v\"=\"\xc3\x28\"", "invalid character encoding"},
      {"[HKEY_LOCAL_MACHINE\\a\\\\b]", "empty key name"},
      {"[HKEY_LOCAL_MACHINE\\a\\]", "empty key name"},
      {"[-HKEY_LOCAL_MACHINE]", "root key cannot be deleted"},
      {"[HKEY_NOWHERE\\a]", "unknown root key"},
  };
  for (const auto& c : cases) {
    reports_.Clear();
    // The bad line is line 4; the good lines around it still load.
    Result r = Read(kHead + "[HKEY_LOCAL_MACHINE\\K]\n" + c.line + "\n[HKEY_LOCAL_MACHINE\\K]\n" +
                    "\"ok\"=dword:2\n");
    EXPECT_EQ(r.rc, 1) << c.line;
    EXPECT_EQ(r.dump, "K\nK:ok=dword:2\n") << c.line;
    // Must stop the test on failure, because the next checks index the first report.
    ASSERT_EQ(reports_.lines().size(), 1u) << c.line;
    EXPECT_NE(reports_.lines()[0].find("registry file t.reg line 4: "), std::string::npos)
        << reports_.lines()[0];
    EXPECT_NE(reports_.lines()[0].find(c.reason), std::string::npos)
        << c.line << " -> " << reports_.lines()[0];
  }
}

TEST_F(RegFileTest, ValuesWithoutAKey) {
  // Before any key and after a deletion values have nowhere to go; under a
  // broken key line they are dropped with that line's one report.
  Result r = Read(kHead + "\"a\"=\"1\"\n[HKEY_LOCAL_MACHINE\\K]\n[-HKEY_LOCAL_MACHINE\\K]\n" +
                  "\"b\"=\"2\"\n[HKEY_LOCAL_MACHINE\\L\n\"c\"=\"3\"\n\"d\"=\"4\"\n");
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(r.dump, "");
  ASSERT_EQ(reports_.lines().size(), 3u);
  EXPECT_NE(reports_.lines()[0].find("line 3: value outside a key"), std::string::npos)
      << reports_.lines()[0];
  EXPECT_NE(reports_.lines()[1].find("line 6: value outside a key"), std::string::npos)
      << reports_.lines()[1];
  EXPECT_NE(reports_.lines()[2].find("line 7: unbalanced brackets"), std::string::npos)
      << reports_.lines()[2];
}

TEST_F(RegFileTest, TruncatedFilesKeepWhatIsWhole) {
  // The last six bytes are the line feed, two spaces, "02" and the final line feed, so cutting
  // them leaves the text ending in the continuation backslash.
  std::string full = kHead + "[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"1\"\n\"b\"=hex:01,\\\n  02\n";
  // Cut inside the continued hex value: its first line asks for a line that never comes.
  Result r = Read(full.substr(0, full.size() - 6));
  // The value is dropped as a whole: the byte 01 that was already read must not appear as a
  // shortened b.
  EXPECT_EQ(r.dump, "K\nK:a=sz:1\n");
  EXPECT_EQ(r.rc, 1);
  // Cut inside a quoted text.
  r = Read(full.substr(0, full.find("\"1\"") + 2));
  EXPECT_EQ(r.dump, "K\n");
  EXPECT_EQ(r.rc, 1);
  // A UTF-16LE file cut inside its last character.
  std::string wide = "\xff\xfe";
  // The braces make a two-character string of the letter and a zero byte; with parentheses the
  // letter would be taken as a repeat count.
  for (char ch : kHead + "[HKEY_LOCAL_MACHINE\\K]\n") wide += std::string{ch, '\0'};
  wide += "[";
  r = Read(wide);
  EXPECT_EQ(r.dump, "K\n");
  EXPECT_EQ(r.rc, 1);
}

TEST_F(RegFileTest, KeysDeeperThanWindowsAllowsAreRefused) {
  std::string deep = "[HKEY_LOCAL_MACHINE";
  // The depth counts components below the hive name, so this path is exactly at the limit and one
  // more \k exceeds it.
  for (size_t i = 0; i < XPLAT_REG_MAX_DEPTH; ++i) deep += "\\k";
  Result ok = Read(kHead + deep + "]\n");
  EXPECT_EQ(ok.rc, 0);
  Result tooDeep = Read(kHead + deep + "\\k]\n");
  EXPECT_EQ(tooDeep.rc, 1);
  // None of the parent keys may be left behind: the path is refused before anything is created.
  EXPECT_EQ(tooDeep.dump, "");
}

TEST_F(RegFileTest, HugeBrokenFileReportsABoundedNumberOfLines) {
  std::string text = kHead + "[HKEY_LOCAL_MACHINE\\K]\n";
  while (text.size() < 10 * 1024 * 1024) text += "\"v\"=\"unbalanced\n[HKEY_LOCAL_MACHINE\\K\n";
  text += "[HKEY_LOCAL_MACHINE\\Last]\n";
  Result r = Read(text);
  // Each pass of the loop adds 38 bytes and at least one malformed key line, so 10 MiB gives
  // roughly 276,000 of them. The count goes on after the reports stop.
  EXPECT_GT(r.rc, 100000);
  EXPECT_EQ(r.dump, "K\nLast\n");
  // Twenty lines are reported one by one, and the last report stands for all the others.
  ASSERT_EQ(reports_.lines().size(), 21u);
  EXPECT_NE(reports_.lines().back().find("more lines skipped without a report"), std::string::npos);
}

// Every operation a reader delivers, as one line with the data in hex.
class Recorder : public RegFileSink {
 public:
  // The leading minus keeps deletions apart from creations, so comparing two ops lists checks
  // kind, content and order together.
  void OnKey(std::string_view path) override { ops.push_back("key " + std::string(path)); }
  void OnDeleteKey(std::string_view path) override { ops.push_back("-key " + std::string(path)); }
  void OnValue(RegValue value) override {
    std::string op = "value " + value.name + " " + std::to_string(value.type) + ":";
    for (uint8_t b : value.data) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", b);
      op += buf;
    }
    ops.push_back(op);
  }
  void OnDeleteValue(std::string_view name) override {
    ops.push_back("-value " + std::string(name));
  }
  std::vector<std::string> ops;
};

TEST_F(RegFileTest, WrittenFilesReadBackTheSame) {
  // Forty bytes a0 to a9 repeating, with a line continuation before the 21st, so the reader has to
  // join lines and the writer has to wrap them at a different place.
  std::string hex40;
  for (int i = 0; i < 40; ++i)
    hex40 +=
        (i == 0 ? "" : ",") + std::string(i == 20 ? "\\\r\n  " : "") + "a" + std::to_string(i % 10);
  // Mixes values that have a short form with ones that must stay hex. Writing the odd-length,
  // unterminated, inner-zero or lone-surrogate hex(1) data as quoted text would change its bytes,
  // since the reader encodes such text afresh and adds a terminator.
  const std::string source =
      kHead +
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor \"Q\" [x]]\r\n"
      "\"say \\\"hi\\\" \\\\ back\"=\"C:\\\\dir\\\\a \\\"b\\\"\"\r\n"
      "@=\"default\"\r\n"
      "\"n\"=dword:0000001f\r\n"
      "\"bin\"=hex:" +
      hex40 +
      "\r\n"
      "\"odd\"=hex(1):41,00,42\r\n"
      "\"unterminated\"=hex(1):41,00,42,00\r\n"
      "\"inner zero\"=hex(1):41,00,00,00,42,00,00,00\r\n"
      "\"lone surrogate\"=hex(1):00,d8,00,00\r\n"
      "\"multi\"=hex(7):61,00,00,00,00,00\r\n"
      "\"short dword\"=hex(4):01,02\r\n"
      "\"empty\"=hex(1):\r\n"
      "\"none\"=hex(0):\r\n"
      "\"text\"=\"\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x94\x91 tab\t;not a comment\"\r\n"
      "\"gone\"=-\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
      "[HKEY_LOCAL_MACHINE]\r\n"
      "\"root\"=\"r\"\r\n";
  Recorder first;
  ASSERT_EQ(xplat_reg_readFile(source, "source.reg", first), 0);
  ASSERT_EQ(first.ops.size(), 18u);
  RegFileWriter writer("written by a test");
  // The writer is itself a sink, so the reader drives it directly.
  ASSERT_EQ(xplat_reg_readFile(source, "source.reg", writer), 0);
  EXPECT_TRUE(writer.complete());
  Recorder second;
  EXPECT_EQ(xplat_reg_readFile(writer.text(), "written.reg", second), 0) << writer.text();
  // Operations are compared rather than file text, because layout may differ: the source breaks
  // its hex data after 20 bytes, the writer after 16.
  EXPECT_EQ(second.ops, first.ops) << writer.text();
  EXPECT_TRUE(reports_.lines().empty());

  const std::string& text = writer.text();
  EXPECT_TRUE(text.starts_with(
      kHead + "; written by a test\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor \"Q\" [x]]\r\n"))
      << text;
  EXPECT_NE(text.find("\r\n\"say \\\"hi\\\" \\\\ back\"=\"C:\\\\dir\\\\a \\\"b\\\"\"\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n\"n\"=dword:0000001f\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\"odd\"=hex(1):41,00,42\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\"short dword\"=hex(4):01,02\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",\\\r\n  "), std::string::npos) << "long hex data is wrapped";

  // Saved and read from disk, the file builds the same hive.
  wydtest::TempDir dir;
  std::string path = dir.File("out.reg");
  ASSERT_EQ(writer.Save(path.c_str(), 0644), 0);
  // The hive built from the source is the reference, so this also covers the effect of the
  // deletions and not just the text on disk.
  EXPECT_EQ(Read(wydtest::ReadFile(path)).dump, Read(source).dump);
}

TEST_F(RegFileTest, WhatCannotBeWrittenIsNotSaved) {
  wydtest::TempDir dir;
  std::string path = dir.File("out.reg");
  wydtest::WriteFile(path, "before");
  RegValue zero{"x", XPLAT_REG_SZ, {}};
  // The zero is appended afterwards because a name initialised from a literal would end before it.
  zero.name.push_back('\0');
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, which is why the prepared
    // value is passed in as an argument.
    void (*write)(RegFileWriter&, const RegValue&);
  } cases[] = {
      {"line break in a key", [](RegFileWriter& w, const RegValue&) { w.OnKey("a\nb"); }},
      {"invalid UTF-8 in a value name",
       [](RegFileWriter& w, const RegValue&) {
         // Gives the deletion a valid key first, so the name is the only thing that can be
         // refused.
         w.OnKey("k");
         w.OnDeleteValue("\xff");
       }},
      {"zero in a value name",
       [](RegFileWriter& w, const RegValue& v) {
         w.OnKey("k");
         w.OnValue(v);
       }},
      {"deleting the root", [](RegFileWriter& w, const RegValue&) { w.OnDeleteKey(""); }},
  };
  for (const auto& c : cases) {
    // A new writer for each case, since complete() stays false after the first refused operation
    // and would hide a later case that was wrongly accepted.
    RegFileWriter writer;
    c.write(writer, zero);
    EXPECT_FALSE(writer.complete()) << c.what;
    EXPECT_EQ(writer.Save(path.c_str(), 0644), XCORE_ERR_ARG) << c.what;
    // All cases share this file, and its old content must survive each refused save.
    EXPECT_EQ(wydtest::ReadFile(path), "before") << c.what;
  }
}

TEST(RegValueText, UnitsUpToTheFirstZero) {
  // The pair d83d dd11 is one character, U+1F511, and must become a single four-byte UTF-8
  // sequence. With a lone surrogate the whole text is given up, even the valid "A" before it.
  struct Case {
    std::vector<uint8_t> data;
    bool ok;
    std::string text;
  } cases[] = {
      {{0x41, 0, 0x42, 0, 0, 0}, true, "AB"},
      {{0x41, 0, 0x42, 0}, true, "AB"},       // no terminator
      {{0x41, 0, 0x42}, true, "A"},           // odd last byte
      {{0x41, 0, 0, 0, 0x42, 0}, true, "A"},  // stops at the first zero
      {{}, true, ""},
      {{0x2d, 0x4e, 0x3d, 0xd8, 0x11, 0xdd}, true, "\xe4\xb8\xad\xf0\x9f\x94\x91"},
      {{0x41, 0, 0x00, 0xd8}, false, ""},  // a lone high surrogate
      {{0x00, 0xdc, 0x41, 0}, false, ""},  // a lone low surrogate
  };
  for (const auto& c : cases) {
    // Starts non-empty to show that the output is replaced in every case, including empty data and
    // failure.
    std::string text = "junk";
    EXPECT_EQ(xplat_reg_valueText({"v", XPLAT_REG_SZ, c.data}, &text), c.ok) << c.text;
    EXPECT_EQ(text, c.text);
  }
  RegValue made = xplat_reg_textValue("n", "\xe4\xb8\xad");
  EXPECT_EQ(made.type, XPLAT_REG_SZ);
  // The last two bytes are the terminator, which is part of the stored data.
  EXPECT_EQ(made.data, (std::vector<uint8_t>{0x2d, 0x4e, 0, 0}));
}

TEST(RegHive, LetterCaseFoldsBeyondAscii) {
  RegHive hive;
  // Create makes the missing parent keys too and returns the deepest one, which gets the value.
  hive.Create("\xc3\xa9t\xc3\xa9\\\xd0\xb4\xd0\xb0\\\xce\xb1")->SetValue({"N", XPLAT_REG_NONE, {}});
  EXPECT_NE(hive.Find("\xc3\x89T\xc3\x89\\\xd0\x94\xd0\x90\\\xce\x91"), nullptr);  // ÉTÉ\ДА\Α
  EXPECT_NE(hive.Find("\xc3\xa9t\xc3\xa9\\\xd0\xb4\xd0\xb0\\\xce\xb1")->Value("n"), nullptr);
  // Folding joins upper and lower case only; letters without their accents are a different name.
  EXPECT_EQ(hive.Find("ete"), nullptr);
  // Empty components, whether trailing or leading, find nothing rather than being ignored; only
  // the entirely empty path stands for the root.
  EXPECT_EQ(hive.Find("\xc3\xa9t\xc3\xa9\\\\"), nullptr);
  EXPECT_EQ(hive.Find("\\\xc3\xa9t\xc3\xa9"), nullptr);
  EXPECT_EQ(hive.Find(""), &hive.root());
  // Deleting through the other spelling removes the whole subtree, so the second attempt finds
  // nothing and returns false.
  EXPECT_TRUE(hive.Delete("\xc3\x89T\xc3\x89"));
  EXPECT_FALSE(hive.Delete("\xc3\x89T\xc3\x89"));
  EXPECT_TRUE(hive.root().Subkeys().empty());
}

}  // namespace
