// The engine's digest and PKCS#7 verification against plain OpenSSL doing the
// same work: wyd_acx_hash of 1 MiB (SHA-256 through the CSP digest, SM3 in
// process) against EVP_Digest, and scp_vs_pkcs7Verify of an attached RSA
// SignedData over 1 MiB, handed over as Base64, against Base64 decoding and
// CMS_verify (signature and digest only, no chain building).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "wyd_acx/src/hash_verify.h"

namespace {

constexpr size_t kSize = 1 << 20;

const std::vector<uint8_t>& Message() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kSize);
    RAND_bytes(d.data(), static_cast<int>(kSize));
    return d;
  }();
  return data;
}

// A self-signed RSA signing certificate (digitalSignature) and an attached
// CMS SignedData by it over the message, as Base64 text.
struct SignedData {
  std::string base64;

  SignedData() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(usage, 0, 1);  // digitalSignature
    X509_add1_ext_i2d(cert, NID_key_usage, usage, 1, X509V3_ADD_DEFAULT);
    ASN1_BIT_STRING_free(usage);
    X509_sign(cert, key, EVP_sha256());

    const std::vector<uint8_t>& data = Message();
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY);
    unsigned char* der = nullptr;
    int len = i2d_CMS_ContentInfo(cms, &der);
    base64.resize(static_cast<size_t>(len + 2) / 3 * 4 + 1);
    base64.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der, len)));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

const SignedData& Shared() {
  static const SignedData signedData;
  return signedData;
}

// Arg: the digest id, 103 or 110.
void BM_Hash_Ours(benchmark::State& state) {
  const std::vector<uint8_t>& data = Message();
  auto id = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    if (wyd_acx_hash(data.data(), static_cast<int32_t>(data.size()), id) <= 0) {
      state.SkipWithError("wyd_acx_hash failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Hash_OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t>& data = Message();
  EVP_MD* md = EVP_MD_fetch(nullptr, state.range(0) == 110 ? "SM3" : "SHA256", nullptr);
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_P7Verify_Ours(benchmark::State& state) {
  const std::string& p7 = Shared().base64;
  const std::vector<uint8_t>& data = Message();
  for (auto _ : state) {
    if (scp_vs_pkcs7Verify(static_cast<int32_t>(p7.size()), p7.c_str(), data.data(),
                           static_cast<int32_t>(data.size())) != 0) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_P7Verify_OpenSsl(benchmark::State& state) {
  const std::string& p7 = Shared().base64;
  std::vector<unsigned char> der(p7.size() / 4 * 3);
  for (auto _ : state) {
    int len = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(p7.data()),
                              static_cast<int>(p7.size()));
    const unsigned char* p = der.data();
    CMS_ContentInfo* cms = len > 0 ? d2i_CMS_ContentInfo(nullptr, &p, len) : nullptr;
    int ok = cms != nullptr && CMS_verify(cms, nullptr, nullptr, nullptr, nullptr,
                                          CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    CMS_ContentInfo_free(cms);
    if (!ok) {
      state.SkipWithError("CMS_verify failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_Hash_Ours)->Arg(103)->Arg(110);
BENCHMARK(BM_Hash_OpenSsl)->Arg(103)->Arg(110);
BENCHMARK(BM_P7Verify_Ours);
BENCHMARK(BM_P7Verify_OpenSsl);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  wydbench::RatioReporter reporter;
  reporter.Compare("wyd_acx_hash SHA-256 1 MiB vs EVP_Digest", "BM_Hash_Ours/103",
                   "BM_Hash_OpenSsl/103", 0.95);
  reporter.Compare("wyd_acx_hash SM3 1 MiB vs EVP_Digest", "BM_Hash_Ours/110",
                   "BM_Hash_OpenSsl/110", 0.95);
  reporter.Compare("scp_vs_pkcs7Verify 1 MiB vs CMS_verify", "BM_P7Verify_Ours",
                   "BM_P7Verify_OpenSsl", 0.9);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
