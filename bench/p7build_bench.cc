// Building an attached SignedData with the library's encoder against OpenSSL
// building the same structure (PKCS7 with the same certificate, content and a
// precomputed signature, no signed attributes), over 1 KiB and 1 MiB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

#include "bench/ratio_reporter.h"
#include "xasn1/xasn1_algid.h"
#include "xasn1/xasn1_pkcs7.h"
#include "xcore/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One RSA-2048 certificate and a signature over the content, made once.
struct Fixture {
  // The fixture has no destructor: its one instance is the static in Shared(), which lives as long
  // as the process.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // DER of cert. Our encoder takes the certificate in this form while OpenSSL takes the X509
  // object, so both embed the same certificate.
  Bytes der;
  Bytes signature;

  Fixture() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x12345);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench Signer"), -1, -1, 0);
    // Copies the finished subject, so both entries must be in place by now.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Comes after all the fields are set, because the signature covers them. i2d_X509 then encodes
    // the finished certificate.
    X509_sign(cert, key, EVP_sha256());
    unsigned char* p = nullptr;
    int n = i2d_X509(cert, &p);
    der.assign(p, p + n);
    OPENSSL_free(p);
    signature.assign(256, 0x5A);  // any 256 bytes: neither side looks at them
  }
};

const Fixture& Shared() {
  static const Fixture fixture;
  return fixture;
}

// A fixed pattern, the low byte of i * 31, so the same size gives the same content each time. Byte
// 9 is 279 - 256 = 23.
Bytes Content(size_t size) {
  Bytes content(size);
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 31);
  return content;
}

// Used for the comparison in main; the timed loop calls the encoder directly, so this extra copy
// is not measured. A failed encoding gives an empty vector, which cannot equal OpenSSL's output.
Bytes Ours(const Fixture& f, const Bytes& content) {
  uint8_t* out = nullptr;
  int32_t n =
      xasn1_p7sign_encode_attach(content.data(), static_cast<int32_t>(content.size()), f.der.data(),
                                 static_cast<int32_t>(f.der.size()), f.signature.data(),
                                 static_cast<int32_t>(f.signature.size()), XCORE_KID_SHA256, &out);
  Bytes p7(out, out + (n > 0 ? n : 0));
  xcore_free(out);
  return p7;
}

// OpenSSL's PKCS7 objects filled and encoded into one buffer of the right size.
int OpenSsl(const Fixture& f, const Bytes& content, unsigned char** out) {
  // The type must be set before the content and the certificate can be added, since it creates the
  // SignedData they go into. Any failing step skips the rest and leaves n at -1.
  PKCS7* p7 = PKCS7_new();
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  int n = -1;
  if (PKCS7_set_type(p7, NID_pkcs7_signed) && PKCS7_content_new(p7, NID_pkcs7_data) &&
      PKCS7_add_certificate(p7, f.cert) &&
      PKCS7_SIGNER_INFO_set(si, f.cert, X509_get0_pubkey(f.cert), EVP_sha256()) &&
      PKCS7_add_signer(p7, si)) {
    si = nullptr;  // owned by p7 now
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    // Stores the prepared bytes where PKCS7_sign would have put a computed signature. Both set
    // calls copy their input, so OpenSSL's time includes copying the content.
    ASN1_STRING_set(signer->enc_digest, f.signature.data(), static_cast<int>(f.signature.size()));
    ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, content.data(),
                          static_cast<int>(content.size()));
    // With *out null, i2d_PKCS7 allocates the buffer and the caller releases it with OPENSSL_free.
    // Callers must therefore pass a null pointer in.
    n = i2d_PKCS7(p7, out);
  }
  // Does nothing once p7 has taken the signer; it releases si when a step before that failed.
  PKCS7_SIGNER_INFO_free(si);
  PKCS7_free(p7);
  return n;
}

void BM_P7AttachOurs(benchmark::State& state) {
  const Fixture& f = Shared();
  Bytes content = Content(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint8_t* out = nullptr;
    int32_t n = xasn1_p7sign_encode_attach(content.data(), static_cast<int32_t>(content.size()),
                                           f.der.data(), static_cast<int32_t>(f.der.size()),
                                           f.signature.data(), 256, XCORE_KID_SHA256, &out);
    if (n <= 0) {
      state.SkipWithError("encoding failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    // The encoder allocates a new buffer per call, so freeing it belongs in the loop. The OpenSSL
    // case does the same with its own.
    xcore_free(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_P7AttachOpenSsl(benchmark::State& state) {
  const Fixture& f = Shared();
  Bytes content = Content(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    unsigned char* out = nullptr;
    if (OpenSsl(f, content, &out) <= 0) {
      state.SkipWithError("OpenSSL encoding failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    OPENSSL_free(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The arguments become name suffixes, /1024 and /1048576, which the Compare calls in main must
// repeat exactly.
BENCHMARK(BM_P7AttachOurs)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_P7AttachOpenSsl)->Arg(1024)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both sides must build the same structure for the comparison to mean anything.
  Bytes content = Content(1024);
  unsigned char* ref = nullptr;
  int n = OpenSsl(Shared(), content, &ref);
  // Compares the encodings byte for byte, with one certificate, content and signature on both
  // sides. The n > 0 test comes first, so a failed reference is not read and counts as a mismatch.
  bool same = n > 0 && Ours(Shared(), content) == Bytes(ref, ref + n);
  OPENSSL_free(ref);
  std::printf("SignedData bytes %s OpenSSL's\n", same ? "identical to" : "DIFFER from");

  wydbench::RatioReporter reporter;
  reporter.Compare("attached SignedData 1 KiB vs OpenSSL", "BM_P7AttachOurs/1024",
                   "BM_P7AttachOpenSsl/1024", 1.0);
  reporter.Compare("attached SignedData 1 MiB vs OpenSSL", "BM_P7AttachOurs/1048576",
                   "BM_P7AttachOpenSsl/1048576", 1.0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The exit status reports whether the two encodings agreed. A speed below the goal shows in the
  // output alone.
  return same ? 0 : 1;
}
