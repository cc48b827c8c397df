// Reader and writer of registry files in the Windows export format.
//
// A file starts with the line "Windows Registry Editor Version 5.00" (or
// "REGEDIT4") and is UTF-8, with or without a byte-order mark, or UTF-16LE with
// its byte-order mark. It holds, line by line:
//   [HKEY_LOCAL_MACHINE\A\B]      the key the following values go to (created)
//   [-HKEY_LOCAL_MACHINE\A\B]     deletes the key and everything below it
//   "Name"="text"  @="text"       a string value (\\ and \" escaped); @ is the default
//   "Name"=dword:0000001f         a 32-bit number, 1 to 8 hex digits
//   "Name"=hex:01,02,..  hex(N):  bytes of type binary or N; a line may end in a
//                                 backslash and go on in the next line
//   "Name"=-                      deletes the value
//   ; comment
// Only HKEY_LOCAL_MACHINE is read; sections of other hives are reported and
// their values skipped. A malformed line is reported with the file name and
// line number and skipped; the rest of the file still loads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xplat/reg_hive.h"

// Receives the operations of one file in file order. Paths are below
// HKEY_LOCAL_MACHINE ("" is the root itself), already checked: no empty
// component, at most XPLAT_REG_MAX_DEPTH deep.
class RegFileSink {
 public:
  virtual ~RegFileSink() = default;
  virtual void OnKey(std::string_view path) = 0;
  virtual void OnDeleteKey(std::string_view path) = 0;
  // A value or a value deletion for the key of the last OnKey.
  virtual void OnValue(RegValue value) = 0;
  virtual void OnDeleteValue(std::string_view name) = 0;
};

// Reads one file's bytes. Returns the number of malformed lines, or -1 when the
// bytes are not a registry file (no header line, or another encoding); that is
// reported and nothing is delivered.
int32_t xplat_reg_readFile(std::string_view bytes, const char* fileName, RegFileSink& sink);

// Reads one file into hive: keys are created, deleted and filled in file order.
int32_t xplat_reg_applyFile(std::string_view bytes, const char* fileName, RegHive& hive);

// The text of a string value: the UTF-16 units of its data (machine byte
// order) up to the first zero unit or the end of the data, whichever comes
// first (an odd last byte is left out), as UTF-8 in *utf8. false, with *utf8
// empty, when those units are not valid UTF-16.
bool xplat_reg_valueText(const RegValue& value, std::string* utf8);

// A REG_SZ value of that name holding the UTF-8 text, stored as the reader
// stores "name"="text": UTF-16 with its terminator.
RegValue xplat_reg_textValue(std::string_view name, std::string_view utf8);

// Writes a registry file that the reader reads back to the operations the
// writer received, in the same order. It starts with the header line, a blank
// line and, when given, the comment as a "; " line; each key is written after
// a blank line; lines end with CR LF. A REG_SZ value that is one text with its
// terminator is written as "name"="text", a four-byte REG_DWORD as dword:,
// everything else as hex: or hex(N): bytes, 16 to a line, so every value comes
// back with its exact type and bytes.
class RegFileWriter : public RegFileSink {
 public:
  explicit RegFileWriter(std::string_view comment = {});

  void OnKey(std::string_view path) override;
  void OnDeleteKey(std::string_view path) override;
  void OnValue(RegValue value) override;
  void OnDeleteValue(std::string_view name) override;

  // The file's text so far.
  const std::string& text() const { return text_; }
  // false once a key path or name could not be written: one that is not
  // valid UTF-8 or holds a line break or a zero character, or the deletion of
  // the root key. Such an operation is left out of text().
  bool complete() const { return complete_; }

  // Replaces the file at path with text() at once (xcore_file_save), with the
  // given permission bits, and drops the kept stat results
  // (xplat_watchedStat_forgetAll). 0; -10002 (reported) when the writer is not
  // complete, leaving the file as it was; or the code of xcore_file_save.
  int32_t Save(const char* path, int mode) const;

 private:
  bool Writable(std::string_view text);
  void PutName(std::string_view name);

  std::string text_;
  bool complete_ = true;
};
