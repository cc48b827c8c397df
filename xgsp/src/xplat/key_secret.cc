/*
 * Finds, makes and moves the secret that protects stored keys, kept in a file in the data home or
 * in the Secret Service. xplat_keySecret_get answers from the one Held value, else asks Find and,
 * if allowed, Make, and holds the result. A move takes two steps: xplat_keySecret_moveTo puts a
 * secret in the target place and holds it, and xplat_keySecret_dropOther later removes the one no
 * longer in force. In between, xplat_keySecret_other looks in the place not in force. Lock guards
 * the held value and isn't recursive, so functions holding it must not call xplat_keySecret_get.
 */
#include "xplat/key_secret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "xcore/file.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xplat/capi_internal.h"
#include "xplat/datahome.h"
#include "xplat/keyring.h"
#include "xplat/watched_stat.h"

namespace {

// The extra byte is the closing zero in memory and the newline in the file.
constexpr size_t kSize = xplat_keyPassphrase::kLength + 1;

// The last outcome for one data home. The kind is set even when the secret is empty, so that a
// locked or refused one can be told from none.
struct Held {
  std::string home;  // the data home the secret belongs to
  xplat_keyProtection kind = xplat_keyProtection::kNone;
  xplat_keyPassphrase secret;
};

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Never destroyed: a request may look a key up while the process ends.
Held& TheHeld() {
  static Held* held = new Held;
  return *held;
}

bool& PromptAllowed() {
  static bool allowed = false;
  return allowed;
}

std::string SecretFile(const std::string& home) {
  return home + "/key-secret";
}

// Lower case only, as Random writes it; a secret with upper-case digits is refused.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The file's secret; kNone when there is no file.
xplat_keyProtection ReadSecretFile(const std::string& path, xplat_keyPassphrase* out) {
  struct stat st {};
  // lstat doesn't follow links, so a symbolic link fails the regular-file test below, even when it
  // leads to a good file.
  if (::lstat(path.c_str(), &st) != 0) {
    // Only a file that isn't there counts as none. Any other error is a refusal, or Make could put
    // a new secret over one that exists and leave its keys unreadable.
    if (errno == ENOENT) return xplat_keyProtection::kNone;
    XCORE_REPORT("the key secret %s cannot be read: %s", path.c_str(), std::strerror(errno));
    return xplat_keyProtection::kFileRefused;
  }
  // Another user's secret, or one others may read or change, protects nothing.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    XCORE_REPORT("the key secret %s is refused: it must be the user's own file of mode 0600",
                 path.c_str());
    return xplat_keyProtection::kFileRefused;
  }
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(path.c_str(), &bytes);
  if (size < 0) {
    XCORE_REPORT("the key secret %s cannot be read", path.c_str());
    return xplat_keyProtection::kFileRefused;
  }
  bool ok = out->Set(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  // Wiped and freed before ok is looked at, so that a damaged secret doesn't stay in memory
  // either.
  OPENSSL_cleanse(bytes, static_cast<size_t>(size));
  xcore_free(bytes);
  if (!ok) {
    XCORE_REPORT("the key secret %s is damaged", path.c_str());
    return xplat_keyProtection::kFileRefused;
  }
  return xplat_keyProtection::kFile;
}

bool WriteSecretFile(const std::string& path, const xplat_keyPassphrase& secret) {
  char line[kSize];
  std::memcpy(line, secret.text(), xplat_keyPassphrase::kLength);
  line[xplat_keyPassphrase::kLength] = '\n';
  int32_t rc =
      xcore_file_save(path.c_str(), reinterpret_cast<const uint8_t*>(line), sizeof line, 0600);
  OPENSSL_cleanse(line, sizeof line);
  xplat_watchedStat_forgetAll();
  if (rc != 0) XCORE_REPORT("the key secret %s cannot be written", path.c_str());
  return rc == 0;
}

// Overwrites the file before it is removed; true when it is gone.
bool WipeFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  bool ok = capi::OverwriteFile(path);
  // unlink stands first in the condition so that the file is removed even when overwriting failed;
  // the result is still false then.
  ok = ::unlink(path.c_str()) == 0 && ok;
  xplat_watchedStat_forgetAll();
  return ok;
}

