// Result codes of the CryptoAPI back-end.
//
// Every xwcyt function checks its arguments first: a missing (or empty, or
// out-of-range) argument is reported as "<function> arg <name> is NULL" (or
// "... is NULL or length 0", "... is <= 0", "... is < 0") and answered with
// -10002, or with 0 or null where the function's contract gives that for a
// missing argument, before anything else is done.
#pragma once

#include <cstdint>

inline constexpr int32_t XWCYT_ERR_CREATEHASH = -260003;
inline constexpr int32_t XWCYT_ERR_HASHDATA = -260004;
inline constexpr int32_t XWCYT_ERR_GETHASHPARAM = -260005;
inline constexpr int32_t XWCYT_ERR_SETHASHPARAM = -260006;
inline constexpr int32_t XWCYT_ERR_HASHLEN = -260007;
inline constexpr int32_t XWCYT_ERR_ACQUIRECONTEXT = -260016;
inline constexpr int32_t XWCYT_ERR_ENUMCONTAINERS = -260017;
inline constexpr int32_t XWCYT_ERR_NOUSERKEY = -260018;
inline constexpr int32_t XWCYT_ERR_NOCERTINFO = -260021;
inline constexpr int32_t XWCYT_ERR_NAMEINFO = -260022;
inline constexpr int32_t XWCYT_ERR_FILETIME = -260023;
inline constexpr int32_t XWCYT_ERR_KEYALG = -260026;
inline constexpr int32_t XWCYT_ERR_NOPROPID = -260027;
inline constexpr int32_t XWCYT_ERR_SETPROP = -260028;
inline constexpr int32_t XWCYT_ERR_GETPROP = -260029;
inline constexpr int32_t XWCYT_ERR_EMPTYNAME = -260031;
inline constexpr int32_t XWCYT_ERR_NOTYETVALID = -260034;
inline constexpr int32_t XWCYT_ERR_EXPIRED = -260035;
inline constexpr int32_t XWCYT_ERR_DIGESTCSP = -260042;
inline constexpr int32_t XWCYT_ERR_PRIVATEKEY = -260043;
inline constexpr int32_t XWCYT_ERR_PROVNAME = -260045;
inline constexpr int32_t XWCYT_ERR_NOTBOUND = -260101;
inline constexpr int32_t XWCYT_ERR_SIGNHASH = -260102;
