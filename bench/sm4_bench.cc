// Our SM4 (plugged into OpenSSL's cipher interface) against OpenSSL's own SM4,
// both driven through EVP over 1 MiB, ECB and CBC.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "xopl/owners.h"
#include "xopl/sm4_evp.h"

namespace {

// Runs a 1 MiB buffer of random bytes through EVP in one routine, which the benchmarks call with a
// cipher and a direction flag. Both sides of a pair share that driver, so they differ only in the
// cipher object. main names the pairs first and then runs them.
constexpr size_t kSize = 1 << 20;

void Crypt(benchmark::State& state, const EVP_CIPHER* cipher, int encrypt) {
  std::vector<uint8_t> key(16), iv(16), in(kSize), out(kSize + 16);
  RAND_bytes(key.data(), 16);
  RAND_bytes(iv.data(), 16);
  // Decryption gets these random bytes too, not real ciphertext. That works because padding is off
  // and no final call checks the end.
  RAND_bytes(in.data(), static_cast<int>(kSize));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  for (auto _ : state) {
    int n = 0;
    // Each pass sets key and IV again, so the key setup is timed, spread over 1048576 / 16 = 65536
    // blocks. With padding on, a decrypting update would hold back the last block until a final
    // call.
    if (!EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt) ||
        !EVP_CIPHER_CTX_set_padding(ctx.get(), 0) ||
        !EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(kSize))) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// OpenSSL's own SM4, fetched once.
const EVP_CIPHER* OpenSslSm4(bool cbc) {
  // The first call fetches both modes, whichever is asked for. It happens while Crypt's arguments
  // are evaluated, so outside the timed loop.
  static EVP_CIPHER* const ecb = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  static EVP_CIPHER* const cbcMode = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
  return cbc ? cbcMode : ecb;
}

void BM_Sm4EcbEncrypt_Ours(benchmark::State& s) {
  Crypt(s, xopl_evp_sm4_ecb(), 1);
}
void BM_Sm4EcbEncrypt_OpenSsl(benchmark::State& s) {
  Crypt(s, OpenSslSm4(false), 1);
}
void BM_Sm4CbcEncrypt_Ours(benchmark::State& s) {
  Crypt(s, xopl_evp_sm4_cbc(), 1);
}
void BM_Sm4CbcEncrypt_OpenSsl(benchmark::State& s) {
  Crypt(s, OpenSslSm4(true), 1);
}
void BM_Sm4CbcDecrypt_Ours(benchmark::State& s) {
  Crypt(s, xopl_evp_sm4_cbc(), 0);
}
void BM_Sm4CbcDecrypt_OpenSsl(benchmark::State& s) {
  Crypt(s, OpenSslSm4(true), 0);
}

BENCHMARK(BM_Sm4EcbEncrypt_Ours);
BENCHMARK(BM_Sm4EcbEncrypt_OpenSsl);
BENCHMARK(BM_Sm4CbcEncrypt_Ours);
BENCHMARK(BM_Sm4CbcEncrypt_OpenSsl);
BENCHMARK(BM_Sm4CbcDecrypt_Ours);
BENCHMARK(BM_Sm4CbcDecrypt_OpenSsl);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  wydbench::RatioReporter reporter;
  // These strings must equal the registered function names, which carry no size suffix here.
  reporter.Compare("SM4-ECB encrypt 1 MiB vs OpenSSL", "BM_Sm4EcbEncrypt_Ours",
                   "BM_Sm4EcbEncrypt_OpenSsl", 1.0);
  reporter.Compare("SM4-CBC encrypt 1 MiB vs OpenSSL", "BM_Sm4CbcEncrypt_Ours",
                   "BM_Sm4CbcEncrypt_OpenSsl", 1.0);
  reporter.Compare("SM4-CBC decrypt 1 MiB vs OpenSSL", "BM_Sm4CbcDecrypt_Ours",
                   "BM_Sm4CbcDecrypt_OpenSsl", 1.0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
