// The engine against plain OpenSSL doing the same work. Signing over the
// software store: wyd_acx_p7sign (attached, RSA-2048, SHA-256) against
// CMS_sign without attributes plus DER and Base64; wyd_acx_sign with SM2
// against EVP_DigestSign; Sign with one store certificate, inventory and
// consent included, against EVP_DigestSign plus Base64. The inventory over
// 1024 store certificates against 32 inventories of 32 (same certificates
// in all). Digest and PKCS#7 verification: wyd_acx_hash of 1 MiB (SHA-256 through the CSP digest,
// SM3 in process) against EVP_Digest, and scp_vs_pkcs7Verify of an attached RSA SignedData over 1
// MiB, handed over as Base64, against Base64 decoding and CMS_verify (signature and digest only, no
// chain building).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/flow.h"
#include "wyd_acx/src/hash_verify.h"
#include "wyd_acx/src/inventory.h"
#include "wyd_acx/src/sign.h"
#include "wyd_acx/src/ui.h"
#include "xcore/base64.h"
#include "xcore/memory.h"
#include "xplat/capi.h"
#include "xwcyt/certstore.h"

namespace {

// One mebibyte, 1048576 bytes. It is the size of Message() and the factor in the throughput
// figures, so the two stay in step.
constexpr size_t kSize = 1 << 20;

// The message is filled with random bytes on the first call and kept, so both sides of a
// comparison work on the same bytes and generating them falls outside the timed loops. The
// reference stays valid until the statics are destroyed at exit.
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

  // Builds key, certificate and SignedData in one go and keeps just the Base64 text. The
  // certificate travels inside the SignedData, so a verifier needs nothing else from here.
  SignedData() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which the key usage extension below
    // requires.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-issued. The name is
    // copied here, so its entries must be added first.
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(usage, 0, 1);  // digitalSignature
    // The 1 after the value marks the extension critical. It has to be added before X509_sign,
    // since the signature covers the extensions.
    X509_add1_ext_i2d(cert, NID_key_usage, usage, 1, X509V3_ADD_DEFAULT);
    ASN1_BIT_STRING_free(usage);
    X509_sign(cert, key, EVP_sha256());

    const std::vector<uint8_t>& data = Message();
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    // CMS_BINARY keeps the content from being translated to MIME line endings. Without
    // CMS_DETACHED the content is embedded, and without CMS_NOATTR the signature is made over
    // signed attributes that carry the content's digest.
    CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY);
    unsigned char* der = nullptr;
    int len = i2d_CMS_ContentInfo(cms, &der);
    // Base64 takes four characters for each started group of three bytes, and EVP_EncodeBlock adds
    // a NUL: 10 bytes of DER need 12 / 3 * 4 + 1 = 17. The second resize cuts the string to the
    // returned length, 16, which drops the NUL.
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

// Built on first use, so a run whose filter leaves out both PKCS#7 verifications does not pay for
// it. Its constructor calls Message(), which therefore exists first.
const SignedData& Shared() {
  static const SignedData signedData;
  return signedData;
}