// The two kinds that come with a usable secret, kFile and kKeyring, give 0.
int32_t CodeOf(xplat_keyProtection kind) {
  switch (kind) {
    case xplat_keyProtection::kFileRefused:
      return XPLAT_ERR_KEYSECRET_REFUSED;
    case xplat_keyProtection::kKeyringLocked:
      return XPLAT_ERR_KEYSECRET_LOCKED;
    case xplat_keyProtection::kNone:
      return XPLAT_ERR_KEYSECRET_NONE;
    default:
      return 0;
  }
}

// Finds the secret in force: the file when there is one (the user's choice,
// or no Secret Service), else the Secret Service's item. *serviceAnswers tells
// whether a Secret Service could take a new one, *failed whether one answered
// with an error.
xplat_keyProtection Find(const std::string& home, xplat_keyPassphrase* out, bool* serviceAnswers,
                         bool* failed) {
  *serviceAnswers = false;
  *failed = false;
  xplat_keyProtection kind = ReadSecretFile(SecretFile(home), out);
  // A refused file ends the search too: the keyring is not asked, so a bad file can't silently
  // switch the secret in force.
  if (kind != xplat_keyProtection::kNone) return kind;
  switch (xplat_keyring_lookup(home, PromptAllowed(), out)) {
    case xplat_keyringAnswer::kDone:
      return xplat_keyProtection::kKeyring;
    case xplat_keyringAnswer::kLocked:
      return xplat_keyProtection::kKeyringLocked;
    case xplat_keyringAnswer::kNotFound:
      *serviceAnswers = true;
      return xplat_keyProtection::kNone;
    case xplat_keyringAnswer::kFailed:
      // It may hold the secret: a new one in the file would hide it.
      *failed = true;
      return xplat_keyProtection::kNone;
    default:
      // With no usable service both flags stay false, which sends Make to the file.
      return xplat_keyProtection::kNone;
  }
}

// A new secret in the Secret Service when it answers (kNone when it fails to
// store it), else in the file.
xplat_keyProtection Make(const std::string& home, bool serviceAnswers, xplat_keyPassphrase* out) {
  xplat_keyPassphrase secret = xplat_keyPassphrase::Random();
  if (secret.empty()) return xplat_keyProtection::kFileRefused;
  if (serviceAnswers) {
    xplat_keyringAnswer stored = xplat_keyring_store(home, PromptAllowed(), secret);
    if (stored == xplat_keyringAnswer::kLocked) return xplat_keyProtection::kKeyringLocked;
    // No fallback to the file here: the caller reports a failure, since a file would from then on
    // take precedence over the service.
    if (stored != xplat_keyringAnswer::kDone) return xplat_keyProtection::kNone;
    *out = std::move(secret);
    return xplat_keyProtection::kKeyring;
  }
  if (secret.empty() || !WriteSecretFile(SecretFile(home), secret)) {
    return xplat_keyProtection::kFileRefused;
  }
  *out = std::move(secret);
  return xplat_keyProtection::kFile;
}

}  // namespace

void xplat_keyPassphrase_free(char* text) {
  // Clears kSize bytes before freeing, so the text must come from an allocation of at least that
  // size, as the constructor's does.
  OPENSSL_secure_clear_free(text, kSize);
}

// The buffer is zeroed, so the text is an empty string until a secret is put in, and its last byte
// stays the terminator afterwards.
xplat_keyPassphrase::xplat_keyPassphrase()
    : text_(static_cast<char*>(OPENSSL_secure_zalloc(kSize))) {
  if (text_ == nullptr) std::_Exit(XCORE_EXIT_NOMEM);
}

