// Signature verification through our library against OpenSSL's EVP
// verification of the same signature: SM2 with SM3 over data (Z included) and
// RSA-2048 PKCS#1 v1.5 with SHA-256.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "xopl/sm2.h"
#include "xopl/verify.h"

namespace {

// Verifies one signature per algorithm over the same 1 KiB, through either library. Sm2() and
// Rsa() each make their key and signature on first use and keep them, so both sides of a pair
// check identical input. A failed verification ends that benchmark with an error instead of a
// time. main calls xopl_sm2_init before it runs the benchmarks.
const std::string kId = "1234567812345678";
const std::vector<uint8_t> kData(1024, 0x3C);

// Holds plain pointers that stay for the life of the process. For RSA both keys are the same
// object, so code that frees them must not free it twice.
struct Signed {
  EVP_PKEY* opensslKey = nullptr;
  EVP_PKEY* ourKey = nullptr;  // the same public key as our library makes it
  std::vector<uint8_t> sig;
};

// The caller frees the returned context. The key context belongs to it and must not be freed
// separately. The SM2 identity is set after the init, which creates that key context, and before
// any data, because Z is hashed ahead of the message.
EVP_MD_CTX* NewVerifyCtx(EVP_PKEY* key, const char* md, bool sm2) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestVerifyInit_ex(ctx, &pctx, md, nullptr, nullptr, key, nullptr);
  if (sm2) EVP_PKEY_CTX_set1_id(pctx, kId.data(), kId.size());
  return ctx;
}

std::vector<uint8_t> Sign(EVP_PKEY* key, const char* md, bool sm2) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit_ex(ctx, &pctx, md, nullptr, nullptr, key, nullptr);
  if (sm2) EVP_PKEY_CTX_set1_id(pctx, kId.data(), kId.size());
  size_t len = 0;
  // The first call only reports the largest possible size, and the second signs and stores the
  // real one. An SM2 signature is DER with two integers, so it can take up to 72 bytes and come
  // out as 70; the resize drops the unused tail.
  EVP_DigestSign(ctx, nullptr, &len, kData.data(), kData.size());
  std::vector<uint8_t> sig(len);
  EVP_DigestSign(ctx, sig.data(), &len, kData.data(), kData.size());
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

const Signed& Sm2() {
  static const Signed s = [] {
    Signed r;
    r.opensslKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    // A null pointer makes i2d_PrivateKey allocate the buffer, which is why OPENSSL_free releases
    // it.
    unsigned char* der = nullptr;
    int len = i2d_PrivateKey(r.opensslKey, &der);
    r.ourKey = xopl_key_new_fromEcPrivateKey(der, len);
    OPENSSL_free(der);
    r.sig = Sign(r.opensslKey, "SM3", true);
    return r;
  }();
  return s;
}

const Signed& Rsa() {
  static const Signed s = [] {
    Signed r;
    r.opensslKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    r.ourKey = r.opensslKey;
    r.sig = Sign(r.opensslKey, "SHA256", false);
    return r;
  }();
  return s;
}

void BM_Sm2Verify_Ours(benchmark::State& state) {
  const Signed& s = Sm2();
  for (auto _ : state) {
    int32_t ret = xopl_sm2_verify_byData_evp(s.ourKey, reinterpret_cast<const uint8_t*>(kId.data()),
                                             static_cast<int32_t>(kId.size()), kData.data(),
                                             static_cast<int32_t>(kData.size()), s.sig.data(),
                                             static_cast<int32_t>(s.sig.size()));
    // Zero means success here, while EVP_DigestVerify reports it as 1, so the two checks must not
    // be swapped.
    if (ret != 0) {
      state.SkipWithError("verification failed");
      break;
    }
  }
}

void BM_Sm2Verify_OpenSsl(benchmark::State& state) {
  const Signed& s = Sm2();
  for (auto _ : state) {
    // A new context for each pass puts its setup and release inside the measured time.
    EVP_MD_CTX* ctx = NewVerifyCtx(s.opensslKey, "SM3", true);
    int ok = EVP_DigestVerify(ctx, s.sig.data(), s.sig.size(), kData.data(), kData.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) {
      state.SkipWithError("verification failed");
      break;
    }
  }
}

void BM_RsaVerify_Ours(benchmark::State& state) {
  const Signed& s = Rsa();
  for (auto _ : state) {
    // Passed by address, so it is set afresh on each pass.
    int32_t kid = 103;
    int32_t ret =
        xopl_rsa_verify_byData(s.ourKey, &kid, kData.data(), static_cast<int32_t>(kData.size()),
                               s.sig.data(), static_cast<int32_t>(s.sig.size()));
    if (ret != 0) {
      state.SkipWithError("verification failed");
      break;
    }
  }
}

void BM_RsaVerify_OpenSsl(benchmark::State& state) {
  const Signed& s = Rsa();
  for (auto _ : state) {
    EVP_MD_CTX* ctx = NewVerifyCtx(s.opensslKey, "SHA256", false);
    int ok = EVP_DigestVerify(ctx, s.sig.data(), s.sig.size(), kData.data(), kData.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) {
      state.SkipWithError("verification failed");
      break;
    }
  }
}

BENCHMARK(BM_Sm2Verify_Ours);
BENCHMARK(BM_Sm2Verify_OpenSsl);
BENCHMARK(BM_RsaVerify_Ours);
BENCHMARK(BM_RsaVerify_OpenSsl);

}  // namespace

int main(int argc, char** argv) {
  xopl_sm2_init();
  benchmark::Initialize(&argc, argv);
  wydbench::RatioReporter reporter;
  reporter.Compare("SM2 verify over 1 KiB vs OpenSSL", "BM_Sm2Verify_Ours", "BM_Sm2Verify_OpenSsl",
                   0.9);
  reporter.Compare("RSA-2048 SHA-256 verify vs OpenSSL", "BM_RsaVerify_Ours",
                   "BM_RsaVerify_OpenSsl", 0.9);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
