/*
 * Reads provider names and module paths from the registry for two families, PKCS#11 and SKF, with
 * one set of helpers driven by a Kind constant. Names lists the subkeys of a root, Path reads the
 * path value of one of them, and AllPaths runs Path over the result of Names, dropping the entries
 * that fail. The public functions choose the Kind, except the last, which reads a single fixed
 * key. Failures are logged with the inner code, while callers get the family's own error.
 */
#include "wyd_acx/src/provider.h"

#include <cstdio>
#include <cstring>

#include "wyd_acx/src/log.h"
#include "xcore/codes.h"
#include "xcore/list.h"
#include "xcore/log.h"
#include "xplat/registry.h"

namespace {

// Characters, without the terminating zero.
constexpr size_t kMaxKeyPath = 254;

// What differs between the two families. Both formats must take two int32_t values, the returned
// error first and the registry code second.
struct Kind {
  const char* root;
  const char* valueName;
  int32_t namesError;
  int32_t pathError;
  const char* namesFormat;  // the log texts of the two operations
  const char* pathFormat;
};

// Provider tests compare these log texts literally, including the names format's missing space
// before the bracket.
constexpr Kind kPkcs11 = {WYD_PKCS11_PROVIDER_ROOT,
                          WYD_PKCS11_PATH_VALUE,
                          WYD_ERR_PKCS11_NAMES,
                          WYD_ERR_PKCS11_PROVIDER,
                          "wyd_acx_getPkcs11ProviderNamesByWow xcore_wreg_getKeys failed %d(%d)",
                          "wyd_acx_getPkcs11ProviderByWow xcore_wreg_getValue failed %d (%d)"};
constexpr Kind kSkf = {WYD_SKF_PROVIDER_ROOT,
                       WYD_SKF_PATH_VALUE,
                       WYD_ERR_SKF_NAMES,
                       WYD_ERR_SKF_PROVIDER,
                       "wyd_acx_getSkfProviderNamesByWow xcore_wreg_getKeys failed %d (%d)",
                       "wyd_acx_getSkfProviderByWow xcore_wreg_getValue failed %d (%d)"};

int32_t Names(const Kind& kind, wyd_acx_slot names[WYD_PROVIDER_MAX]) {
  if (names == nullptr) return WYD_ERR_ARG;
  PtrList* list = nullptr;
  int32_t rc = xcore_wreg_getKeys(kind.root, &list);
  if (rc < 0) {
    XCORE_REPORT(kind.namesFormat, kind.namesError, rc);
    return kind.namesError;
  }
  int32_t count = 0;
  for (; count < WYD_PROVIDER_MAX && count < xcore_list_count(list); ++count) {
    std::memset(names[count], 0, WYD_PROVIDER_SLOT);
    auto* name = static_cast<const char*>(xcore_list_get(list, count));
    // Copies at most 255 bytes into the zeroed slot, so the last byte stays zero and a longer name
    // is cut.
    std::memcpy(names[count], name, strnlen(name, WYD_PROVIDER_SLOT - 1));
  }
  if (list != nullptr) xcore_ptrlist_free(list);
  return count;
}

int32_t Path(const Kind& kind, const char* name, wyd_acx_slot path) {
  if (name == nullptr || *name == '\0' || path == nullptr) return WYD_ERR_ARG;
  char keyPath[kMaxKeyPath + 1];
  // The return value is the length the whole text needs, which reveals a cut. The SKF root has 42
  // characters, so with the backslash a name may have up to 211.
  int n = std::snprintf(keyPath, sizeof keyPath, "%s\\%s", kind.root, name);
  // A cut key path could name another provider's key: refuse it instead.
  int32_t rc = n < 0 || static_cast<size_t>(n) > kMaxKeyPath
                   ? XCORE_ERR_BUFSIZE
                   : xcore_wreg_getValue(kind.valueName, keyPath, path);
  // Zero means an empty value, which names no module and is treated as a failure too.
  if (rc <= 0) {
    wyd_acx_logError(kind.pathFormat, kind.pathError, rc);
    return kind.pathError;
  }
  return rc;
}

int32_t AllPaths(const Kind& kind, wyd_acx_slot paths[WYD_PROVIDER_MAX]) {
  if (paths == nullptr) return WYD_ERR_ARG;
  wyd_acx_slot names[WYD_PROVIDER_MAX];
  int32_t count = Names(kind, names);
  if (count < 0) return count;
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Done on every pass because a failed read leaves kept unchanged and the next provider reuses
    // the slot. With paths for providers 1 and 3 only, they land in slots 0 and 1.
    std::memset(paths[kept], 0, WYD_PROVIDER_SLOT);
    if (Path(kind, names[i], paths[kept]) > 0) ++kept;
  }
  // Zero is a valid result: names were found but none had a usable path. Slots from this count on
  // are not part of the result.
  return kept;
}

}  // namespace

int32_t wyd_acx_getPkcs11ProviderNamesByWow(wyd_acx_slot names[WYD_PROVIDER_MAX]) {
  return Names(kPkcs11, names);
}

int32_t wyd_acx_getPkcs11ProviderByWow(const char* name, wyd_acx_slot path) {
  return Path(kPkcs11, name, path);
}

int32_t wyd_acx_getAllPkcs11ProvidersByWow(wyd_acx_slot paths[WYD_PROVIDER_MAX]) {
  return AllPaths(kPkcs11, paths);
}

int32_t wyd_acx_getSkfProviderNamesByWow(wyd_acx_slot names[WYD_PROVIDER_MAX]) {
  return Names(kSkf, names);
}

int32_t wyd_acx_getSkfProviderByWow(const char* name, wyd_acx_slot path) {
  return Path(kSkf, name, path);
}

int32_t wyd_acx_getAllSkfProvidersByWow(wyd_acx_slot paths[WYD_PROVIDER_MAX]) {
  return AllPaths(kSkf, paths);
}

// Fills one slot, not an array, and returns the length of the path, not a number of providers.
int32_t wyd_acx_getAll360SkfProvidersByWow(wyd_acx_slot path) {
  if (path == nullptr) return WYD_ERR_ARG;
  std::memset(path, 0, WYD_PROVIDER_SLOT);
  // Uses the SKF value name, but under a key outside the SKF root, so the SKF listing does not
  // include this module.
  int32_t rc = xcore_wreg_getValue(WYD_SKF_PATH_VALUE, WYD_360_SKF_PROVIDER_KEY, path);
  if (rc <= 0) {
    wyd_acx_logError("wyd_acx_getAll360SkfProvidersByWow xcore_wreg_getValue failed %d (%d)",
                     WYD_ERR_360_SKF_PROVIDER, rc);
    return WYD_ERR_360_SKF_PROVIDER;
  }
  return rc;
}
