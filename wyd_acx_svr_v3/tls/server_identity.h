// The service's own TLS identity: the key store "tls/keystore.b64" (Base64 of
// a PKCS#12 file) and its password "tls/keystore.pass" in the data home.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xopl/owners.h"
#include "xopl/store.h"

// The folder of the identity, and its key store and password file, relative
// to the data home.
inline constexpr char SVR_TLS_DIR[] = "tls";
inline constexpr char SVR_KEYSTORE_FILE[] = "tls/keystore.b64";
inline constexpr char SVR_KEYSTORE_PASS_FILE[] = "tls/keystore.pass";

// Loads the identity. tls/ must be a folder of the user and the key store a
// regular file of the user, neither writable by others; the password file
// must be a regular file of the user open to nobody else (0600); neither file
// may be a symbolic link. The password is the password file's content up to
// a final line break. Returns 0 and sets *identity to a store with the key
// and its certificate (the caller frees it with xopl_store_free), and, when
// chain is given, fills it with the key store's other certificates (the CA
// the server sends after its own certificate). Otherwise returns -1054 with
// *identity null; the reason is logged and, when reason is given, written
// there, naming the file and what to do about it; it stays empty when there
// is no key store at all. The password appears in no log line or reason.
int32_t LoadServerIdentity(xopl_store** identity, std::string* reason = nullptr,
                           std::vector<X509Ptr>* chain = nullptr);

// 1 when the identity loads and its certificate is valid now, else 0, with
// the reason in *reason when given (as LoadServerIdentity; an expired or not
// yet valid certificate too). Makes and frees its own objects: callable from
// any thread.
int32_t CheckServerCert(std::string* reason = nullptr);