// Arg: the digest id, 103 or 110.
void BM_Hash_Ours(benchmark::State& state) {
  const std::vector<uint8_t>& data = Message();
  auto id = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // A positive result counts as success here, unlike scp_vs_pkcs7Verify below, where zero does.
    if (wyd_acx_hash(data.data(), static_cast<int32_t>(data.size()), id) <= 0) {
      state.SkipWithError("wyd_acx_hash failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Hash_OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t>& data = Message();
  // Fetched once before the loop, so looking up the algorithm is not timed. Argument 110 gives SM3
  // and any other value SHA-256.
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
    // The length is that of the Base64 text, not of the DER. The message is passed too, although
    // the SignedData already contains it.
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
  // Four Base64 characters decode to three bytes, so this holds the whole decoded text, padding
  // included. It is allocated once and reused by each iteration.
  std::vector<unsigned char> der(p7.size() / 4 * 3);
  for (auto _ : state) {
    // EVP_DecodeBlock counts padding as zero bytes, so len can exceed the DER by one or two. That
    // does no harm, because d2i_CMS_ContentInfo stops where the outer structure ends.
    int len = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(p7.data()),
                              static_cast<int>(p7.size()));
    // d2i_CMS_ContentInfo advances the pointer it is given, hence a fresh copy for each iteration.
    const unsigned char* p = der.data();
    CMS_ContentInfo* cms = len > 0 ? d2i_CMS_ContentInfo(nullptr, &p, len) : nullptr;
    // The null arguments are extra certificates, trust store, detached content and output. The
    // signer's certificate and the content come from the structure itself, and
    // CMS_NO_SIGNER_CERT_VERIFY makes the missing trust store acceptable.
    int ok = cms != nullptr && CMS_verify(cms, nullptr, nullptr, nullptr, nullptr,
                                          CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    // Freed before the result is tested, so the failure path releases it as well. A null pointer
    // is accepted.
    CMS_ContentInfo_free(cms);
    if (!ok) {
      state.SkipWithError("CMS_verify failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// ---- Signing over the software store ----

constexpr char kOrigin[] = "http://bench.example";
// The same name appears as a UTF-16 literal in SigningHome(). The registry entry and the provider
// name given to CryptAcquireContextW must agree, so change both together.
constexpr char kSm2Csp[] = "Bench SM2 CSP";

// Returns a borrowed key that callers must not free. The first call generates both keys whichever
// is asked for, and any type other than "RSA" yields the SM2 one. The engine's store and the
// OpenSSL references thus sign with the same keys.
EVP_PKEY* SharedKey(const char* type) {
  // EVP_PKEY_Q_keygen reads the bit count from its variable arguments as a size_t, so a plain int
  // literal would have the wrong type.
  static EVP_PKEY* rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
  static EVP_PKEY* sm2 = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  return std::string(type) == "RSA" ? rsa : sm2;
}

// Makes a self-signed certificate for key and returns its DER. The subject is the same each time,
// so the serial is what tells certificates of one key apart.
std::vector<uint8_t> CertOf(EVP_PKEY* key, long serial) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  // The signature digest follows the key type: SHA-256 for RSA, SM3 for the SM2 key.
  X509_sign(x, key, EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? EVP_sha256() : EVP_sm3());
  unsigned char* der = nullptr;
  int len = i2d_X509(x, &der);
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// Adds a certificate to the current home's "MY" store, so UseHome must have run. With a provider,
// the certificate is also linked to the key container that holds its private key; with a null
// provider the container is not read and may be null too.
void AddToStore(const std::vector<uint8_t>& cert, const char16_t* provider, DWORD type,
                DWORD keySpec, const char16_t* container) {
  HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
  PCCERT_CONTEXT added = nullptr;
  CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert.data(),
                                   static_cast<DWORD>(cert.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                   &added);
  if (provider != nullptr) {
    // CRYPT_KEY_PROV_INFO takes pointers to mutable strings, so the names are copied into locals
    // that live past the property call.
    std::u16string c = container, p = provider;
    CRYPT_KEY_PROV_INFO link{c.data(), p.data(), type, 0, 0, nullptr, keySpec};
    CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &link);
  }
  CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
}

// Puts a key and a new certificate for it into a container, then links the certificate to that
// container from "MY". Provider, type, key spec and container name go unchanged to both steps,
// because the link finds the key by exactly these values.
void AddWithKey(EVP_PKEY* key, long serial, const char16_t* provider, DWORD type, DWORD keySpec,
                const char16_t* container) {
  std::vector<uint8_t> cert = CertOf(key, serial);
  unsigned char* pkcs8 = nullptr;
  // The private key crosses from OpenSSL to the CSP as PKCS#8 DER. The intermediate object can go
  // as soon as it is encoded.
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  int pkcs8Len = i2d_PKCS8_PRIV_KEY_INFO(info, &pkcs8);
  PKCS8_PRIV_KEY_INFO_free(info);
  HCRYPTPROV prov = 0;
  HCRYPTKEY handle = 0;
  // CRYPT_NEWKEYSET creates the container, which must exist before a key can be imported into it.
  CryptAcquireContextW(&prov, container, provider, type, CRYPT_NEWKEYSET);
  CryptImportPkcs8Key(prov, keySpec, pkcs8, static_cast<DWORD>(pkcs8Len), &handle);
  // KP_CERTIFICATE takes no length: the DER header states it.
  CryptSetKeyParam(handle, KP_CERTIFICATE, cert.data(), 0);
  CryptDestroyKey(handle);
  CryptReleaseContext(prov, 0);
  OPENSSL_free(pkcs8);
  AddToStore(cert, provider, type, keySpec, container);
}

// Makes a data home current: its store freshly read, nothing selected.
void UseHome(const std::string& home) {
  // The selection came from the home being left, so it is dropped first. The stores are reset
  // last, once both variables name the new home; the 1 in setenv lets a later home overwrite an
  // earlier one.
  wyd_acx_releaseSelectedCert();
  setenv("WYD_ACX_HOME", home.c_str(), 1);
  setenv("WYD_ACX_SYSCONF_DIR", (home + "/etc").c_str(), 1);
  xwcyt_certstore_resetStores();
}

// The data homes made so far, removed when the benchmarks end.
std::vector<std::string>& Homes() {
  static std::vector<std::string> homes;
  return homes;
}

// mkdtemp creates the directory and replaces the six X in place, so it needs the string's writable
// buffer. The path is recorded at once, which is how main finds it for removal.
std::string NewHome() {
  std::string home = std::filesystem::temp_directory_path() / "wyd_engine_bench_XXXXXX";
  return Homes().emplace_back(mkdtemp(home.data()));
}

// A home with one RSA key (Enhanced RSA and AES provider) and one SM2 key (a
// registered CSP), each linked from "MY"; the bench's origin may sign.
const std::string& SigningHome() {
  static const std::string home = [] {
    std::string h = NewHome();
    // The new home must be current before the certificates are added, since AddToStore writes to
    // whichever home is set.
    UseHome(h);
    std::filesystem::create_directories(h + "/registry.d");
    // The registration comes before the SM2 key is added, because acquiring a context names this
    // provider. The stream is a temporary, so the file is flushed and closed by the end of the
    // statement.
    std::ofstream(h + "/registry.d/csp.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" << kSm2Csp
        << "]\r\n\"Type\"=dword:00000001\r\n";
    std::ofstream(h + "/allowed-origins") << kOrigin << "\n";
    AddWithKey(SharedKey("RSA"), 1, u"Microsoft Enhanced RSA and AES Cryptographic Provider",
               PROV_RSA_AES, AT_KEYEXCHANGE, u"rsa");
    // PROV_RSA_FULL is type 1, the value written to the registry entry above; the two must match.
    AddWithKey(SharedKey("SM2"), 2, u"Bench SM2 CSP", PROV_RSA_FULL, AT_SIGNATURE, u"sm2");
    return h;
  }();
  return home;
}

// Selects the store's certificate of alg ("RSA" or "SM2") for the engine's
// signing operations, which leave the selection in place.
bool Select(const char* alg) {
  // SigningHome() may have been built long before, with another benchmark's home current since, so
  // it is made current again. This also releases an earlier selection, so the assignment below
  // does not overwrite one.
  UseHome(SigningHome());
  PtrList* list = nullptr;
  // Exactly one match is required. On any other count the short-circuit below keeps the first item
  // from being read.
  bool ok = wyd_acx_getAllSignCerts(alg, &list) == 1;
  wyd_acx_certinfo info{};
  ok = ok && wyd_acx_certinfo_fromItem(
                 static_cast<const wyd_acx_certitem*>(xcore_list_get(list, 0)), &info) == 0;
  // The state takes over the certificate info, and wyd_acx_releaseSelectedCert gives it up later.
  // The list is freed right after, so the info must not depend on it.
  if (ok) GetDispatchState()->selectedCert = wyd_acx_certinfo_move(&info);
  xcore_ptrlist_free(list);
  GetDispatchState()->signHashAlg = 103;
  return ok;
}

// Size 1024 gives the first KiB of the message; any other size gives the whole 1 MiB. A new
// benchmark argument therefore needs a case here, or it would be measured over the wrong length.
const std::vector<uint8_t>& Data(size_t size) {
  static const std::vector<uint8_t> kib(Message().begin(), Message().begin() + 1024);
  return size == 1024 ? kib : Message();
}

std::string Text(int64_t size) {
  return std::string(static_cast<size_t>(size), '\0');
}

// Arg: bytes signed.
void BM_P7Sign_Ours(benchmark::State& state) {
  if (!Select("RSA")) return state.SkipWithError("no store certificate");
  const std::vector<uint8_t>& data = Data(static_cast<size_t>(state.range(0)));
  // Base64 length of the content, plus 8192 for the certificate, signature and framing, plus one.
  // For 1024 bytes that is 1026 / 3 * 4 = 1368, then 9561 in all. The OpenSSL case uses the same
  // formula.
  int64_t capacity = (static_cast<int64_t>(data.size()) + 2) / 3 * 4 + 8192 + 1;
  std::string out = Text(capacity);
  for (auto _ : state) {
    if (wyd_acx_p7sign(data.data(), static_cast<int32_t>(data.size()), 0, out.data(), capacity) <=
        0) {
      state.SkipWithError("wyd_acx_p7sign failed");
      break;
    }
  }
  wyd_acx_releaseSelectedCert();
}

void BM_P7Sign_OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data(static_cast<size_t>(state.range(0)));
  // Same key and serial as the store's RSA certificate, so both sides embed a certificate of the
  // same shape. Making and parsing it stays outside the loop.
  std::vector<uint8_t> der = CertOf(SharedKey("RSA"), 1);
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  std::string out = Text((static_cast<int64_t>(data.size()) + 2) / 3 * 4 + 8192 + 1);
  for (auto _ : state) {
    // Signing reads the BIO to its end, so each iteration needs a new one. It refers to the
    // message without copying it.
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    // CMS_NOATTR signs the content's digest directly, with no signed attributes, to match the
    // structure the engine is measured on.
    CMS_ContentInfo* cms = CMS_sign(cert, SharedKey("RSA"), nullptr, in, CMS_BINARY | CMS_NOATTR);
    unsigned char* encoded = nullptr;
    int len = cms != nullptr ? i2d_CMS_ContentInfo(cms, &encoded) : -1;
    if (len <= 0) state.SkipWithError("CMS_sign failed");
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), encoded, len);
    OPENSSL_free(encoded);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
  }
  X509_free(cert);
}

void BM_SignSm2_Ours(benchmark::State& state) {
  if (!Select("SM2")) return state.SkipWithError("no store certificate");
  const std::vector<uint8_t>& data = Data(1024);
  std::string out = Text(WYD_RAW_SIGN_TEXT + 1);
  for (auto _ : state) {
    if (wyd_acx_sign(data.data(), 1024, out.data()) <= 0) {
      state.SkipWithError("wyd_acx_sign failed");
      break;
    }
  }
  wyd_acx_releaseSelectedCert();
}

void BM_SignSm2_OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data(1024);
  uint8_t sig[256];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // EVP_DigestSign reads len as the buffer's capacity and overwrites it with the signature's
    // length, so it is set afresh each time.
    size_t len = sizeof sig;
    EVP_DigestSignInit(ctx, &pctx, EVP_sm3(), nullptr, SharedKey("SM2"));
    // The SM2 identity is hashed ahead of the message, so it must be set after the init call has
    // produced pctx and before any data is signed. pctx belongs to ctx and is freed with it.
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    if (EVP_DigestSign(ctx, sig, &len, data.data(), data.size()) != 1) {
      state.SkipWithError("EVP_DigestSign failed");
    }
    EVP_MD_CTX_free(ctx);
  }
}

void BM_SignWhole_Ours(benchmark::State& state) {
  UseHome(SigningHome());
  // Must equal the line SigningHome() writes to allowed-origins. No certificate is selected
  // beforehand: finding one is part of what this case measures.
  wyd_acx_setRequestOrigin(kOrigin);
  GetDispatchState()->signHashAlg = 103;
  const std::vector<uint8_t>& data = Data(1024);
  for (auto _ : state) {
    if (Sign(data.data(), "RSA", 1024, WYD_SIGN_RAW) != 0) {
      state.SkipWithError("Sign failed");
      break;
    }
    // Done inside the loop, so releasing the texts counts towards the engine's time.
    DispatchState_freeHeapTexts(GetDispatchState());
  }
}

void BM_SignWhole_OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data(1024);
  uint8_t sig[512];
  // Large enough for the whole sig buffer: 512 bytes become 684 characters and a NUL. An RSA-2048
  // signature of 256 bytes takes 344.
  char text[1025];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = sizeof sig;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, SharedKey("RSA")) != 1 ||
        EVP_DigestSign(ctx, sig, &len, data.data(), data.size()) != 1) {
      state.SkipWithError("EVP_DigestSign failed");
    }
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), sig, static_cast<int>(len));
    EVP_MD_CTX_free(ctx);
  }
}

