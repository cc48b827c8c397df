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
// Secrets are written with mode 0600 and folders with 0700.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xcore/unique_free.h"

namespace skfsoft {

using PkeyPtr = UniqueFree<EVP_PKEY, EVP_PKEY_free>;

std::string HomeDir();

// Names of the sub-folders of dir in name order; hidden entries and the
// application's "files" folder are left out.
std::vector<std::string> ListFolders(const std::string& dir);
std::vector<std::string> ListFiles(const std::string& dir);

bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
// A name usable as one path element.
bool ValidName(const std::string& name);

std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path);
// Replaces the file atomically (temporary file and rename), mode 0600.
bool WriteSecret(const std::string& path, const std::vector<uint8_t>& bytes);
bool MakeFolder(const std::string& path);

struct PinRecord {
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
  uint32_t retriesLeft = 0;
  uint32_t maxRetries = 0;
};

PinRecord NewPinRecord(const std::string& pin, uint32_t maxRetries);
bool PinMatches(const PinRecord& record, const std::string& pin);
std::optional<PinRecord> LoadPin(const std::string& path);
bool StorePin(const std::string& path, const PinRecord& record);

PkeyPtr LoadKey(const std::string& path);
bool StoreKey(const std::string& path, EVP_PKEY* key);
// 1 RSA, 2 ECC (SM2), 0 anything else.
uint32_t KeyContainerType(EVP_PKEY* key);

}  // namespace skfsoft
