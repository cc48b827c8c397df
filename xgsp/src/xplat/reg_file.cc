/*
 * Reads and writes registry files in the text format of the Windows registry editor. The reader
 * splits the bytes into numbered UTF-8 lines, checks the header and walks the lines once, handing
 * each key, value or deletion to a RegFileSink as soon as it is parsed; HiveSink applies them to a
 * RegHive. A bad line is skipped and the reading goes on, so one broken entry does not cost the
 * rest of the file. RegFileWriter goes the other way: it takes the same kinds of calls, builds the
 * text in memory, and Save refuses to write it when something had to be left out. Value data
 * travels as raw bytes with a type, texts as UTF-16 with a closing zero.
 */
#include "xplat/reg_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xcore/codes.h"
#include "xcore/file.h"
#include "xcore/log.h"
#include "xcore/text.h"
#include "xplat/watched_stat.h"

namespace {

constexpr int kMaxReports = 20;  // per file; a broken 10 MB file must not flood the log
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kOtherHives[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_USERS",
                                            "HKEY_CURRENT_CONFIG"};

struct Line {
  int number;
  std::string text;  // UTF-8 without the line break
  bool valid;        // false: an invalid sequence or a zero character in the line
};

// The caller must pass a real character: surrogates and values above U+10FFFF are not checked
// here. Example: U+20AC takes the third branch and gives E2 82 AC.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one character of valid UTF-8 at text[*i]; false for anything else
// (overlong forms, surrogates, beyond U+10FFFF, cut sequences, zero).
bool NextUtf8(std::string_view text, size_t* i, char32_t* c) {
  // *i must be inside text. On false neither *i nor *c has changed, so a loop has to stop there or
  // it would not end.
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = at(*i);
  // The first byte tells the length; 0 stands for a byte that cannot start a character, such as 80
  // to BF.
  size_t n = b < 0x80             ? 1
             : (b & 0xE0) == 0xC0 ? 2
             : (b & 0xF0) == 0xE0 ? 3
             : (b & 0xF8) == 0xF0 ? 4
                                  : 0;
  if (n == 0 || *i + n > text.size()) return false;
  // The mask keeps the data bits of the first byte: 1F for two bytes, 0F for three, 07 for four.
  char32_t value = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((at(*i + k) & 0xC0) != 0x80) return false;
    value = (value << 6) | (at(*i + k) & 0x3F);
  }
  // The smallest value each length may carry. C0 80 decodes to 0, below 0x80, and is refused as
  // overlong; the 1 for single bytes refuses the zero character.
  static constexpr char32_t kMin[5] = {0, 1, 0x80, 0x800, 0x10000};
  if (value < kMin[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *i += n;
  *c = value;
  return true;
}

bool ValidUtf8(std::string_view text) {
  char32_t c = 0;
  for (size_t i = 0; i < text.size();) {
    if (!NextUtf8(text, &i, &c)) return false;
  }
  return true;
}

// The number comes from the count of lines so far, so broken and empty lines must be pushed too,
// or later reports would name the wrong line.
void Push(std::vector<Line>& lines, std::string text, bool valid) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  int number = static_cast<int>(lines.size()) + 1;
  lines.push_back({number, std::move(text), valid});
}

std::vector<Line> SplitUtf8(std::string_view bytes) {
  std::vector<Line> lines;
  for (;;) {
    size_t cut = bytes.find('\n');
    std::string_view text = bytes.substr(0, cut);
    Push(lines, std::string(text), ValidUtf8(text));
    // The rest after the last line break is pushed as well, even when empty, so the result has at
    // least one line for any input.
    if (cut == std::string_view::npos) return lines;
    bytes.remove_prefix(cut + 1);
  }
}

std::vector<Line> SplitUtf16le(std::string_view bytes) {
  std::vector<Line> lines;
  std::string text;
  bool valid = true;
  size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) {
    // Put together byte by byte, so the result does not depend on the machine's byte order or on
    // alignment.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
  };
  for (size_t k = 0; k < units; ++k) {
    char16_t u = unit(k);
    if (u == u'\n') {
      Push(lines, std::move(text), valid);
      text.clear();
      valid = true;
    } else if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
               unit(k + 1) <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
      // second unit is then skipped.
      PutUtf8(text, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u == 0 || (u >= 0xD800 && u <= 0xDFFF)) {
      // The character is dropped but the line is marked, so only this line is lost; the next line
      // break sets valid back to true.
      valid = false;
    } else {
      PutUtf8(text, u);
    }
  }
  if (bytes.size() % 2 != 0) valid = false;  // cut inside the last character
  Push(lines, std::move(text), valid);
  return lines;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Nothing but blanks and perhaps a comment.
bool IsEnd(std::string_view s) {
  s = TrimLeft(s);
  return s.empty() || s.front() == ';';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to maxDigits hex digits, all of s.
bool ParseHex(std::string_view s, size_t maxDigits, uint32_t* value) {
  // Callers allow at most 8 digits, which just fill the 32 bits. On false *value may hold part of
  // the number.
  if (s.empty() || s.size() > maxDigits) return false;
  *value = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    *value = (*value << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

// A quoted text at the start of *in, with \\ and \" escapes; consumes it.
bool ParseQuoted(std::string_view* in, std::string* out) {
  if (in->empty() || in->front() != '"') return false;
  out->clear();
  for (size_t i = 1; i < in->size(); ++i) {
    char c = (*in)[i];
    if (c == '"') {
      // Leaves *in just behind the closing quote, where callers look for '=' or the end of the
      // line. On false *in is unchanged, but *out may hold a part.
      in->remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // No other escapes exist in this format: a path written with single backslashes, as in
      // "C:\dir", makes the line malformed.
      if (i + 1 >= in->size() || ((*in)[i + 1] != '\\' && (*in)[i + 1] != '"')) return false;
      c = (*in)[++i];
    }
    out->push_back(c);
  }
  return false;  // no closing quote
}

// Builds the data of a text value, closing zero included: "ab" gives three units, 6 bytes. The
// text ends at the first character that NextUtf8 refuses.
std::vector<uint8_t> Utf16Data(std::string_view utf8) {
  std::u16string units;
  char32_t c = 0;
  for (size_t i = 0; i < utf8.size() && NextUtf8(utf8, &i, &c);) {
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  units.push_back(u'\0');
  std::vector<uint8_t> data(units.size() * sizeof(char16_t));
  std::memcpy(data.data(), units.data(), data.size());
  return data;
}

// Parses one file; state_ and the counts are not reset, so each Run needs its own Reader. The file
// name is kept as a pointer and the sink as a reference, and both must outlive it.
class Reader {
 public:
  Reader(const char* fileName, RegFileSink& sink)
      : file_(fileName != nullptr ? fileName : "?"), sink_(sink) {}

  // Returns the number of malformed lines, or -1 when the encoding or header is not accepted; in
  // that case the sink has not been called.
  int32_t Run(std::string_view bytes) {
    std::vector<Line> lines;
    if (bytes.starts_with("\xFF\xFE")) {
      lines = SplitUtf16le(bytes.substr(2));
    } else if (bytes.starts_with("\xFE\xFF")) {
      XCORE_REPORT("registry file %s: UTF-16BE is not read, only UTF-8 and UTF-16LE", file_);
      return -1;
    } else {
      if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
      lines = SplitUtf8(bytes);
    }
    // The header is matched exactly, letter case included, apart from blanks at its end. Taking
    // lines[0] needs no check, as both split functions return at least one line.
    std::string_view header = TrimRight(lines[0].text);
    if (!lines[0].valid || (header != kHeader5 && header != kHeader4)) {
      XCORE_REPORT("registry file %s: no \"%s\" header line, not read", file_, kHeader5.data());
      return -1;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
      const Line& line = lines[i];
      std::string_view text = TrimLeft(line.text);
      // Comes before the tests on the text, so a comment line with broken encoding is counted too.
      if (!line.valid) {
        Malformed(line, "invalid character encoding");
      } else if (text.empty() || text.front() == ';') {
        continue;
      } else if (text.front() == '[') {
        Section(line, TrimRight(text));
      } else if (text.front() == '"' || text.front() == '@') {
        // Gets the loop's own index, as hex data may use up the following lines as well.
        ValueLine(lines, &i, text);
      } else {
        Malformed(line, "neither a key, a value nor a comment");
      }
    }
    if (reports_ > kMaxReports) {
      // reports_ keeps counting beyond the limit: with 25 skipped lines, 20 are reported singly
      // and this line says 5 more.
      XCORE_REPORT("registry file %s: %d more lines skipped without a report", file_,
                   reports_ - kMaxReports);
    }
    return malformed_;
  }

 private:
  // Decides what becomes of a value line: kInKey passes it on, kSkipping drops it quietly, and
  // kNoKey, before the first key or after a deleted one, makes it malformed.
  enum class State { kNoKey, kInKey, kSkipping };

  void Report(const Line& line, const char* why) {
    if (++reports_ <= kMaxReports) {
      XCORE_REPORT("registry file %s line %d: %s, skipped", file_, line.number, why);
    }
  }

  void Malformed(const Line& line, const char* why) {
    ++malformed_;
    Report(line, why);
  }

  // Example: [-HKEY_LOCAL_MACHINE\A\B] loses the brackets and the minus, then splits at the first
  // backslash into the hive and the path A\B, which goes to OnDeleteKey.
  void Section(const Line& line, std::string_view text) {
    state_ = State::kSkipping;  // values under a section that is not read are dropped quietly
    if (text.size() < 2 || text.back() != ']') return Malformed(line, "unbalanced brackets");
    std::string_view inner = text.substr(1, text.size() - 2);
    bool remove = !inner.empty() && inner.front() == '-';
    if (remove) inner.remove_prefix(1);
    size_t cut = inner.find('\\');
    std::string_view hive = inner.substr(0, cut);
    std::string_view path = cut == std::string_view::npos ? "" : inner.substr(cut + 1);
    if (!xcore_equalsNoCase(hive, kMachine)) {
      for (auto other : kOtherHives) {
        // A line for another known hive is well formed, so it is reported but not counted as
        // malformed; a file holding nothing else still returns 0.
        if (xcore_equalsNoCase(hive, other)) return Report(line, "key outside HKEY_LOCAL_MACHINE");
      }
      return Malformed(line, "unknown root key");
    }
    // Without a backslash the path is empty and means the root key itself. With one, something has
    // to follow, so a lone backslash after the hive is refused.
    if (cut != std::string_view::npos && !CheckPath(path)) {
      return Malformed(line, "empty key name or key too deep");
    }
    if (remove) {
      if (path.empty()) return Malformed(line, "the root key cannot be deleted");
      sink_.OnDeleteKey(path);
      state_ = State::kNoKey;
      return;
    }
    sink_.OnKey(path);
    state_ = State::kInKey;
  }

  // Depth is the number of names: A\B has 2. Empty names are refused wherever they stand, as in
  // \A, A\\B or A\.
  static bool CheckPath(std::string_view path) {
    size_t depth = 1;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] != '\\') continue;
      if (i == 0 || path[i - 1] == '\\' || ++depth > XPLAT_REG_MAX_DEPTH) return false;
    }
    return !path.empty() && path.back() != '\\';
  }

  void ValueLine(const std::vector<Line>& lines, size_t* index, std::string_view text) {
    const Line& line = lines[*index];
    RegValue value;
    if (text.front() == '@') {
      text.remove_prefix(1);
    } else if (!ParseQuoted(&text, &value.name)) {
      return Malformed(line, "unbalanced quotes or bad escape in a value name");
    }
    text = TrimLeft(text);
    if (text.empty() || text.front() != '=') return Malformed(line, "no '=' after the value name");
    text = TrimLeft(text.substr(1));

    std::string joined;  // hex: data continued over several lines
    if (xcore_startsWithNoCase(text, "hex")) {
      joined = std::string(text);
      for (;;) {
        while (!joined.empty() && IsBlank(joined.back())) joined.pop_back();
        if (joined.empty() || joined.back() != '\\') break;
        joined.pop_back();
        // The broken line is not consumed, so Run comes to it next and reports it under its own
        // number.
        if (*index + 1 >= lines.size() || !lines[*index + 1].valid) {
          return Malformed(line, "hex data continued past the end or into a broken line");
        }
        joined += TrimLeft(lines[++*index].text);
      }
      // text now points into joined, which is why joined is declared outside this block and must
      // not change from here on.
      text = joined;
    }
    // Comes after the continuation lines are consumed; otherwise, under a skipped section, each of
    // them would be taken for a line of its own and counted as malformed.
    if (state_ == State::kSkipping) return;
    if (state_ == State::kNoKey) return Malformed(line, "value outside a key");

    // A minus in place of the data deletes the value, as in "name"=-; just blanks or a comment may
    // follow.
    if (!text.empty() && text.front() == '-') {
      if (!IsEnd(text.substr(1))) return Malformed(line, "text after a value deletion");
      return sink_.OnDeleteValue(value.name);
    }
    if (!text.empty() && text.front() == '"') {
      std::string content;
      if (!ParseQuoted(&text, &content) || !IsEnd(text)) {
        return Malformed(line, "unbalanced quotes or bad escape in a text value");
      }
      value.type = XPLAT_REG_SZ;
      value.data = Utf16Data(content);
      return sink_.OnValue(std::move(value));
    }
    // The comment is cut off only here, after quoted texts are dealt with, because a ';' inside
    // quotes belongs to the text.
    std::string_view data = text.substr(0, text.find(';'));
    data = TrimRight(data);
    uint32_t number = 0;
    if (xcore_startsWithNoCase(data, "dword:")) {
      if (!ParseHex(data.substr(6), 8, &number)) return Malformed(line, "bad dword value");
      value.type = XPLAT_REG_DWORD;
      // Lowest byte first whatever the machine: dword:0000001a gives 1a 00 00 00.
      value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                    static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
      return sink_.OnValue(std::move(value));
    }
    if (!ParseHexValue(data, &value)) return Malformed(line, "bad hex value");
    sink_.OnValue(std::move(value));
  }

  // hex:01,ab,... or hex(N):...
  static bool ParseHexValue(std::string_view data, RegValue* value) {
    if (!xcore_startsWithNoCase(data, "hex")) return false;
    data.remove_prefix(3);
    value->type = XPLAT_REG_BINARY;
    if (!data.empty() && data.front() == '(') {
      size_t close = data.find(')');
      // The type in brackets is hexadecimal too, so hex(b) means type 11.
      if (close == std::string_view::npos ||
          !ParseHex(data.substr(1, close - 1), 8, &value->type)) {
        return false;
      }
      data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') return false;
    data = TrimLeft(data.substr(1));
    // No bytes at all and one comma at the end are both accepted: "01," leaves nothing after the
    // comma and the loop ends. "01,,02" fails, as the empty part between the commas has no digits.
    while (!data.empty()) {
      size_t comma = data.find(',');
      std::string_view token = TrimRight(TrimLeft(data.substr(0, comma)));
      uint32_t byte = 0;
      if (!ParseHex(token, 2, &byte)) return false;
      value->data.push_back(static_cast<uint8_t>(byte));
      if (comma == std::string_view::npos) break;
      data.remove_prefix(comma + 1);
      data = TrimLeft(data);
    }
    return true;
  }

  const char* file_;
  RegFileSink& sink_;
  State state_ = State::kNoKey;
  int32_t malformed_ = 0;
  int reports_ = 0;
};

// Applies what the Reader finds to a hive. key_ is the key that value lines belong to; it is
// borrowed from the hive, and null while no key is open.
class HiveSink : public RegFileSink {
 public:
  explicit HiveSink(RegHive& hive) : hive_(hive) {}
  void OnKey(std::string_view path) override { key_ = hive_.Create(path); }
  void OnDeleteKey(std::string_view path) override {
    hive_.Delete(path);
    // The deleted branch may contain the key that key_ points to, so the pointer must not be used
    // any more.
    key_ = nullptr;
  }
  void OnValue(RegValue value) override {
    if (key_ != nullptr) key_->SetValue(std::move(value));
  }
  void OnDeleteValue(std::string_view name) override {
    if (key_ != nullptr) key_->DeleteValue(name);
  }

 private:
  RegHive& hive_;
  RegKey* key_ = nullptr;
};

}  // namespace

int32_t xplat_reg_readFile(std::string_view bytes, const char* fileName, RegFileSink& sink) {
  return Reader(fileName, sink).Run(bytes);
}

// Changes reach the hive while the file is being read and are not undone, so a result above 0
// means that the good lines are in place.
int32_t xplat_reg_applyFile(std::string_view bytes, const char* fileName, RegHive& hive) {
  HiveSink sink(hive);
  return xplat_reg_readFile(bytes, fileName, sink);
}

// Does not look at the value's type. The text ends at the first zero unit or at the end of the
// data, and an odd last byte is ignored. An unpaired surrogate gives false and an empty text.
bool xplat_reg_valueText(const RegValue& value, std::string* utf8) {
  utf8->clear();
  size_t units = value.data.size() / 2;
  auto unit = [&](size_t k) {
    char16_t u = 0;
    std::memcpy(&u, value.data.data() + 2 * k, sizeof u);
    return u;
  };
  for (size_t k = 0; k < units; ++k) {
    char16_t u = unit(k);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
        unit(k + 1) <= 0xDFFF) {
      PutUtf8(*utf8, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      utf8->clear();
      return false;
    } else {
      PutUtf8(*utf8, u);
    }
  }
  return true;
}

RegValue xplat_reg_textValue(std::string_view name, std::string_view utf8) {
  return {std::string(name), XPLAT_REG_SZ, Utf16Data(utf8)};
}

namespace {

// Data bytes on one line before the hex text is continued on the next.
constexpr size_t kHexPerLine = 16;

// The counterpart of ParseQuoted: a backslash and a quote each get a backslash in front, and
// nothing else is escaped.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

RegFileWriter::RegFileWriter(std::string_view comment) {
  text_ = std::string(kHeader5) + "\r\n\r\n";
  if (!comment.empty() && Writable(comment)) text_ += "; " + std::string(comment) + "\r\n";
}

// Also records the failure: one refused text clears complete_, after which Save writes nothing.
// This holds for the constructor's comment too. A line break is refused because the reader would
// take the rest for a new line.
bool RegFileWriter::Writable(std::string_view text) {
  if (ValidUtf8(text) && text.find('\n') == std::string_view::npos) return true;
  complete_ = false;
  return false;
}

void RegFileWriter::OnKey(std::string_view path) {
  if (!Writable(path)) return;
  text_ +=
      "\r\n[" + std::string(kMachine) + (path.empty() ? "" : "\\") + std::string(path) + "]\r\n";
}

void RegFileWriter::OnDeleteKey(std::string_view path) {
  // The reader does not accept a deletion of the root key, so it is not written and the result
  // counts as incomplete.
  if (path.empty()) complete_ = false;
  if (path.empty() || !Writable(path)) return;
  text_ += "\r\n[-" + std::string(kMachine) + "\\" + std::string(path) + "]\r\n";
}

void RegFileWriter::PutName(std::string_view name) {
  // The default value has an empty name and is written as @ without quotes.
  text_ += name.empty() ? std::string("@") : Quoted(name);
  text_ += "=";
}

void RegFileWriter::OnValue(RegValue value) {
  if (!Writable(value.name)) return;
  std::string text;
  // The quoted form is used only when reading it back gives exactly the same bytes. Data without
  // its closing zero, with bytes behind it, or with a line break in the text goes out as hex
  // below, so nothing is lost.
  if (value.type == XPLAT_REG_SZ && xplat_reg_valueText(value, &text) &&
      text.find('\n') == std::string::npos && Utf16Data(text) == value.data) {
    PutName(value.name);
    text_ += Quoted(text) + "\r\n";
    return;
  }
  char head[32];
  if (value.type == XPLAT_REG_DWORD && value.data.size() == 4) {
    // The top byte is made unsigned before the shift, since a value from 0x80 up would not fit a
    // signed int when shifted by 24. A DWORD that is not 4 bytes long takes the hex form.
    std::snprintf(head, sizeof head, "dword:%08x",
                  value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                      static_cast<uint32_t>(value.data[3]) << 24);
    PutName(value.name);
    text_ += std::string(head) + "\r\n";
    return;
  }
  if (value.type == XPLAT_REG_BINARY) {
    std::snprintf(head, sizeof head, "hex:");
  } else {
    std::snprintf(head, sizeof head, "hex(%x):", value.type);
  }
  PutName(value.name);
  text_ += head;
  for (size_t i = 0; i < value.data.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02x", value.data[i]);
    text_ += byte;
    if (i + 1 == value.data.size()) break;
    // After bytes 16, 32 and so on the line ends in a comma and a backslash, and the reader joins
    // the next line without its indent. The last byte gets neither, as the loop has ended by then.
    text_ += (i + 1) % kHexPerLine == 0 ? ",\\\r\n  " : ",";
  }
  text_ += "\r\n";
}

void RegFileWriter::OnDeleteValue(std::string_view name) {
  if (!Writable(name)) return;
  PutName(name);
  text_ += "-\r\n";
}

int32_t RegFileWriter::Save(const char* path, int mode) const {
  if (path == nullptr || *path == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "RegFileWriter::Save", "path");
    return XCORE_ERR_ARG;
  }
  // Checked before the file is touched, so an incomplete text does not replace a good file at
  // path.
  if (!complete_) {
    XCORE_REPORT("registry file %s: a key or name that cannot be written was left out, not saved",
                 path);
    return XCORE_ERR_ARG;
  }
  int32_t rc =
      xcore_file_save(path, reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), mode);
  xplat_watchedStat_forgetAll();  // an open batch of this process sees the new hive
  return rc;
}
