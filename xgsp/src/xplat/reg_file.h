// Reader of registry files in the Windows export format.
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