// A home whose store holds count certificates (no keys: the inventory only lists).
const std::string& InventoryHome(int64_t count) {
  static std::map<int64_t, std::string> homes;
  // An empty string marks a count whose home is not built yet. References into a std::map survive
  // later insertions, so the returned one stays valid when another count is added.
  std::string& home = homes[count];
  if (home.empty()) {
    home = NewHome();
    UseHome(home);
    for (int64_t i = 0; i < count; ++i) {
      // Issuer and key are shared, so distinct serials keep CERT_STORE_ADD_REPLACE_EXISTING from
      // replacing one certificate with the next. A count of 32 uses serials 1000 to 1031.
      AddToStore(CertOf(SharedKey("RSA"), 1000 + i), nullptr, 0, 0, nullptr);
    }
  }
  return home;
}

// Arg: certificates in the store. Each iteration lists 1024 certificates in
// all: 1024 inventories of one, 32 of 32, or one of 1024.
void BM_Inventory(benchmark::State& state) {
  int64_t count = state.range(0);
  UseHome(InventoryHome(count));
  for (auto _ : state) {
    // A count of 32 gives 32 rounds and 1024 gives one. The count must divide 1024, or the cases
    // would list different totals.
    for (int64_t round = 0; round < 1024 / count; ++round) {
      PtrList* list = nullptr;
      if (wyd_acx_getAllSignCerts(nullptr, &list) != count) state.SkipWithError("inventory");
      xcore_ptrlist_free(list);
      // Makes the next round read the store again, so each inventory bears the full cost of
      // loading its certificates.
      xwcyt_certstore_resetStores();
    }
  }
}

