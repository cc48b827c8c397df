// Provider discovery: which PKCS#11 and SKF modules the registry names, and
// where their library files lie. Nothing is loaded here.
//
// Registry layout, under HKEY_LOCAL_MACHINE:
//   SOFTWARE\XORV_II\Cryptography\PKCS11\Provider\<name>  "P11ImagePath"
//   SOFTWARE\XORV_II\Cryptography\SKF\Provider\<name>     "SKFImagePath"
//   SOFTWARE\Microsoft\Cryptography\Defaults\Provider\HS  "SKFImagePath" (one more SKF module)
//
// Names and paths travel in slots of 256 bytes of ANSI text, zero-filled,
// holding at most 255 characters; a list has at most 16 slots, filled in the
// registry's enumeration order (further providers are ignored).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wyd_acx/src/codes.h"

inline constexpr int32_t WYD_PROVIDER_MAX = 16;
inline constexpr size_t WYD_PROVIDER_SLOT = 256;
using wyd_acx_slot = char[WYD_PROVIDER_SLOT];

inline constexpr const char* WYD_PKCS11_PROVIDER_ROOT =
    "SOFTWARE\\XORV_II\\Cryptography\\PKCS11\\Provider";
inline constexpr const char* WYD_SKF_PROVIDER_ROOT =
    "SOFTWARE\\XORV_II\\Cryptography\\SKF\\Provider";
inline constexpr const char* WYD_360_SKF_PROVIDER_KEY =
    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\HS";
inline constexpr const char* WYD_PKCS11_PATH_VALUE = "P11ImagePath";
inline constexpr const char* WYD_SKF_PATH_VALUE = "SKFImagePath";

// The provider names (subkeys of the root), at most 16: their number, or WYD_ERR_PKCS11_NAMES.
int32_t wyd_acx_getPkcs11ProviderNamesByWow(wyd_acx_slot names[WYD_PROVIDER_MAX]);
// The module path of one provider: its length, WYD_ERR_ARG for a missing or empty
// name, or WYD_ERR_PKCS11_PROVIDER when the value is missing, empty, 256 bytes or longer, or the
// key path root\name does not fit in 254 characters.
int32_t wyd_acx_getPkcs11ProviderByWow(const char* name, wyd_acx_slot path);
// The usable module paths in registry order, without gaps: their number, or
// the error of the names operation.
int32_t wyd_acx_getAllPkcs11ProvidersByWow(wyd_acx_slot paths[WYD_PROVIDER_MAX]);

// The same for SKF modules, with WYD_ERR_SKF_NAMES and WYD_ERR_SKF_PROVIDER.
int32_t wyd_acx_getSkfProviderNamesByWow(wyd_acx_slot names[WYD_PROVIDER_MAX]);
int32_t wyd_acx_getSkfProviderByWow(const char* name, wyd_acx_slot path);
int32_t wyd_acx_getAllSkfProvidersByWow(wyd_acx_slot paths[WYD_PROVIDER_MAX]);

// The path of the one further SKF module of the "HS" key: its length, or WYD_ERR_360_SKF_PROVIDER.
int32_t wyd_acx_getAll360SkfProvidersByWow(wyd_acx_slot path);
