/*
 * Starts OpenSSL, then SM2, under one once flag; threads that call meanwhile wait until both are
 * done.
 */
#include "wyd_acx_svr_v3/tls/crypto_library.h"

#include <openssl/ssl.h>

#include <mutex>

#include "xopl/sm2.h"

namespace {

std::once_flag g_cryptoStarted;

}  // namespace

void InitCryptoLibrary() {
  std::call_once(g_cryptoStarted, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    xopl_sm2_init();
  });
}