// The argument becomes part of the case's name, as in BM_P7Sign_Ours/1048576 for 1 << 20. The
// Compare calls in main look results up by these names, so a changed argument must be changed
// there too.
BENCHMARK(BM_P7Sign_Ours)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_P7Sign_OpenSsl)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_SignSm2_Ours);
BENCHMARK(BM_SignSm2_OpenSsl);
BENCHMARK(BM_SignWhole_Ours);
BENCHMARK(BM_SignWhole_OpenSsl);
BENCHMARK(BM_Inventory)->Arg(32)->Arg(1024);

BENCHMARK(BM_Hash_Ours)->Arg(103)->Arg(110);
BENCHMARK(BM_Hash_OpenSsl)->Arg(103)->Arg(110);
BENCHMARK(BM_P7Verify_Ours);
BENCHMARK(BM_P7Verify_OpenSsl);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  wydbench::RatioReporter reporter;
  // The goal is the lowest accepted ratio of reference time to our time: 0.95 lets the engine take
  // about 1.05 times as long as OpenSSL, 0.8 lets it take 1.25 times as long. A missed goal is
  // printed and does not change the exit status.
  reporter.Compare("wyd_acx_hash SHA-256 1 MiB vs EVP_Digest", "BM_Hash_Ours/103",
                   "BM_Hash_OpenSsl/103", 0.95);
  reporter.Compare("wyd_acx_hash SM3 1 MiB vs EVP_Digest", "BM_Hash_Ours/110",
                   "BM_Hash_OpenSsl/110", 0.95);
  reporter.Compare("scp_vs_pkcs7Verify 1 MiB vs CMS_verify", "BM_P7Verify_Ours",
                   "BM_P7Verify_OpenSsl", 0.9);
  reporter.Compare("wyd_acx_p7sign 1 KiB vs CMS_sign", "BM_P7Sign_Ours/1024",
                   "BM_P7Sign_OpenSsl/1024", 0.9);
  reporter.Compare("wyd_acx_p7sign 1 MiB vs CMS_sign", "BM_P7Sign_Ours/1048576",
                   "BM_P7Sign_OpenSsl/1048576", 0.9);
  reporter.Compare("wyd_acx_sign SM2 1 KiB vs EVP_DigestSign", "BM_SignSm2_Ours",
                   "BM_SignSm2_OpenSsl", 0.85);
  reporter.Compare("Sign (inventory included) vs EVP_DigestSign", "BM_SignWhole_Ours",
                   "BM_SignWhole_OpenSsl", 0.8);
  // Here the reference is the engine itself. Both cases list 1024 certificates, so a ratio well
  // below 1 shows a cost per certificate that grows with the size of the store.
  reporter.Compare("inventory of 1024 vs 32 of 32 (1.33x)", "BM_Inventory/1024", "BM_Inventory/32",
                   0.75);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The last selection is released while its home still exists; the directories go afterwards.
  wyd_acx_releaseSelectedCert();
  for (const std::string& home : Homes()) std::filesystem::remove_all(home);
  return 0;
}
