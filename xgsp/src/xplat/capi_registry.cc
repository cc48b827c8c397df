#include "xplat/capi_registry.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "xplat/capi_internal.h"
#include "xplat/reg_file.h"
#include "xplat/registry.h"

namespace capi {

namespace {

constexpr char kProviderKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

// A REG_DWORD, or a text holding a decimal or 0x-prefixed number.
bool TypeOf(const RegValue& value, DWORD* type) {
  if (value.type == XPLAT_REG_DWORD && value.data.size() == 4) {
    *type = static_cast<DWORD>(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                               static_cast<DWORD>(value.data[3]) << 24);
    return true;
  }
  std::string text;
  if (value.type != XPLAT_REG_SZ || !xplat_reg_valueText(value, &text)) return false;
  char* end = nullptr;
  unsigned long number = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || number > 0xFFFFFFFFul) return false;
  *type = static_cast<DWORD>(number);
  return true;
}

}  // namespace

std::vector<RegisteredProvider> RegisteredProviders() {
  // A hive never changes once read, so its list is worked out once: listing
  // the providers by index asks for the whole list at every index.
  static std::mutex mutex;
  static std::shared_ptr<const RegHive> seen;
  static std::vector<RegisteredProvider> kept;
  std::shared_ptr<const RegHive> hive = xplat_reg_loadMachine();
  std::lock_guard<std::mutex> lock(mutex);
  if (hive == seen) return kept;
  std::vector<RegisteredProvider> list;
  const RegKey* key = hive == nullptr ? nullptr : hive->Find(kProviderKey);
  if (key != nullptr) {
    for (const RegKey* provider : key->Subkeys()) {
      const RegValue* type = provider->Value("Type");
      DWORD number = 0;
      if (type != nullptr && TypeOf(*type, &number)) list.push_back({provider->name(), number});
    }
  }
  seen = std::move(hive);
  kept = list;
  return list;
}

}  // namespace capi