// Gives two hex digits for each random byte, high half first: 0xa7 becomes "a7". When no random
// bytes can be had the result is empty, which callers must test for.
xplat_keyPassphrase xplat_keyPassphrase::Random() {
  static const char kHex[] = "0123456789abcdef";
  uint8_t bytes[kLength / 2];
  xplat_keyPassphrase out;
  if (RAND_priv_bytes(bytes, sizeof bytes) != 1) {
    XCORE_REPORT("no random bytes for a key secret");
    return out;
  }
  for (size_t i = 0; i < sizeof bytes; ++i) {
    out.text_.get()[2 * i] = kHex[bytes[i] >> 4];
    out.text_.get()[2 * i + 1] = kHex[bytes[i] & 15];
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

// Takes exactly kLength hex digits, with any line ends after them dropped. Bad input leaves the
// object wiped rather than with its old secret. The text must not point into this object's own
// buffer, which is cleared before the copy.
bool xplat_keyPassphrase::Set(const char* text, size_t length) {
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  bool ok = length == kLength;
  for (size_t i = 0; ok && i < length; ++i) ok = IsHex(text[i]);
  // A moved-from object has no buffer left and gets a new one here.
  if (text_ == nullptr) *this = xplat_keyPassphrase();
  OPENSSL_cleanse(text_.get(), kSize);
  if (ok) std::memcpy(text_.get(), text, kLength);
  return ok;
}

int32_t xplat_keySecret_get(bool make, xplat_keyPassphrase* out, xplat_keyProtection* kind) {
  std::string home;
  if (xplat_dataHome(&home) != 0) return XPLAT_ERR_KEYSECRET_FAILED;
  std::lock_guard<std::mutex> hold(Lock());
  Held& held = TheHeld();
  // An empty secret is never taken as a final answer: each call searches again, so a keyring
  // unlocked or a file repaired later is noticed. A secret once held is not checked against its
  // source until xplat_keySecret_forget.
  if (held.home != home || held.secret.empty()) {
    xplat_keyPassphrase found;
    bool serviceAnswers = false, failed = false;
    xplat_keyProtection k = Find(home, &found, &serviceAnswers, &failed);
    // Returns before the held value is touched, and before make is considered, because the service
    // may have a secret that a new one would hide.
    if (failed) return XPLAT_ERR_KEYSECRET_FAILED;
    if (k == xplat_keyProtection::kNone && make) {
      k = Make(home, serviceAnswers, &found);
      // After Make, kNone means that the service failed to store the secret, not that there is
      // none.
      if (k == xplat_keyProtection::kNone) return XPLAT_ERR_KEYSECRET_FAILED;
    }
    held.home = home;
    held.kind = k;
    held.secret = std::move(found);
  }
  if (kind != nullptr) *kind = held.kind;
  if (held.secret.empty())
    return CodeOf(held.kind) != 0 ? CodeOf(held.kind) : XPLAT_ERR_KEYSECRET_NONE;
  if (out != nullptr) out->Set(held.secret.text(), xplat_keyPassphrase::kLength);
  return 0;
}

int32_t xplat_keySecret_other(xplat_keyPassphrase* out) {
  xplat_keyProtection inForce = xplat_keyProtection::kNone;
  // The return code is not needed: when no secret can be had, the kind still tells where to look
  // below.
  xplat_keySecret_get(false, nullptr, &inForce);
  std::string home;
  if (xplat_dataHome(&home) != 0) return XPLAT_ERR_KEYSECRET_FAILED;
  if (inForce == xplat_keyProtection::kFile) {
    // Asks without a prompt, whatever PromptAllowed says; a locked keyring is reported as such.
    xplat_keyringAnswer a = xplat_keyring_lookup(home, false, out);
    return a == xplat_keyringAnswer::kDone     ? 0
           : a == xplat_keyringAnswer::kLocked ? XPLAT_ERR_KEYSECRET_LOCKED
                                               : XPLAT_ERR_KEYSECRET_NONE;
  }
  // The file, when in force, was read already; else it may hold the old secret.
  xplat_keyPassphrase file;
  if (inForce != xplat_keyProtection::kFileRefused &&
      ReadSecretFile(SecretFile(home), &file) == xplat_keyProtection::kFile) {
    *out = std::move(file);
    return 0;
  }
  return XPLAT_ERR_KEYSECRET_NONE;
}

int32_t xplat_keySecret_moveTo(xplat_keyProtection target) {
  std::string home;
  if (xplat_dataHome(&home) != 0) return XPLAT_ERR_KEYSECRET_FAILED;
  xplat_keyProtection inForce = xplat_keyProtection::kNone;
  // Called before Lock is taken, since it takes the lock itself.
  int32_t rc = xplat_keySecret_get(false, nullptr, &inForce);
  // A locked or refused secret stays where it is: its keys could not follow.
  if (rc != 0 && rc != XPLAT_ERR_KEYSECRET_NONE) return rc;
  if (inForce == target) return 0;
  std::lock_guard<std::mutex> hold(Lock());
  Held& held = TheHeld();
  if (target == xplat_keyProtection::kFile) {
    // A file in place puts it in force at once.
    xplat_keyPassphrase secret = xplat_keyPassphrase::Random();
    if (secret.empty() || !WriteSecretFile(SecretFile(home), secret)) {
      return XPLAT_ERR_KEYSECRET_FAILED;
    }
    held.home = home;
    held.kind = xplat_keyProtection::kFile;
    held.secret = std::move(secret);
    return 0;
  }
  // The Secret Service's item is in force once the file is gone
  // (xplat_keySecret_dropOther): until then keys may lie under either.
  xplat_keyPassphrase secret;
  xplat_keyringAnswer a = xplat_keyring_lookup(home, PromptAllowed(), &secret);
  // An item already in the service is reused, so repeating an interrupted move keeps the secret
  // that some keys may lie under by now.
  if (a == xplat_keyringAnswer::kNotFound) {
    secret = xplat_keyPassphrase::Random();
    a = xplat_keyring_store(home, PromptAllowed(), secret);
  }
  if (a == xplat_keyringAnswer::kLocked) return XPLAT_ERR_KEYSECRET_LOCKED;
  if (a != xplat_keyringAnswer::kDone) {
    XCORE_REPORT("no Secret Service takes the key secret");
    return XPLAT_ERR_KEYSECRET_FAILED;
  }
  // The old file still exists here and Find would prefer it. Only this held value keeps the new
  // secret in force, so xplat_keySecret_forget must not come between this and
  // xplat_keySecret_dropOther.
  held.home = home;
  held.kind = xplat_keyProtection::kKeyring;
  held.secret = std::move(secret);
  return 0;
}

// Goes by the held kind alone and doesn't search: with nothing held for this data home it removes
// nothing and returns 0. Call it once no key needs the other secret, as it can't be brought back.
int32_t xplat_keySecret_dropOther() {
  std::string home;
  if (xplat_dataHome(&home) != 0) return XPLAT_ERR_KEYSECRET_FAILED;
  xplat_keyProtection inForce = xplat_keyProtection::kNone;
  {
    std::lock_guard<std::mutex> hold(Lock());
    if (TheHeld().home == home) inForce = TheHeld().kind;
  }
  if (inForce == xplat_keyProtection::kKeyring) {
    if (WipeFile(SecretFile(home))) return 0;
    XCORE_REPORT("the key secret %s cannot be removed", SecretFile(home).c_str());
    return XPLAT_ERR_KEYSECRET_FAILED;
  }
  if (inForce != xplat_keyProtection::kFile) return 0;
  xplat_keyringAnswer a = xplat_keyring_clear(home);
  // An item not found or a service that is absent counts as success, as nothing is left there to
  // drop.
  return a == xplat_keyringAnswer::kDone || a == xplat_keyringAnswer::kNotFound ||
                 a == xplat_keyringAnswer::kAbsent
             ? 0
             : XPLAT_ERR_KEYSECRET_FAILED;
}

void xplat_keySecret_allowPrompt(bool allow) {
  PromptAllowed() = allow;
}

// The next xplat_keySecret_get reads the file or asks the keyring afresh; the stored secret itself
// is not touched.
void xplat_keySecret_forget() {
  std::lock_guard<std::mutex> hold(Lock());
  Held& held = TheHeld();
  held.home.clear();
  held.kind = xplat_keyProtection::kNone;
  held.secret = xplat_keyPassphrase();
}

std::string xplat_keyProtection_text(xplat_keyProtection kind) {
  // Takes the path alone, so describing a kind doesn't create the data home.
  std::string file = SecretFile(xplat_dataHomePath());
  switch (kind) {
    case xplat_keyProtection::kFile:
      return "encrypted, secret in the file " + file;
    case xplat_keyProtection::kFileRefused:
      return "encrypted, secret file " + file + " refused (it must be the user's, mode 0600)";
    case xplat_keyProtection::kKeyring:
      return "encrypted, secret in the desktop keyring";
    case xplat_keyProtection::kKeyringLocked:
      return "encrypted, keyring locked";
    default:
      return "no key secret yet (made with the first key stored)";
  }
}

std::string xplat_keyProtection_current() {
  xplat_keyProtection kind = xplat_keyProtection::kNone;
  // Passes make as false, so asking for the state never makes a secret.
  xplat_keySecret_get(false, nullptr, &kind);
  return xplat_keyProtection_text(kind);
}
