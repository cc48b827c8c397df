// The user's consent before a page uses what no other dialog guards: a key
// that needs no PIN, or a file the user did not pick. The user confirms once
// per origin and thing; the yes lasts until the service stops. Origins listed
// one a line in the machine-wide "allowed-origins" file (in the sysconf
// folder) or in the data home's are never asked.
#pragma once

#include <string>
#include <vector>

// True when origin (exact text, not empty) is a line of the machine-wide
// allowed-origins file or of the user's. Blank lines and lines starting with
// '#' are skipped; blanks around a line are ignored. The files are read again
// when they change.
bool wyd_acx_originAllowed(const std::string& origin);

// The allowed-origins files in the order they are read: the machine-wide
// one, then the user's (left out when there is no home folder).
std::vector<std::string> wyd_acx_originFiles();

// The origins the allowed-origins file at path lists, sorted; empty when it
// lists none or cannot be read.
std::vector<std::string> wyd_acx_listedOrigins(const std::string& path);

// Whether the current request's origin may sign with the certificate whose
// subject DN is subject: allowed, said yes to before, or asked now through the
// UI's Confirm ("<origin> asks to sign with <subject>"). A yes is remembered.
bool wyd_acx_consentToSign(const std::string& subject);

// The same for reading the file at path ("<origin> asks to read <path>").
bool wyd_acx_consentToRead(const std::string& path);

// Forgets every remembered yes (the service stops).
void wyd_acx_forgetConsents();
