// Handlers of the service utility methods. Each stores the outcome in the
// DispatchState's lastError and returns it.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/http/param_list.h"

// Folder of the data home that holds the logs Xii_SetLog names.
inline constexpr char SVR_LOG_FOLDER[] = "log";

// Opens the log <data home>/log/<name>, replacing the current one. Fields:
// filePath (URL-safe Base64 of a UTF-8 path, of which only the last component,
// after the last "/" or "\", counts: cut at a character to 255 bytes and to
// what the log's path length allows) and fileSize (the size limit in MiB, read
// as atoi reads, saturating; 0 or less: 100 MiB). The log folder is made 0700.
// -1001 for a missing field, -1011 for a bad filePath, -1008 when the name has
// no form in the system code page, -3009 for a name that is empty, "." or "..",
// a log folder that is a symbolic link or not a folder, or a log the engine
// refuses; the current log stays then.
int32_t Xii_SetLog(ParamList* fields);

// The installed CSPs, each name followed by "$", as URL-safe Base64 into
// cspList. A failing enumeration is logged and answered as an empty list.
int32_t Xii_ListCSP(ParamList* fields);

// The validity of the service's own TLS certificate in local time
// ("%d-%d-%d %d:%d:%d") into serverValidFrom and serverValidTo. -1054 when the
// identity does not load, -3013 when its validity cannot be read.
int32_t Xii_GetServerValidDate(ParamList* fields);

// The file dialog of the current UI; the chosen path (UTF-8, every "\"
// written as "/") into filePath, and remembered as picked by the user. -1056
// for cancel; -1008, filePath unchanged, for a path that is not UTF-8, holds a
// double quote or a control byte (the reply carries it unescaped) or does not
// fit filePath.
int32_t Xii_GetFilePath(ParamList* fields);

// The largest log size limit a page may set: 100 MiB.
inline constexpr int32_t kLogLimitMaxKiB = 100 * 1024;

// The log size limit in KiB of a fileSize text: the leading decimal number as
// atoi reads it (blanks, a sign, digits), saturating instead of overflowing,
// times 1024, at most kLogLimitMaxKiB (a page cannot fill the disk), at
// least INT32_MIN.
int32_t LogSizeLimitKiB(const char* fileSize);
