// Sign and SignHash end to end over the three back-ends, checked by OpenSSL:
// every mode and digest, byte-identical RSA signatures across back-ends, the
// PIN flow, the consent for keys that need no PIN, the chooser.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/method_values.h"
#include "tests/support/run_command.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xopl_fixtures.h"
#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/flow.h"
#include "wyd_acx/src/ui.h"
#include "xcore/kid.h"
#include "xopl/p7sign.h"
#include "xopl/sm2.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/certstore.h"

namespace {

using wydtest::Bytes;
using wydtest::KeyKind;
using wydtest::PromptKind;
using wydtest::ScriptedUi;
using wydtest::SerialHex;
using wydtest::SigningCert;
using wydtest::TestCert;

enum class Backend { kStore, kSkf, kHsm };
constexpr const char* kBackendNames[] = {"store", "SKF", "SoftHSM2"};
constexpr char kPin[] = "123456";
constexpr char kHsmPin[] = "654321";
constexpr char kOrigin[] = "https://shop.example:8443";

std::string StdBase64(const std::vector<uint8_t>& bytes) {
  return wydtest::Base64(bytes);
}

const EVP_MD* Md(int32_t kid) {
  switch (kid) {
    case XCORE_KID_MD5:
      return EVP_md5();
    case XCORE_KID_SHA1:
      return EVP_sha1();
    case XCORE_KID_SHA256:
      return EVP_sha256();
    case XCORE_KID_SHA384:
      return EVP_sha384();
    case XCORE_KID_SHA512:
      return EVP_sha512();
    default:
      return EVP_sm3();
  }
}

std::vector<uint8_t> Digest(int32_t kid, const std::vector<uint8_t>& data) {
  return wydtest::Digest(Md(kid), data);
}

// SM3(Z || data) with the default identity: what SM2 hash signing is given.
std::vector<uint8_t> Sm2Hash(EVP_PKEY* key, const std::vector<uint8_t>& data) {
  uint8_t z[32];
  xol_sm2_sm3_preprocess1(key, 16, reinterpret_cast<const uint8_t*>(wydtest::kSm2DefaultId), z);
  std::vector<uint8_t> message(z, z + 32);
  message.insert(message.end(), data.begin(), data.end());
  return Digest(XCORE_KID_SM3, message);
}

std::vector<uint8_t> Sm2Der(const std::vector<uint8_t>& sig) {
  if (sig.size() != 64) return sig;
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int n = i2d_ECDSA_SIG(s, &der);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return out;
}

bool CmsVerify(const std::vector<uint8_t>& der, const std::vector<uint8_t>* detachedContent,
               const std::vector<uint8_t>& expectContent) {
  const unsigned char* p = der.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (cms == nullptr) return false;
  BIO* in = detachedContent != nullptr ? BIO_new_mem_buf(detachedContent->data(),
                                                         static_cast<int>(detachedContent->size()))
                                       : nullptr;
  BIO* out = BIO_new(BIO_s_mem());
  int ok = CMS_verify(cms, nullptr, nullptr, in, out, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
  char* got = nullptr;
  long gotLen = BIO_get_mem_data(out, &got);
  bool same = ok == 1 && std::vector<uint8_t>(got, got + gotLen) == expectContent;
  BIO_free(in);
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  return same;
}

// The signature inside a SignedData, as our parser reads it (OpenSSL's CMS
// reader does not know the SM2 content types).
std::vector<uint8_t> P7Signature(const std::vector<uint8_t>& der) {
  xopl_p7_oids any{};
  xopl_p7_parsed parsed{};
  if (xopl_p7sign_parse(&any, static_cast<int32_t>(der.size()), der.data(), &parsed) < 0) return {};
  return std::vector<uint8_t>(parsed.signature, parsed.signature + parsed.signatureLen);
}

// The signature inside a SignedData, as OpenSSL's CMS reader reads it.
std::vector<uint8_t> CmsSignature(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (cms == nullptr) return {};
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  std::vector<uint8_t> out;
  if (sk_CMS_SignerInfo_num(infos) == 1) {
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(infos, 0));
    out.assign(ASN1_STRING_get0_data(sig), ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig));
  }
  CMS_ContentInfo_free(cms);
  return out;
}

class SignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wyd_acx_setRequestOrigin(kOrigin);
    ui_ = std::make_unique<ScriptedUi>();
  }
  void TearDown() override {
    ui_.reset();
    wydtest::ResetEngine();
  }

  // A home holding cert on one back-end only.
  std::unique_ptr<wydtest::EngineHome> HomeWith(Backend backend,
                                                const std::vector<const TestCert*>& certs) {
    auto home = std::make_unique<wydtest::EngineHome>(SKF_SOFT_LIB, SKF_SOFT_TOOL);
    if (backend == Backend::kSkf) home->RegisterSkf();
    if (backend == Backend::kHsm) home->RegisterPkcs11(kHsmPin);
    int i = 0;
    for (const TestCert* cert : certs) {
      std::string name = "c" + std::to_string(i++);
      if (backend == Backend::kStore) home->AddStoreCert(*cert, name);
      if (backend == Backend::kSkf) home->AddSkfCert(*cert, name, kPin);
      if (backend == Backend::kHsm) home->AddPkcs11Cert(*cert, name);
    }
    return home;
  }

  // Queues what the user does for one signing on backend.
  void UserAgrees(Backend backend) {
    if (backend == Backend::kSkf) ui_->Pin(kPin);
    if (backend == Backend::kHsm) ui_->Pin(kHsmPin);
  }

  std::vector<uint8_t> Signature() const {
    return Bytes(wydtest::FromUrlSafe(GetDispatchState()->signData));
  }

  std::unique_ptr<ScriptedUi> ui_;
};

// One RSA and one SM2 key, in every back-end in turn (SoftHSM2: RSA only).
TEST_F(SignTest, EveryModeAndDigestOnEveryBackEndVerifiesWithOpenSSL) {
  TestCert rsa = SigningCert(KeyKind::kRsa2048, "Matrix RSA");
  TestCert sm2 = SigningCert(KeyKind::kSm2, "Matrix SM2");
  const std::vector<uint8_t> data = Bytes("the data to sign, with bytes \x01\x02 and more");
  std::map<std::string, std::vector<uint8_t>> rsaBytes;  // cell -> signature, across back-ends

  for (Backend backend : {Backend::kStore, Backend::kSkf, Backend::kHsm}) {
    SCOPED_TRACE(kBackendNames[static_cast<int>(backend)]);
    std::vector<const TestCert*> certs = {&rsa};
    if (backend != Backend::kHsm) certs.push_back(&sm2);
    auto home = HomeWith(backend, certs);
    if (backend == Backend::kStore) ui_->Confirm(true);  // once per certificate and origin
    bool sm2Confirmed = false;

    // RSA: raw, attached, detached over data, by every digest.
    for (int32_t kid :
         {XCORE_KID_MD5, XCORE_KID_SHA1, XCORE_KID_SHA256, XCORE_KID_SHA384, XCORE_KID_SHA512}) {
      for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_ATTACHED, WYD_SIGN_P7_DETACHED}) {
        SCOPED_TRACE("RSA kid " + std::to_string(kid) + " type " + std::to_string(type));
        GetDispatchState()->signHashAlg = kid;
        UserAgrees(backend);
        ASSERT_EQ(SelectCertBySn(SerialHex(rsa).c_str(), nullptr), 0);
        ASSERT_EQ(Sign(data.data(), nullptr, static_cast<int32_t>(data.size()), type), 0);
        std::vector<uint8_t> sig = Signature();
        if (type == WYD_SIGN_RAW) {
          EXPECT_TRUE(wydtest::RsaVerifyData(rsa.key.get(), Md(kid), data, sig));
        } else {
          EXPECT_TRUE(CmsVerify(sig, type == WYD_SIGN_P7_DETACHED ? &data : nullptr, data));
        }
        std::string cell = "data " + std::to_string(kid) + "/" + std::to_string(type);
        if (rsaBytes.count(cell) == 0) rsaBytes[cell] = sig;
        EXPECT_EQ(rsaBytes[cell], sig) << "differs from the store's";
        EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
        EXPECT_EQ(std::string(GetDispatchState()->signCert), wydtest::UrlSafe(rsa.der));
      }
      // SignHash raw and detached over digest(data), by serial number.
      std::vector<uint8_t> hash = Digest(kid, data);
      std::string hashB64 = StdBase64(hash);
      for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_DETACHED}) {
        SCOPED_TRACE("RSA hash kid " + std::to_string(kid) + " type " + std::to_string(type));
        UserAgrees(backend);
        ASSERT_EQ(SignHash(hashB64.c_str(), SerialHex(rsa).c_str(),
                           static_cast<int32_t>(hashB64.size()), kid, nullptr, type),
                  0);
        std::vector<uint8_t> sig = Signature();
        if (type == WYD_SIGN_RAW) {
          EXPECT_TRUE(wydtest::RsaVerifyData(rsa.key.get(), Md(kid), data, sig));
        } else {
          EXPECT_TRUE(CmsVerify(sig, &data, data));
        }
        std::string cell = "hash " + std::to_string(kid) + "/" + std::to_string(type);
        if (rsaBytes.count(cell) == 0) rsaBytes[cell] = sig;
        EXPECT_EQ(rsaBytes[cell], sig) << "differs from the store's";
      }
    }
    if (backend == Backend::kHsm) continue;

    // SM2: always SM3 whatever the signing digest, both PKCS#7 encoders.
    for (bool q7 : {false, true}) {
      if (q7) {
        home->User("q7.reg",
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Xorv_P7Format]\r\n\"useQ7\"=\"1\"\r\n");
      }
      for (int32_t kid : {XCORE_KID_SM3, XCORE_KID_SHA256}) {
        for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_ATTACHED, WYD_SIGN_P7_DETACHED}) {
          SCOPED_TRACE("SM2 q7 " + std::to_string(q7) + " kid " + std::to_string(kid) + " type " +
                       std::to_string(type));
          GetDispatchState()->signHashAlg = kid;
          if (backend == Backend::kStore && !sm2Confirmed) ui_->Confirm(true);
          sm2Confirmed = true;
          UserAgrees(backend);
          ASSERT_EQ(Sign(data.data(), "SM2", static_cast<int32_t>(data.size()), type), 0);
          ASSERT_EQ(GetDispatchState()->selectedCert, nullptr);
          std::vector<uint8_t> sig = Signature();
          if (type != WYD_SIGN_RAW) {
            // The DER encoder's PKCS#7 types are OpenSSL's too.
            if (!q7) {
              EXPECT_EQ(CmsSignature(sig), P7Signature(sig));
            }
            sig = P7Signature(sig);
          }
          ASSERT_FALSE(sig.empty());
          EXPECT_TRUE(wydtest::Sm2VerifyDer(sm2.key.get(), data, Sm2Der(sig)));
        }
      }
      // SignHash over SM3(Z || data); a SHA-256 id does not suit an SM2 key.
      std::string hashB64 = StdBase64(Sm2Hash(sm2.key.get(), data));
      for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_DETACHED}) {
        SCOPED_TRACE("SM2 hash type " + std::to_string(type));
        UserAgrees(backend);
        ASSERT_EQ(SignHash(hashB64.c_str(), SerialHex(sm2).c_str(),
                           static_cast<int32_t>(hashB64.size()), XCORE_KID_SM3, nullptr, type),
                  0);
        std::vector<uint8_t> sig = Signature();
        if (type != WYD_SIGN_RAW) sig = P7Signature(sig);
        EXPECT_TRUE(wydtest::Sm2VerifyDer(sm2.key.get(), data, Sm2Der(sig)));
      }
      UserAgrees(backend);
      EXPECT_EQ(
          SignHash(hashB64.c_str(), SerialHex(sm2).c_str(), static_cast<int32_t>(hashB64.size()),
                   XCORE_KID_SHA256, nullptr, WYD_SIGN_RAW),
          WYD_ERR_HASH_KEY);
    }
  }
}

