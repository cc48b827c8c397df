// HKEY_LOCAL_MACHINE, read from registry files.
//
// The machine hive is every *.reg file of <machine-wide folder>/registry.d,
// then of <data home>/registry.d (see xplat/datahome.h), each folder in
// file-name order, applied one after the other: a later file adds keys and
// values, replaces values and deletes what earlier files made. A change of
// any file (its size, modification time, inode or change time) or of the set of files is seen at
// the next call, so a registration takes effect at once; unchanged files are
// not parsed again once they are a second old (before that, a rewrite within
// one tick of the file clock would leave the same times). There is one view:
// the 32-bit and 64-bit views of Windows are the same hive here.
//
// Installers drop a file into the machine-wide folder; the user's own
// registrations go to the data home's folder. For example, a CSP:
//   Windows Registry Editor Version 5.00
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\My CSP]
//   "Type"=dword:00000001
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xcore/list.h"
#include "xplat/reg_hive.h"

inline constexpr int32_t XCORE_ERR_REG_OPEN = -110021;   // the key cannot be opened
inline constexpr int32_t XCORE_ERR_REG_VALUE = -110027;  // the value cannot be read

// The registry folders in the order they are applied.
std::vector<std::string> xplat_reg_folders();

// The machine hive of the registry folders, parsed again only when they
// changed or a file of theirs is less than a second old. Inside a WatchedStatBatch the folders are
// looked at once, until this process drops what the batch keeps (xplat_watchedStat_forgetAll).
// Unreadable files and malformed lines are reported and skipped, once per
// change; a missing folder is no error. Never null.
std::shared_ptr<const RegHive> xplat_reg_loadMachine();

// Reads the string value valueName ("" for the default value) of the key
// keyPath ("" for HKEY_LOCAL_MACHINE itself); both are ANSI texts. The data is
// taken as UTF-16 text up to its first zero, whatever the value's type, and
// converted to ANSI. With out (256 bytes) present: copies the text with its
// terminator and returns its length; -10003 when it has 256 bytes or more.
// With out null: returns the length plus one. -10002 for a missing name or
// path, XCORE_ERR_REG_OPEN (not reported) when the key does not exist, XCORE_ERR_REG_VALUE
// (reported as a failed "RegQueryValueEx") when the value does not, or the conversion's code when
// the text is empty or cannot be converted.
int32_t xcore_wreg_getValue(const char* valueName, const char* keyPath, char* out);

// Appends the names of the subkeys of keyPath ("" for HKEY_LOCAL_MACHINE), as
// ANSI texts allocated with xcore_malloc, to *list in enumeration order,
// creating the list (release function xcore_free) when the first name comes.
// Enumeration stops at the first name of 256 or more UTF-16 units. Returns the
// number of names appended; -10002 for a missing argument, XCORE_ERR_REG_OPEN when the
// key does not exist. A name with no ANSI form is reported and left out.
int32_t xcore_wreg_getKeys(const char* keyPath, PtrList** list);
