// The exponent-3 forgery of PKCS#1 v1.5 signatures: a real forgery (a
// DigestInfo parser takes it, its cube is the crafted block), refused by our
// verification and by OpenSSL's.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/rsa_forgery.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "xopl/owners.h"
#include "xopl/x509cert.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The public-key operation with the given padding; nullopt when OpenSSL
// refuses the block.
std::optional<Bytes> Recover(EVP_PKEY* key, int padding, const Bytes& sig) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t len = out.size();
  if (EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
      EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, sig.data(), sig.size()) != 1)
    return std::nullopt;
  out.resize(len);
  return out;
}

// What a verifier that parses the DigestInfo concludes: the algorithm and
// digest that the block after the type 01 padding decodes to.
struct Parsed {
  int nid;
  Bytes digest;
};
std::optional<Parsed> LenientParse(EVP_PKEY* key, const Bytes& sig) {
  auto payload = Recover(key, RSA_PKCS1_PADDING, sig);
  if (!payload) return std::nullopt;
  const unsigned char* p = payload->data();
  X509SigPtr info(d2i_X509_SIG(nullptr, &p, static_cast<long>(payload->size())));
  if (info == nullptr || p != payload->data() + payload->size()) return std::nullopt;
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(info.get(), &alg, &digest);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  return Parsed{OBJ_obj2nid(oid), Bytes(digest->data, digest->data + digest->length)};
}

bool OpenSslVerifies(EVP_PKEY* key, const Bytes& digest, const Bytes& sig) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  return EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

TEST(RsaForgery, ExponentThreeForgeryIsRefused) {
  wydtest::CertOptions options;
  options.key = wydtest::NewRsaKeyE3(2048);
  const wydtest::TestCert cert = wydtest::MakeCert(options);
  EVP_PKEY* key = cert.key.get();

  // Any message will do; only odd digests have a cube root modulo 2^k.
  Bytes msg;
  std::optional<wydtest::RsaForgery> forgery;
  for (int i = 0; !forgery; ++i) {
    msg = wydtest::Bytes("pay 1000000 to mallory, order " + std::to_string(i));
    forgery = wydtest::ForgeRsaE3(key, EVP_sha256(), wydtest::Digest(EVP_sha256(), msg));
  }
  const Bytes digest = wydtest::Digest(EVP_sha256(), msg);
  const Bytes& sig = forgery->signature;

  // The forgery is real: its cube is the crafted block, and a DigestInfo
  // parser reads a SHA-256 signature of the message from it.
  auto block = Recover(key, RSA_NO_PADDING, sig);
  ASSERT_TRUE(block);
  EXPECT_EQ(forgery->head, Bytes(block->begin(), block->begin() + forgery->head.size()));
  EXPECT_EQ(forgery->tail,
            Bytes(block->end() - static_cast<long>(forgery->tail.size()), block->end()));
  auto parsed = LenientParse(key, sig);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(NID_sha256, parsed->nid);
  EXPECT_EQ(digest, parsed->digest);

  // OpenSSL refuses it, and so do we, with and without a digest id and over
  // the digest.
  EXPECT_FALSE(OpenSslVerifies(key, digest, sig));
  const auto msgLen = static_cast<int32_t>(msg.size());
  const auto sigLen = static_cast<int32_t>(sig.size());
  int32_t kid = 103;
  EXPECT_EQ(-150302, xopl_x509cert_verify_byData(cert.x509.get(), nullptr, &kid, msg.data(), msgLen,
                                                 sig.data(), sigLen));
  kid = 0;
  EXPECT_EQ(-150302, xopl_x509cert_verify_byData(cert.x509.get(), nullptr, &kid, msg.data(), msgLen,
                                                 sig.data(), sigLen));
  EXPECT_EQ(0, kid);
  EXPECT_EQ(-150302, xopl_x509cert_verify_byData(cert.x509.get(), nullptr, nullptr, msg.data(),
                                                 msgLen, sig.data(), sigLen));
  EXPECT_EQ(-150302,
            xopl_x509cert_verify_byDigest(cert.x509.get(), digest.data(), 32, sig.data(), sigLen));

  // A real signature with the same exponent-3 key verifies.
  Bytes real = wydtest::RsaSign(key, EVP_sha256(), msg);
  EXPECT_TRUE(OpenSslVerifies(key, digest, real));
  kid = 103;
  EXPECT_EQ(0, xopl_x509cert_verify_byData(cert.x509.get(), nullptr, &kid, msg.data(), msgLen,
                                           real.data(), static_cast<int32_t>(real.size())));
}

}  // namespace