// One cell per mode through the openssl command line, as a peer would check it.
TEST_F(SignTest, OpenSslCommandLineVerifiesEachMode) {
  TestCert rsa = SigningCert(KeyKind::kRsa2048, "Command line");
  auto home = HomeWith(Backend::kStore, {&rsa});
  ui_->Confirm(true);
  wydtest::TempDir dir;
  const std::string data = "checked by the openssl command";
  wydtest::WriteFile(dir.File("data"), data);
  wydtest::WriteFile(dir.File("cert.pem"), rsa.pem);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, rsa.key.get());
  char* pem = nullptr;
  long pemLen = BIO_get_mem_data(bio, &pem);
  wydtest::WriteFile(dir.File("pub.pem"), std::string(pem, static_cast<size_t>(pemLen)));
  BIO_free(bio);
  GetDispatchState()->signHashAlg = XCORE_KID_SHA256;
  auto q = [&dir](const char* name) { return wydtest::ShellQuote(dir.File(name)); };

  for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_ATTACHED, WYD_SIGN_P7_DETACHED}) {
    SCOPED_TRACE("type " + std::to_string(type));
    ASSERT_EQ(Sign(reinterpret_cast<const uint8_t*>(data.data()), nullptr,
                   static_cast<int32_t>(data.size()), type),
              0);
    std::vector<uint8_t> sig = Signature();
    wydtest::WriteFile(dir.File("sig"), std::string(sig.begin(), sig.end()));
    std::string command =
        type == WYD_SIGN_RAW ? "openssl dgst -sha256 -verify " + q("pub.pem") + " -signature " +
                                   q("sig") + " " + q("data")
                             : "openssl cms -verify -binary -noverify -inform DER -in " + q("sig") +
                                   (type == WYD_SIGN_P7_DETACHED ? " -content " + q("data") : "") +
                                   " -out " + q("out");
    wydtest::CommandRun run = wydtest::RunCommand(command);
    EXPECT_EQ(run.status, 0) << run.output;
    if (type != WYD_SIGN_RAW) {
      EXPECT_EQ(wydtest::ReadFile(dir.File("out")), data);
    }
  }
}

}  // namespace
