// The software store's private keys at rest: each key file holds a PKCS#8
// EncryptedPrivateKeyInfo (PBES2: PBKDF2-HMAC-SHA256, AES-256-CBC) under the
// data home's key secret (xplat/key_secret.h). Keys are decrypted when first
// used and held, parsed, in OpenSSL's secure heap while the process runs.
#pragma once

#include <cstdint>

#include "xplat/key_secret.h"

// Reserves OpenSSL's secure heap, where decrypted keys and the key secret
// live (locked in memory, wiped when freed). Called once at program start;
// false (the heap then stays the ordinary one) when the system refuses.
bool xplat_keys_initSecureHeap();

// What a pass over the key files did.
struct xplat_keysPass {
  int sealed = 0;  // keys (re-)encrypted under the secret in force
  int failed = 0;  // keys left as they were (each reported); they stay usable
};

// Encrypts, under the secret in force (made when there is none), every key
// file of the data home that is not yet under it: plain keys of an older
// version, and keys an interrupted `protect` left under the other secret.
// Each file is replaced atomically; a plain key's old file is overwritten
// before it is removed. 0, or the secret's XPLAT_ERR_KEYSECRET_* code when
// plain keys (counted as failed) wait for a secret that cannot be had;
// nothing changed then.
int32_t xplat_keys_sealAll(xplat_keysPass* pass);

// Moves the key secret to the file or to the Secret Service (target kFile or
// kKeyring): a new secret there, every key re-encrypted under it, then the
// old place's secret removed, unless a key failed. 0 or a code.
int32_t xplat_keys_protect(xplat_keyProtection target, xplat_keysPass* pass);

// Drops every decrypted key and the secret held (wiped); at stop.
void xplat_keys_forget();
