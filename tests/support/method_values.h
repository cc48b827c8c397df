// Values that request fields carry and replies answer, made or read the way a
// page does: URL-safe Base64, digests, certificate serials as hex text.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_certs.h"

namespace wydtest {

// URL-safe Base64 of bytes or text: "-", "_" and "~" for "+", "/" and "=".
std::string UrlSafe(const std::vector<uint8_t>& bytes);
std::string UrlSafe(const std::string& text);
// The bytes of URL-safe Base64 text; "" when it does not decode.
std::string FromUrlSafe(const std::string& text);

// The service's whole answer to method=Xii_GetVersion and to a CORS preflight.
inline const std::string kVersionReply =
    "HTTP/1.1 200 OK\r\nContent-Type:text/html;charset=UTF-8\r\nCache-Control:no-cache, "
    "must-revalidate\r\nConnection:close\r\nAccess-Control-Allow-Origin:*\r\nContent-Length:30\r\n"
    "\r\n{\"version\":\"3.0.23\",\"err\":\"0\"}";
inline const std::string kPreflightReply =
    "HTTP/1.1 200 OK\r\nContent-Type:text/html;charset=UTF-8\r\nCache-Control:no-cache, "
    "must-revalidate\r\nConnection:close\r\nAccess-Control-Allow-Origin:*\r\n"
    "Access-Control-Allow-Private-Network:true\r\nAccess-Control-Max-Age:86400\r\n"
    "Content-Length:11\r\n\r\n{\"err\":\"0\"}";

// The md digest of data, as bytes in a string.
std::string Digest(const EVP_MD* md, const std::string& data);

// The serial number of cert as upper-case hex of its value (no leading zero
// byte), as a page names a certificate by SN.
std::string SerialHex(const TestCert& cert);

}  // namespace wydtest
