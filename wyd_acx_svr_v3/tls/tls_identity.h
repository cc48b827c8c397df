// The installation's own HTTPS identity in the data home's tls/ folder: a
// local CA, name-constrained to localhost and 127.0.0.1, whose key signs once
// and is never written, and the server certificate it issued, kept as a
// PKCS#12 key store with a random password, and chain.txt with the CA.
#pragma once

#include <cstdint>
#include <string>

// An identity with fewer days left than this is renewed by TlsSetup.
inline constexpr int32_t TLS_RENEW_DAYS = 30;

// Days the stored identity remains valid (0 on its last day), or -1 when
// there is none or it does not load or is outside its validity.
int32_t TlsIdentityDaysLeft();

// Keeps a valid identity with at least TLS_RENEW_DAYS left unless force;
// otherwise makes a new CA and server certificate, writes the key store, its
// password and chain.txt atomically (mode 0600, tls/ 0700), and takes the old
// CA out of every browser store. Then installs the trust of the current CA
// (tls_trust.h). Returns 0, or -1 with the reason in *error; *report gets one
// line per step done, for the command to print.
int32_t TlsSetup(bool force, std::string* report, std::string* error);

// Gives the CA of chain.txt trust in the user's NSS database and every
// Firefox profile (tls_trust.h). Returns 0 when both hold it (having no
// Firefox profile is fine), else -1 with the reason in *error; *report gets a
// line per store.
int32_t TlsTrust(std::string* report, std::string* error);

// Takes the CA of chain.txt out of every browser store (and the system store
// when root; otherwise *report gets the commands to run as root), then
// deletes the key store, its password and chain.txt. Returns 0, or -1 with
// the reason in *error; the files stay while a store still holds the CA.
int32_t TlsRemove(std::string* report, std::string* error);

// Lines describing the stored identity: its validity, days left and the CA
// thumbprint, or that there is none usable.
std::string TlsIdentityStatus();
