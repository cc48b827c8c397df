// xopl_p7sign_verify of an attached RSA SignedData over 1 MiB against
// OpenSSL's PKCS7_verify of the same bytes (signature and digest only, no
// chain building on either side).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "xopl/p7sign.h"

namespace {

// Size of the signed content. The DER in the fixture is somewhat longer, but throughput is counted
// on the content.
constexpr size_t kSize = 1 << 20;

struct Fixture {
  // The complete DER, with content and signer's certificate inside. Both benchmarks verify these
  // same bytes and need no other input.
  std::vector<uint8_t> p7;
  X509* cert = nullptr;

  // Makes a self-signed certificate, valid for an hour either side of now, and signs random
  // content with it once, so no signing is timed.
  Fixture() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    cert = X509_new();
    // Zero-based version number: 2 is X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());

    std::vector<uint8_t> data(kSize);
    RAND_bytes(data.data(), static_cast<int>(kSize));
    // The BIO reads data in place, so the vector must outlive the signing.
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(kSize));
    // PKCS7_BINARY prevents line-ending translation. Without PKCS7_DETACHED the content is
    // embedded, and without PKCS7_NOATTR the signature covers attributes holding the content's
    // digest, so verifying means hashing 1 MiB and checking one RSA signature.
    PKCS7* signedData = PKCS7_sign(cert, key, nullptr, in, PKCS7_BINARY);
    unsigned char* der = nullptr;
    int len = i2d_PKCS7(signedData, &der);
    p7.assign(der, der + len);
    OPENSSL_free(der);
    PKCS7_free(signedData);
    BIO_free(in);
    EVP_PKEY_free(key);
  }
  // Releases the certificate when the static in Shared() is destroyed at exit.
  ~Fixture() { X509_free(cert); }
};

const Fixture& Shared() {
  static const Fixture fixture;
  return fixture;
}

void BM_P7Verify_Ours(benchmark::State& state) {
  const Fixture& f = Shared();
  for (auto _ : state) {
    // The null pointer and zero length stand where detached content would go; with
    // XOPL_P7_ATTACHED the content comes from the structure. Zero means success.
    if (xopl_p7sign_verify(static_cast<int32_t>(f.p7.size()), f.p7.data(), nullptr, 0, nullptr,
                           XOPL_P7_ATTACHED) != 0) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_P7Verify_OpenSsl(benchmark::State& state) {
  const Fixture& f = Shared();
  for (auto _ : state) {
    // Decoding is part of the work on both sides.
    const unsigned char* p = f.p7.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(f.p7.size()));
    // No certificates, store or detached content are passed: the signer's certificate is found in
    // the structure, and PKCS7_NOVERIFY skips the chain check that would need a store.
    int ok = p7 != nullptr &&
             PKCS7_verify(p7, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY);
    // Runs before the result is tested, so a failed iteration releases the object too.
    PKCS7_free(p7);
    if (!ok) {
      state.SkipWithError("PKCS7_verify failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_P7Verify_Ours);
BENCHMARK(BM_P7Verify_OpenSsl);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  wydbench::RatioReporter reporter;
  // A goal of 1.0 asks for at least OpenSSL's speed. The names must match the registered
  // functions, or the pair is printed as not measured.
  reporter.Compare("P7 verify attached RSA 1 MiB vs PKCS7_verify", "BM_P7Verify_Ours",
                   "BM_P7Verify_OpenSsl", 1.0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
