// The software token's files. Under the home folder (SKF_SOFT_HOME, else
// $XDG_DATA_HOME/skf_soft, else ~/.local/share/skf_soft) each folder is a
// device, each of its folders an application, each of those a container:
//
//   <device>/offline               present: the device is listed but cannot be connected
//   <device>/<app>/user.pin        user PIN record (salted PBKDF2, retries left, maximum)
//   <device>/<app>/admin.pin       administrator PIN record
//   <device>/<app>/files/<name>    application files
//   <device>/<app>/<ctr>/sign.key  signing key, PKCS#8 PEM
//   <device>/<app>/<ctr>/sign.cer  sign certificate, DER
//   <device>/<app>/<ctr>/enc.cer   encryption certificate, DER (optional)
//
// Secrets are written with mode 0600 and folders with 0700. Every file is
// replaced whole (xcore_file_save), so a reader never sees part of one. The PIN
// records of an application are read and changed only under its PinLock.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xutil/skf_defs.h"

namespace skfsoft {

std::string HomeDir();

// Names of the sub-folders of dir in name order; hidden entries and the
// application's "files" folder are left out.
std::vector<std::string> ListFolders(const std::string& dir);
std::vector<std::string> ListFiles(const std::string& dir);

bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
// A name usable as one path element.
bool ValidName(const std::string& name);

// The whole file (xcore_file_load), or nothing when it cannot be read. The
// loading buffer is wiped, so a key read leaves only the returned copy.
std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path);
// Replaces the file at once with mode 0600 (xcore_file_save); false when any
// step failed.
bool WriteSecret(const std::string& path, const uint8_t* data, size_t length);
bool WriteSecret(const std::string& path, const std::vector<uint8_t>& bytes);
bool MakeFolder(const std::string& path);

struct PinRecord {
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
  uint32_t retriesLeft = 0;
  uint32_t maxRetries = 0;
};

PinRecord NewPinRecord(std::string_view pin, uint32_t maxRetries);
bool PinMatches(const PinRecord& record, std::string_view pin);
std::optional<PinRecord> LoadPin(const std::string& path);
bool StorePin(const std::string& path, const PinRecord& record);

// The exclusive lock (flock) of an application folder's PIN records, across
// processes and threads; the constructor waits until it is free. Holding it,
// nobody else checks or changes a PIN of that application. Not reentrant: one
// holder at a time, also within a process.
class PinLock {
 public:
  explicit PinLock(const std::string& appFolder);
  ~PinLock();
  PinLock(const PinLock&) = delete;
  PinLock& operator=(const PinLock&) = delete;
  // false when the folder cannot be opened or locked.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Checks pin against the record at path, in the folder that lock holds. The
// attempt is counted first: the record with one try less is written and
// synced before the PIN is compared, so a caller that dies during the
// compare has spent its try; a right PIN then gives the tries back. *retry
// (when given) receives the tries left. Returns SAR_OK,
// SAR_PIN_INCORRECT, SAR_PIN_LOCKED (no tries left, or the last one spent),
// SAR_USER_PIN_NOT_INITIALIZED (no readable record), SAR_FAIL (the lock is
// not held), or SAR_WRITEFILEERR when a write fails: before the compare
// nothing is compared, so a right PIN fails the same as a wrong one; after it
// the try stays spent.
SKF_ULONG CheckPin(const PinLock& lock, const std::string& path, std::string_view pin,
                   SKF_ULONG* retry);

PkeyPtr LoadKey(const std::string& path);
bool StoreKey(const std::string& path, EVP_PKEY* key);
// 1 RSA, 2 ECC (SM2), 0 anything else.
uint32_t KeyContainerType(EVP_PKEY* key);

}  // namespace skfsoft
