// The service's own TLS identity: the key store "tls/keystore.b64" (Base64 of
// a PKCS#12 file) and its password "tls/keystore.pass" in the data home.
#pragma once

#include <cstdint>
#include <string>

#include "xopl/store.h"

// Key store and password file, relative to the data home.
inline constexpr char SVR_KEYSTORE_FILE[] = "tls/keystore.b64";
inline constexpr char SVR_KEYSTORE_PASS_FILE[] = "tls/keystore.pass";

// Loads the identity. The password file must be a regular file of the user,
// not a symbolic link, readable by the user alone; its content up to a final
// line break is the password. Returns 0 and sets *identity to a store with the
// key and its certificate (the caller frees it with xopl_store_free), or -1054
// with *identity null when a file is missing or refused or the key store does
// not load; the reason is logged, the password never.
int32_t LoadServerIdentity(xopl_store** identity);

// 1 when the identity loads and its certificate is valid now, else 0. Makes
// and frees its own objects: callable from any thread.
int32_t CheckServerCert();
