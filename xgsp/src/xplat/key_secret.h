// The secret that encrypts the software store's private keys at rest: one
// random 32-byte value per data home, kept by the desktop's Secret Service or,
// where none answers or the user chose it, in <data home>/key-secret (mode
// 0600). OpenSSL takes it as a passphrase: its 64 lowercase hex digits, so
// `openssl pkcs8 -passin file:<data home>/key-secret` opens a key file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xcore/unique_free.h"

inline constexpr int32_t XPLAT_ERR_KEYSECRET_NONE = -110050;     // no secret yet
inline constexpr int32_t XPLAT_ERR_KEYSECRET_LOCKED = -110051;   // the keyring is locked
inline constexpr int32_t XPLAT_ERR_KEYSECRET_REFUSED = -110052;  // the file is open to others
inline constexpr int32_t XPLAT_ERR_KEYSECRET_FAILED = -110053;   // cannot be read or stored

// Where the secret of a data home is.
enum class xplat_keyProtection {
  kNone,           // nowhere yet: made when the first key is stored
  kFile,           // <data home>/key-secret
  kFileRefused,    // that file, readable or writable by others, or not the user's
  kKeyring,        // the Secret Service
  kKeyringLocked,  // the Secret Service, in a locked collection
};

// Frees a passphrase buffer of xplat_keyPassphrase_new, wiped first.
void xplat_keyPassphrase_free(char* text);
using KeyPassphraseOwner = UniqueFree<char, xplat_keyPassphrase_free>;

// The passphrase: 64 hex digits and a zero, in OpenSSL's secure heap.
class xplat_keyPassphrase {
 public:
  static constexpr size_t kLength = 64;

  xplat_keyPassphrase();
  // A new random secret's passphrase; empty when no random bytes came (reported).
  static xplat_keyPassphrase Random();

  const char* text() const { return text_.get(); }
  bool empty() const { return text_ == nullptr || text_.get()[0] == '\0'; }
  // Takes text when it is 64 hex digits (a line end may follow); else false,
  // leaving the passphrase empty.
  bool Set(const char* text, size_t length);

 private:
  KeyPassphraseOwner text_;
};

// The protection in force for the data home and, when there is a secret that
// can be read, that secret (*out). The first secret found is held for the
// rest of the run; with make, a data home without a secret gets one, in the
// Secret Service when it answers, else in the file (a service that answers
// with an error gives XPLAT_ERR_KEYSECRET_FAILED, no file). 0, or a
// XPLAT_ERR_KEYSECRET_* code (reported), *kind set either way when given.
int32_t xplat_keySecret_get(bool make, xplat_keyPassphrase* out, xplat_keyProtection* kind);

// The secret of the place not in force (the Secret Service when the file is
// in force, else the file): what keys of an interrupted move are under.
// 0, or XPLAT_ERR_KEYSECRET_NONE when that place holds none.
int32_t xplat_keySecret_other(xplat_keyPassphrase* out);

// Puts a new secret into the target place (kFile or kKeyring) and makes it the
// one in force; the Secret Service reuses a secret it already holds. The old
// place keeps its secret until xplat_keySecret_dropOther. 0, or a code
// (reported): the locked or refused code of the secret in force changes nothing.
int32_t xplat_keySecret_moveTo(xplat_keyProtection target);

// Removes the secret of the place not in force: the file is overwritten
// before removal. 0 or a code (reported).
int32_t xplat_keySecret_dropOther();

// Whether a lookup may show the desktop's unlock prompt for a locked
// collection (the desktop shell and commands run on a desktop); off by
// default, so a headless service answers at once.
void xplat_keySecret_allowPrompt(bool allow);

// Forgets the held secrets (wiped), so the next call looks them up again.
void xplat_keySecret_forget();

// "file <path>", "keyring", "keyring locked", ... : the protection as the
// user reads it.
std::string xplat_keyProtection_text(xplat_keyProtection kind);

// The text of the protection in force (xplat_keySecret_get without making a
// secret), for what a person reads: cert list, status.
std::string xplat_keyProtection_current();
