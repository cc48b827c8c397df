// Field rules shared by the method handlers: required fields, digest names and
// indexes, the key algorithm filter, the PKCS#7 form, paths, and the gate
// every file a page names passes before it is read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "wyd_acx_svr_v3/http/param_list.h"
#include "xcore/memory.h"  // TextOwner

// The value of the field name, or null when it is missing or empty. The text
// stays owned by fields; handlers may map it in place (UrlSafeToBase64).
char* FilledField(const ParamList* fields, const char* name);

// True when every value is present and not empty. A handler that gets false
// sets lastError to -1001 and calls nothing else.
bool AllGiven(std::initializer_list<const char*> values);

// The end of a handler: sets lastError to result, logs endLine (a printf
// format that may take result once) and returns result.
int32_t FinishMethod(int32_t result, const char* endLine);

// The outcome of an engine call for a handler: a negative result is logged
// with failure (a printf format taking the code once or twice) and returned;
// anything else gives 0.
int32_t CheckCall(int32_t result, const char* failure);

// atoi's reading of text: leading white space, an optional sign, then decimal
// digits up to the first other character; 0 when no digit follows. Values
// beyond the 32-bit range saturate to INT32_MIN or INT32_MAX.
int32_t ReadDecimal(const char* text);

// The digest name of a digest index read with ReadDecimal: 0 "SHA1",
// 1 "SHA256", 2 "MD5", 3 "SHA384", 4 "SHA512", 5 "SM3"; null for any other.
const char* DigestNameOfIndex(const char* algType);

// The digest id of a digest index (DigestNameOfIndex), or -2035.
int32_t DigestIdOfIndex(const char* algType);
// The digest id of the digest name algType when it names one, else the
// DispatchState's signHashAlg.
int32_t DigestIdOfName(const char* algType);

// True when algType is "ALL" in any letter case: no key algorithm filter.
bool IsAnyAlgorithm(const char* algType);

// The PKCS#7 signing mode (1 attached, 2 detached) of isDetached: for data,
// detached only for "1"; for files, detached whenever its decimal value is
// not 0.
int32_t P7DataSignMode(const char* isDetached);
int32_t P7FileSignMode(const char* isDetached);

// Decodes a field's value, URL-safe Base64, into a text; the value stays
// unchanged. Null when it is not URL-safe Base64 (lastError -1011).
TextOwner DecodeField(const char* value);

// Decodes a filePath field (URL-safe Base64 of UTF-8) and converts it to the
// system code page into *out. 0; -1011 when it is not URL-safe Base64;
// -1008 when it cannot be converted.
int32_t DecodePathField(const char* value, TextOwner* out);

// The file at path (system code page) was picked in the file dialog: the
// request's origin may read that file (by device and inode, as it is now)
// without being asked. A path that names no regular file is passed over.
void RememberPickedFile(const std::string& path);

// A file named by a page, opened for reading once it passed the gate:
// a regular file (never a folder, FIFO or device, opened without blocking)
// whose real path, before and after the open, lies outside the data home and
// the secret stores (SecretPlaces), picked by the request's origin
// or read with the user's consent for it (by the file's identity).
class PageFile {
 public:
  PageFile() = default;
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  // path is in the system code page. 0, or -1013 when the file may not or
  // cannot be read; a refusal by the user is logged.
  int32_t Open(const char* path);
  // A path naming the very file opened (valid while this object lives), for
  // the loaders that take a path.
  const char* path() const { return openPath_.c_str(); }

 private:
  int fd_ = -1;
  std::string openPath_;
};

// Decodes a filePath field with DecodePathField into *path and opens the file
// with PageFile::Open. 0, -1011, -1008 or -1013.
int32_t OpenFileField(const char* value, TextOwner* path, PageFile* file);
