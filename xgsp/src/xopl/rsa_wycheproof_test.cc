// The public Wycheproof RSA PKCS#1 v1.5 vectors of testdata/wycheproof: every
// one through the certificate-level verification (with the file's digest id,
// without one, and over the digest) and through OpenSSL's own verification.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "xopl/owners.h"
#include "xopl/x509cert.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

struct DigestCase {
  int32_t kid;
  const EVP_MD* (*md)();
};
// The digests RSA verification knows.
const DigestCase kDigests[] = {
    {101, EVP_md5}, {102, EVP_sha1}, {103, EVP_sha256}, {105, EVP_sha384}, {104, EVP_sha512},
};

struct VectorFile {
  const char* name;
  DigestCase digest;
};
const VectorFile kFiles[] = {
    {"rsa_signature_2048_sha256_test.json", {103, EVP_sha256}},
    {"rsa_signature_2048_sha384_test.json", {105, EVP_sha384}},
    {"rsa_signature_2048_sha512_test.json", {104, EVP_sha512}},
    {"rsa_signature_3072_sha256_test.json", {103, EVP_sha256}},
};

Json ReadFile(const std::string& name) {
  std::ifstream in(std::string(WYD_SOURCE_DIR) + "/xgsp/src/xopl/testdata/wycheproof/" + name);
  return Json::parse(in);
}

Bytes Unhex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A certificate around the public key, issued by the shared test key.
wydtest::TestCert CertFor(const Bytes& publicKeyDer) {
  const unsigned char* p = publicKeyDer.data();
  wydtest::CertOptions options;
  options.key =
      wydtest::SharedPkey(PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(publicKeyDer.size()))));
  options.publicKeyOnly = true;
  options.issuerKey = wydtest::SharedKey(wydtest::KeyKind::kRsa2048);
  return wydtest::MakeCert(options);
}

// OpenSSL's PKCS#1 v1.5 verification of sig over data with md.
bool OpenSslVerifies(EVP_PKEY* key, const EVP_MD* md, const Bytes& data, const Bytes& sig) {
  Bytes digest = wydtest::Digest(md, data);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  return EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

// Whether the signature's block, by OpenSSL's reading, is 00 01 FF…FF 00
// followed by nothing but the digest.
bool IsBareDigestSignature(EVP_PKEY* key, const Bytes& digest, const Bytes& sig) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  Bytes payload(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t len = payload.size();
  if (EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_verify_recover(ctx.get(), payload.data(), &len, sig.data(), sig.size()) != 1)
    return false;
  payload.resize(len);
  return payload == digest;
}

struct Outcome {
  std::string verdict;    // "valid", "invalid" or "acceptable" (either)
  bool opensslAccepts;    // OpenSSL's verification of the same signature
  bool acceptedByDesign;  // we accept what OpenSSL refuses (see below)
};

void ExpectOutcome(const Outcome& expected, int32_t ret, const char* how) {
  if (expected.acceptedByDesign) {
    EXPECT_EQ(0, ret) << how;
    return;
  }
  if (expected.verdict == "valid") {
    EXPECT_EQ(0, ret) << how;
  } else if (expected.verdict == "invalid") {
    EXPECT_NE(0, ret) << how;
  }
  EXPECT_EQ(expected.opensslAccepts, ret == 0) << how;
}

TEST(RsaWycheproof, EveryVectorAsTheVerdictAndOpenSslSay) {
  for (const VectorFile& file : kFiles) {
    Json vectors = ReadFile(file.name);
    const EVP_MD* fileMd = file.digest.md();
    int count = 0;
    for (const Json& group : vectors.at("testGroups")) {
      wydtest::TestCert cert = CertFor(Unhex(group.at("publicKeyDer")));
      X509* x509 = cert.x509.get();
      EVP_PKEY* key = cert.key.get();
      for (const Json& test : group.at("tests")) {
        ++count;
        const std::string result = test.at("result");
        const auto flags = test.at("flags").get<std::vector<std::string>>();
        auto flagged = [&](const char* flag) {
          return std::find(flags.begin(), flags.end(), flag) != flags.end();
        };
        SCOPED_TRACE(std::string(file.name) + " tcId " +
                     std::to_string(test.at("tcId").get<int>()) + " " + result + " " +
                     test.at("comment").get<std::string>());
        const Bytes msg = Unhex(test.at("msg"));
        const Bytes sig = Unhex(test.at("sig"));
        const auto sigLen = static_cast<int32_t>(sig.size());
        const Bytes digest = wydtest::Digest(fileMd, msg);

        const bool opensslFileMd = OpenSslVerifies(key, fileMd, msg, sig);
        bool opensslAnyMd = false;
        for (const DigestCase& d : kDigests) opensslAnyMd |= OpenSslVerifies(key, d.md(), msg, sig);
        // We accept what OpenSSL refuses in two cases only: a DigestInfo
        // without the NULL parameters (RFC 8017 B.1 has verifiers accept
        // it), and a bare digest of the algorithm the caller names, the
        // bare-digest signatures this system accepts. Otherwise we agree.
        const bool missingNull = flagged("MissingNull");
        const bool bareDigest = IsBareDigestSignature(key, digest, sig);
        const Outcome named{result, opensslFileMd, missingNull || bareDigest};

        int32_t ret = xopl_x509cert_verify_byDigest(
            x509, digest.data(), static_cast<int32_t>(digest.size()), sig.data(), sigLen);
        ExpectOutcome(named, ret, "over the digest");

        if (msg.empty()) {
          // The service never verifies empty data.
          EXPECT_EQ(-10002, xopl_x509cert_verify_byData(x509, nullptr, nullptr, msg.data(), 0,
                                                        sig.data(), sigLen));
          continue;
        }
        const auto msgLen = static_cast<int32_t>(msg.size());
        int32_t kid = file.digest.kid;
        ret = xopl_x509cert_verify_byData(x509, nullptr, &kid, msg.data(), msgLen, sig.data(),
                                          sigLen);
        ExpectOutcome(named, ret, "with the digest id");

        // Without a digest id the digest comes from the signature: a correct
        // signature over the message with another of our digests (flagged
        // WrongHash) counts as valid then. WrongHash vectors with a digest we
        // do not know, or whose DigestInfo names one digest and holds
        // another, stay invalid; so does a bare digest other than SHA-1.
        const Outcome unnamed{flagged("WrongHash") ? (opensslAnyMd ? "valid" : "invalid") : result,
                              opensslAnyMd, missingNull};
        int32_t found = 0;
        ret = xopl_x509cert_verify_byData(x509, nullptr, &found, msg.data(), msgLen, sig.data(),
                                          sigLen);
        ExpectOutcome(unnamed, ret, "without a digest id");
        if (ret == 0 && !flagged("WrongHash")) {
          EXPECT_EQ(file.digest.kid, found);
        }
      }
    }
    EXPECT_EQ(vectors.at("numberOfTests").get<int>(), count) << file.name;
  }
}

}  // namespace
