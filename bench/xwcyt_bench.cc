// One RSA-2048 SHA-256 signature through the CSP signing context (bind, sign,
// release, as the signing operations do per request) against OpenSSL signing
// with the same key in memory. The key lives in the software CryptoAPI's files
// under a data home made for this run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "xplat/capi.h"
#include "xwcyt/certstore.h"
#include "xwcyt/signctx.h"

namespace {

// Signs the same 1 KiB with one RSA key by two routes, the CSP signing context and plain EVP.
// Setup makes the key, imports it into a provider container, links a certificate to it and leaves
// the results in the two globals. The benchmarks only read those globals, so main runs Setup first
// and frees them after the last run.
const std::string kData(1024, 'd');
EVP_PKEY* g_key = nullptr;
PtrList* g_certs = nullptr;

std::vector<uint8_t> SelfSigned(EVP_PKEY* key) {
  X509* x = X509_new();
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  // Signing comes last because the signature covers the names, dates and public key set above.
  X509_sign(x, key, EVP_sha256());
  unsigned char* der = nullptr;
  int len = i2d_X509(x, &der);
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// A container of the Enhanced RSA and AES provider and a "MY" certificate linked to it.
void Setup() {
  // mkdtemp replaces the six X characters inside this string, so the /etc path built from it
  // afterwards points into the new folder.
  std::string home = std::filesystem::temp_directory_path() / "wyd_xwcyt_bench_XXXXXX";
  setenv("WYD_ACX_HOME", mkdtemp(home.data()), 1);
  setenv("WYD_ACX_SYSCONF_DIR", (home + "/etc").c_str(), 1);
  g_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
  std::vector<uint8_t> cert = SelfSigned(g_key);
  unsigned char* pkcs8 = nullptr;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(g_key);
  int pkcs8Len = i2d_PKCS8_PRIV_KEY_INFO(info, &pkcs8);
  PKCS8_PRIV_KEY_INFO_free(info);

  const char16_t kProvider[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  CryptAcquireContextW(&prov, u"bench", kProvider, PROV_RSA_AES, CRYPT_NEWKEYSET);
  CryptImportPkcs8Key(prov, AT_KEYEXCHANGE, pkcs8, static_cast<DWORD>(pkcs8Len), &key);
  // This call takes no length; the DER header of the certificate carries its own.
  CryptSetKeyParam(key, KP_CERTIFICATE, cert.data(), 0);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  OPENSSL_free(pkcs8);

  HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
  PCCERT_CONTEXT added = nullptr;
  CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert.data(),
                                   static_cast<DWORD>(cert.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                   &added);
  // The link structure wants writable strings, hence these copies, which must live until the
  // property is set. Container, provider, type and key spec repeat the values used for the import,
  // since they lead from the certificate to its private key.
  std::u16string container = u"bench", provider = kProvider;
  CRYPT_KEY_PROV_INFO link{container.data(), provider.data(), PROV_RSA_AES, 0, 0,
                           nullptr,          AT_KEYEXCHANGE};
  CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &link);
  CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
  xwcyt_certstore_findAll(201, &g_certs);
}

void BM_Sign_CspContext(benchmark::State& state) {
  // Borrowed from the list, which main frees after the runs.
  auto* cert = static_cast<PCCERT_CONTEXT>(xcore_list_get(g_certs, 0));
  uint8_t sig[1024];
  for (auto _ : state) {
    xwcyt_signctx* ctx = xwcyt_signctx_new();
    xwcyt_signctx_setCert(ctx, cert);
    ctx->digestId = 103;
    // The result is the signature length, and a 2048-bit key gives 2048 / 8 = 256 bytes. Any other
    // value counts as a failure.
    if (xwcyt_signctx_sign(ctx, reinterpret_cast<const uint8_t*>(kData.data()),
                           static_cast<int32_t>(kData.size()), sig) != 256) {
      state.SkipWithError("signing failed");
    }
    xwcyt_signctx_free(ctx);
  }
}

void BM_Sign_OpenSsl(benchmark::State& state) {
  uint8_t sig[1024];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Holds the buffer size going in and the signature size coming out, so each pass must set it
    // back to 1024.
    size_t len = sizeof sig;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, g_key) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(kData.data()),
                       kData.size()) != 1) {
      state.SkipWithError("signing failed");
    }
    EVP_MD_CTX_free(ctx);
  }
}

BENCHMARK(BM_Sign_CspContext);
BENCHMARK(BM_Sign_OpenSsl);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before the run, as the benchmarks use g_key and g_certs without checking them.
  Setup();
  wydbench::RatioReporter reporter;
  reporter.Compare("RSA-2048 sign through the CSP", "BM_Sign_CspContext", "BM_Sign_OpenSsl", 0.8);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  xcore_ptrlist_free(g_certs);
  EVP_PKEY_free(g_key);
  // The folder's name was local to Setup, so it is read back from the environment.
  std::filesystem::remove_all(getenv("WYD_ACX_HOME"));
  return 0;
}
