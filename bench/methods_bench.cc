// In-process OpenSSL doing what the signing and digest methods do, the
// references of bench/methods.sh: an RSA-2048 and an SM2 signature over 32
// bytes (SHA-256; SM3 with the default SM2 identity), and a 1 MiB body
// decoded from Base64 and digested with SHA-256. The keys are the service's
// own when BENCH_RSA_KEY and BENCH_SM2_KEY name their PEM files; otherwise
// fresh ones.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "xcore/unique_free.h"
#include "xopl/owners.h"

namespace {

using Key = PkeyPtr;

// Tries the PEM file named by the variable first. If the variable is unset or the file cannot be
// opened, a fresh key is generated: RSA-2048 for "RSA", SM2 for any other name. A file that opens
// but does not parse gives a null key, which Sign reports as "no key".
Key LoadKey(const char* variable, const char* algorithm) {
  const char* path = std::getenv(variable);
  if (path != nullptr) {
    BioPtr in(BIO_new_file(path, "r"));
    if (in != nullptr) return Key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  }
  if (std::string(algorithm) == "RSA") return Key(EVP_RSA_gen(2048));
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

void Sign(benchmark::State& state, EVP_PKEY* key, const char* digest, bool sm2) {
  if (key == nullptr) {
    state.SkipWithError("no key");
    return;
  }
  const std::vector<unsigned char> message(32, 0x5A);
  // EVP_PKEY_get_size is the upper bound of a signature: 256 bytes for RSA-2048. An SM2 signature
  // is DER and varies in length, so n is reset to this capacity in each iteration.
  std::vector<unsigned char> signature(EVP_PKEY_get_size(key));
  for (auto _ : state) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    size_t n = signature.size();
    // The order matters: init creates pctx, the SM2 identity must be in place before data is
    // hashed, and the one-shot call then digests and signs. The first failure stops the chain.
    if (EVP_DigestSignInit_ex(ctx.get(), &pctx, digest, nullptr, nullptr, key, nullptr) != 1 ||
        (sm2 && EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) != 1) ||
        EVP_DigestSign(ctx.get(), signature.data(), &n, message.data(), message.size()) != 1) {
      state.SkipWithError("signing failed");
      break;
    }
    benchmark::DoNotOptimize(signature.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OpenSsl_Rsa2048_Sign(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static keeps the key from being loaded or generated again.
  static const Key key = LoadKey("BENCH_RSA_KEY", "RSA");
  Sign(state, key.get(), "SHA256", false);
}

void BM_OpenSsl_Sm2_Sign(benchmark::State& state) {
  static const Key key = LoadKey("BENCH_SM2_KEY", "SM2");
  Sign(state, key.get(), "SM3", true);
}

void BM_OpenSsl_Base64Sha256_1MiB(benchmark::State& state) {
  const std::vector<unsigned char> bytes(1 << 20, 0xA5);
  // For 1048576 bytes this is 4 * 349526 + 1 = 1398105, the last for the NUL that the next resize
  // drops.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                  bytes.data(), static_cast<int>(bytes.size()))));
  std::vector<unsigned char> decoded(text.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    unsigned int length = 0;
    // The digest covers bytes.size(), not n: EVP_DecodeBlock counts the two padding characters as
    // zero bytes and returns 1048578 for a body of 1048576.
    if (n < 0 ||
        EVP_Digest(decoded.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
      state.SkipWithError("decode or digest failed");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_OpenSsl_Rsa2048_Sign);
BENCHMARK(BM_OpenSsl_Sm2_Sign);
BENCHMARK(BM_OpenSsl_Base64Sha256_1MiB);

}  // namespace

BENCHMARK_MAIN();
