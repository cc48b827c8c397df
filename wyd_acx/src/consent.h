// The user's consent before a page uses what no other dialog guards: a key
// that needs no PIN, or a file the user did not pick. The user confirms once
// per origin and thing; the yes lasts until the service stops. Origins listed
// one a line in the machine-wide "allowed-origins" file (in the sysconf
// folder) or in the data home's are never asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A line of the allowed-origins file and the origin it stands for
// (xcore_urlOrigin of the line: "HTTPS://A.Example:443/x" stands for
// "https://a.example"); empty when the line is no URL and matches nothing.
struct WydOriginLine {
  std::string line;
  std::string origin;
};

// The allowed-origins files in the order they are read: the machine-wide
// one, then the user's in the data home (left out when there is no home
// folder).
std::vector<std::string> wyd_acx_originFiles();

// The lines of the allowed-origins file at path, blanks around them trimmed,
// blank lines and lines starting with '#' left out; none when the file cannot
// be read.
std::optional<std::vector<WydOriginLine>> wyd_acx_allowedOriginLines(const std::string& path);

// True when origin (exact text, not empty) is the origin of a line of one of
// the allowed-origins files (wyd_acx_originFiles). A file is read again
// whenever it changed.
bool wyd_acx_originAllowed(const std::string& origin);

// Whether the current request's origin may sign with the certificate der
// (size bytes of DER) whose subject DN is subject: allowed, said yes to
// before, or asked now through the UI's Confirm ("<origin> asks to sign with
// <subject>"). A yes is remembered for that certificate (its SHA-256
// fingerprint), not for others of the same name. False without a certificate.
bool wyd_acx_consentToSign(const std::string& subject, const uint8_t* der, int32_t size);

// The same for reading the file whose identity is (device, inode), shown as
// path ("<origin> asks to read <path>", a path over 120 characters elided in
// the middle). A yes holds for that very file: a
// path swapped for another file asks again.
bool wyd_acx_consentToRead(const std::string& path, uint64_t device, uint64_t inode);

// The user picked the file (device, inode) for the current request's origin:
// that origin reads it without being asked. Nothing is remembered for a
// request without an origin.
void wyd_acx_grantRead(uint64_t device, uint64_t inode);

// Forgets every remembered yes (the service stops).
void wyd_acx_forgetConsents();
