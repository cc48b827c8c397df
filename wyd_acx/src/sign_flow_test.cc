// Sign and SignHash end to end over the three back-ends, checked by OpenSSL:
// every mode and digest, byte-identical RSA signatures across back-ends, the
// PIN flow, the consent for keys that need no PIN, the chooser.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/log_capture.h"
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
#include "wyd_acx/src/sign.h"
#include "wyd_acx/src/ui.h"
#include "xcore/kid.h"
#include "xopl/p7sign.h"
#include "xopl/sm2.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/cert.h"
#include "xwcyt/certstore.h"
#include "xwcyt/codes.h"

namespace {

using wydtest::Bytes;
using wydtest::CertOptions;
using wydtest::KeyKind;
using wydtest::PromptKind;
using wydtest::ScriptedUi;
using wydtest::SerialHex;
using wydtest::SigningCert;
using wydtest::TestCert;

// The enumerator values index kBackendNames, so the two lists must keep the same order. kStore is
// the Windows certificate store with CSP keys, which ask for consent; the other two ask for a PIN.
enum class Backend { kStore, kSkf, kHsm };
constexpr const char* kBackendNames[] = {"store", "SKF", "SoftHSM2"};
// The PIN set on the SKF token and typed for it. It differs from kHsmPin, so the PIN a test queues
// must match the back-end it signs on.
constexpr char kPin[] = "123456";
constexpr char kHsmPin[] = "654321";
// Consent is remembered per certificate and origin, so keeping one origin for a whole test lets a
// single queued Confirm cover repeated signings with the same key.
constexpr char kOrigin[] = "https://shop.example:8443";

// SignHash takes its hash in this standard alphabet, while results come back URL-safe and are
// decoded by Signature().
std::string StdBase64(const std::vector<uint8_t>& bytes) {
  return wydtest::Base64(bytes);
}

const EVP_MD* Md(int32_t kid) {
  // An id not listed here falls through to SM3 instead of failing, so a new digest needs its own
  // case or it is checked with the wrong algorithm.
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
  // Z hashes the signer identity together with the public key, so the result suits this key alone.
  // The 16 is the length in bytes of the default identity.
  xol_sm2_sm3_preprocess1(key, 16, reinterpret_cast<const uint8_t*>(wydtest::kSm2DefaultId), z);
  // The 32 bytes of Z come first, then the data. The single SM3 over both gives the 32 bytes that
  // SignHash expects already prepared, since a bare hash carries no key or identity.
  std::vector<uint8_t> message(z, z + 32);
  message.insert(message.end(), data.begin(), data.end());
  return Digest(XCORE_KID_SM3, message);
}

std::vector<uint8_t> Sm2Der(const std::vector<uint8_t>& sig) {
  // A raw SM2 signature is r and s of 32 bytes each, 64 in total. Any other length is taken to be
  // DER already: with two full-size integers that is 70 to 72 bytes, so the length tells the forms
  // apart.
  if (sig.size() != 64) return sig;
  ECDSA_SIG* s = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free below releases them too and
  // they must not be freed separately.
  ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  // Starting from null makes i2d_ECDSA_SIG allocate the buffer itself, which is why it is copied
  // and then given to OPENSSL_free.
  unsigned char* der = nullptr;
  int n = i2d_ECDSA_SIG(s, &der);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return out;
}

bool CmsVerify(const std::vector<uint8_t>& der, const std::vector<uint8_t>* detachedContent,
               const std::vector<uint8_t>& expectContent) {
  // The d2i functions advance the pointer they are given, so a copy is passed and der itself stays
  // usable.
  const unsigned char* p = der.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (cms == nullptr) return false;
  // A null BIO tells CMS_verify to use the content inside the SignedData. For a detached one the
  // memory BIO reads the caller's bytes in place, so they must stay alive until it is freed.
  BIO* in = detachedContent != nullptr ? BIO_new_mem_buf(detachedContent->data(),
                                                         static_cast<int>(detachedContent->size()))
                                       : nullptr;
  BIO* out = BIO_new(BIO_s_mem());
  // No certificates are passed, so the signer's must be inside the SignedData. CMS_BINARY keeps
  // the content from being treated as text with converted line ends, and CMS_NO_SIGNER_CERT_VERIFY
  // skips the chain check, as there is no trust store here.
  int ok = CMS_verify(cms, nullptr, nullptr, in, out, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
  char* got = nullptr;
  long gotLen = BIO_get_mem_data(out, &got);
  // The verified content is written to out in both modes, so a good signature over other content
  // still fails. got points into the BIO's own memory and has to be compared before out is freed.
  bool same = ok == 1 && std::vector<uint8_t>(got, got + gotLen) == expectContent;
  BIO_free(in);
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  // A failed verification leaves entries in OpenSSL's error queue; clearing them keeps a later
  // call from reporting an error that is not its own.
  ERR_clear_error();
  return same;
}

// The signature inside a SignedData, as our parser reads it (OpenSSL's CMS
// reader does not know the SM2 content types).
std::vector<uint8_t> P7Signature(const std::vector<uint8_t>& der) {
  xopl_p7_oids any{};
  xopl_p7_parsed parsed{};
  // An unparsable SignedData gives an empty vector. Callers have to reject that themselves, since
  // two empty results would compare equal.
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
  // Exactly one signer is expected; with none or several the result stays empty.
  if (sk_CMS_SignerInfo_num(infos) == 1) {
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(infos, 0));
    // The signer list and the signature belong to cms, so the bytes are copied out before
    // CMS_ContentInfo_free.
    out.assign(ASN1_STRING_get0_data(sig), ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig));
  }
  CMS_ContentInfo_free(cms);
  return out;
}

// The tests drive the engine through its global DispatchState and answer its dialogs from a
// script. Answers are queued on ui_ before the call that will ask for them; the results are then
// read back from the DispatchState.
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
    // The store needs no registration, while the token back-ends are registered before
    // certificates are added to them. Certificates are named c0, c1 and so on in the order given.
    // Callers hold the returned home until they are done with that back-end.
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
    // A PIN is needed for each call, because the selection and its PIN are released when a call
    // ends. Nothing is queued for the store: its consent is remembered, so tests queue a Confirm
    // once themselves.
    if (backend == Backend::kSkf) ui_->Pin(kPin);
    if (backend == Backend::kHsm) ui_->Pin(kHsmPin);
  }

  std::vector<uint8_t> Signature() const {
    // Publish turns the signature text URL-safe, hence the decoding here. Call this only after a
    // result of 0: a call that fails after clearing the old results leaves signData null.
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
    // This one answer covers the RSA signings over data and over hashes on the store, 25 in all: 5
    // digests times 3 data modes and 2 hash modes.
    if (backend == Backend::kStore) ui_->Confirm(true);  // once per certificate and origin
    // Lives outside the useQ7 loop because the consent does too: after the first SM2 signing on
    // the store no further question comes, and a second queued answer would be left over.
    bool sm2Confirmed = false;

    // RSA: raw, attached, detached over data, by every digest.
    for (int32_t kid :
         {XCORE_KID_MD5, XCORE_KID_SHA1, XCORE_KID_SHA256, XCORE_KID_SHA384, XCORE_KID_SHA512}) {
      for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_ATTACHED, WYD_SIGN_P7_DETACHED}) {
        SCOPED_TRACE("RSA kid " + std::to_string(kid) + " type " + std::to_string(type));
        // Sign takes its digest from this field of the DispatchState; SignHash is told the digest
        // as an argument instead.
        GetDispatchState()->signHashAlg = kid;
        UserAgrees(backend);
        // Has to be repeated for each Sign, since the previous call released the selection.
        // Without it Sign would collect candidates from the whole inventory, which on the store
        // and SKF also holds the SM2 certificate.
        ASSERT_EQ(SelectCertBySn(SerialHex(rsa).c_str(), nullptr), 0);
        ASSERT_EQ(Sign(data.data(), nullptr, static_cast<int32_t>(data.size()), type), 0);
        std::vector<uint8_t> sig = Signature();
        if (type == WYD_SIGN_RAW) {
          EXPECT_TRUE(wydtest::RsaVerifyData(rsa.key.get(), Md(kid), data, sig));
        } else {
          EXPECT_TRUE(CmsVerify(sig, type == WYD_SIGN_P7_DETACHED ? &data : nullptr, data));
        }
        std::string cell = "data " + std::to_string(kid) + "/" + std::to_string(type);
        // The store runs first and fills the cell; SKF and SoftHSM2 are then compared with it. RSA
        // PKCS#1 v1.5 is deterministic, so equal bytes also show that the SignedData wrapping does
        // not depend on the back-end.
        if (rsaBytes.count(cell) == 0) rsaBytes[cell] = sig;
        EXPECT_EQ(rsaBytes[cell], sig) << "differs from the store's";
        EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
        // The published certificate is a copy in the DispatchState, so it is still readable after
        // the selection is gone.
        EXPECT_EQ(std::string(GetDispatchState()->signCert), wydtest::UrlSafe(rsa.der));
      }
      // SignHash raw and detached over digest(data), by serial number.
      std::vector<uint8_t> hash = Digest(kid, data);
      std::string hashB64 = StdBase64(hash);
      for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_DETACHED}) {
        SCOPED_TRACE("RSA hash kid " + std::to_string(kid) + " type " + std::to_string(type));
        UserAgrees(backend);
        // No selection is made first: SignHash drops an existing one and finds the certificate by
        // the serial number passed in.
        ASSERT_EQ(SignHash(hashB64.c_str(), SerialHex(rsa).c_str(),
                           static_cast<int32_t>(hashB64.size()), kid, nullptr, type),
                  0);
        std::vector<uint8_t> sig = Signature();
        if (type == WYD_SIGN_RAW) {
          EXPECT_TRUE(wydtest::RsaVerifyData(rsa.key.get(), Md(kid), data, sig));
        } else {
          // The signer only saw the hash. Verifying against the full data shows that the hash
          // really was used as the content's digest.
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
        // The switch file stays in this home once written, so the pass without it has to come
        // first. The next back-end gets a new home and starts without the file again.
        home->User("q7.reg",
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Xorv_P7Format]\r\n\"useQ7\"=\"1\"\r\n");
      }
      // The SHA-256 round shows that signHashAlg has no effect on an SM2 key: its signature must
      // still verify with SM3.
      for (int32_t kid : {XCORE_KID_SM3, XCORE_KID_SHA256}) {
        for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_ATTACHED, WYD_SIGN_P7_DETACHED}) {
          SCOPED_TRACE("SM2 q7 " + std::to_string(q7) + " kid " + std::to_string(kid) + " type " +
                       std::to_string(type));
          GetDispatchState()->signHashAlg = kid;
          if (backend == Backend::kStore && !sm2Confirmed) ui_->Confirm(true);
          sm2Confirmed = true;
          UserAgrees(backend);
          // Nothing is selected here. The filter leaves the home's single SM2 certificate as
          // candidate, so no chooser answer is queued, and KeyFits then checks the key against the
          // same filter.
          ASSERT_EQ(Sign(data.data(), "SM2", static_cast<int32_t>(data.size()), type), 0);
          ASSERT_EQ(GetDispatchState()->selectedCert, nullptr);
          std::vector<uint8_t> sig = Signature();
          if (type != WYD_SIGN_RAW) {
            // The DER encoder's PKCS#7 types are OpenSSL's too.
            if (!q7) {
              EXPECT_EQ(CmsSignature(sig), P7Signature(sig));
            }
            // From here on sig is the bare signature in each mode, so one check serves raw and
            // PKCS#7 results alike.
            sig = P7Signature(sig);
          }
          // Also guards the comparison above, which would pass if both readers had returned
          // nothing.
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
      // An answer is needed although the call must fail: SignHash compares digest and key only
      // after the user step, so the PIN is asked for and used up first.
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
  // One consent is enough for the three signings below, which use the same certificate and origin.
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
  // Quotes the full path, so a temporary directory with spaces or shell characters does not break
  // the command.
  auto q = [&dir](const char* name) { return wydtest::ShellQuote(dir.File(name)); };

  for (int32_t type : {WYD_SIGN_RAW, WYD_SIGN_P7_ATTACHED, WYD_SIGN_P7_DETACHED}) {
    SCOPED_TRACE("type " + std::to_string(type));
    // The home holds one certificate, so Sign finds it without a selection or a filter.
    ASSERT_EQ(Sign(reinterpret_cast<const uint8_t*>(data.data()), nullptr,
                   static_cast<int32_t>(data.size()), type),
              0);
    std::vector<uint8_t> sig = Signature();
    wydtest::WriteFile(dir.File("sig"), std::string(sig.begin(), sig.end()));
    // Raw signatures need only the public key. For SignedData, -noverify skips the chain check as
    // there is no trusted root, -binary leaves line ends alone, and -content supplies the data
    // that a detached one lacks.
    std::string command =
        type == WYD_SIGN_RAW ? "openssl dgst -sha256 -verify " + q("pub.pem") + " -signature " +
                                   q("sig") + " " + q("data")
                             : "openssl cms -verify -binary -noverify -inform DER -in " + q("sig") +
                                   (type == WYD_SIGN_P7_DETACHED ? " -content " + q("data") : "") +
                                   " -out " + q("out");
    wydtest::CommandRun run = wydtest::RunCommand(command);
    EXPECT_EQ(run.status, 0) << run.output;
    if (type != WYD_SIGN_RAW) {
      // For the attached mode this proves that the data is carried inside the SignedData; for the
      // detached one the command writes out the content it was given.
      EXPECT_EQ(wydtest::ReadFile(dir.File("out")), data);
    }
  }
}

// A certificate outside its validity period signs nothing on any back-end:
// the PIN step is passed, then the call fails before the key is used (a
// wrong PKCS#11 PIN would fail the signature with -1007).
TEST_F(SignTest, CertificatesOutsideTheirValidityDoNotSign) {
  const std::time_t now = std::time(nullptr);
  CertOptions future, past;
  for (CertOptions* o : {&future, &past}) o->keyUsage = KU_DIGITAL_SIGNATURE;
  future.subject = {{"CN", "Not yet"}};
  future.serial = {0x21, 0x01};
  // Each window is one day wide and starts or ends a full day from now, so neither a slow run nor
  // a small clock difference can bring a certificate into its validity.
  future.notBefore = now + 86400;
  future.notAfter = now + 2 * 86400;
  past.subject = {{"CN", "Expired"}};
  past.serial = {0x21, 0x02};
  past.notBefore = now - 2 * 86400;
  past.notAfter = now - 86400;
  // MakeCert needs no wydtest prefix: argument-dependent lookup finds it through the type of its
  // parameter.
  const TestCert notYet = MakeCert(future), expired = MakeCert(past);
  const std::string hashB64 = StdBase64(Digest(XCORE_KID_SHA256, Bytes("data")));
  const std::vector<uint8_t> data = Bytes("data");

  for (Backend backend : {Backend::kStore, Backend::kSkf, Backend::kHsm}) {
    SCOPED_TRACE(kBackendNames[static_cast<int>(backend)]);
    auto home = HomeWith(backend, {&notYet, &expired});
    for (const TestCert* cert : {&notYet, &expired}) {
      const bool early = cert == &notYet;
      const int32_t code = early ? WYD_ERR_NOT_YET_VALID : WYD_ERR_EXPIRED;
      // Two code sets meet here: the call returns the WYD_ERR value, while the report line carries
      // the XWCYT one from the validity check beneath it.
      const std::string report = "xwcyt_cert_checkValidity fail " +
                                 std::to_string(early ? XWCYT_ERR_NOTYETVALID : XWCYT_ERR_EXPIRED);
      if (backend == Backend::kStore) ui_->Confirm(true);  // once per certificate and origin
      // Calls 0 to 2 are Sign, with the call number used directly as the signing type; 3 and 4 are
      // SignHash, raw and detached. This relies on the three WYD_SIGN values being 0, 1 and 2, as
      // Sign refuses others with WYD_ERR_ARG.
      for (int32_t call = 0; call < 5; ++call) {
        SCOPED_TRACE(std::string(early ? "not yet valid" : "expired") + ", call " +
                     std::to_string(call));
        // Created anew for each call, so the report looked for below cannot come from an earlier
        // one.
        wydtest::ReportCapture reports;
        if (backend == Backend::kSkf) ui_->Pin(kPin);
        // A wrong PIN gets through the user step here because wyd_acx_verifyPin checks SKF tokens
        // only and returns 0 for the rest.
        if (backend == Backend::kHsm) ui_->Pin("000000");
        const std::string sn = SerialHex(*cert);
        int32_t rc = 0;
        if (call < 3) {
          ASSERT_EQ(SelectCertBySn(sn.c_str(), nullptr), 0);
          rc = Sign(data.data(), nullptr, static_cast<int32_t>(data.size()), call);
        } else {
          rc = SignHash(hashB64.c_str(), sn.c_str(), static_cast<int32_t>(hashB64.size()),
                        XCORE_KID_SHA256, nullptr, call == 3 ? WYD_SIGN_RAW : WYD_SIGN_P7_DETACHED);
        }
        EXPECT_EQ(rc, code);
        EXPECT_EQ(GetDispatchState()->signData, nullptr);
        EXPECT_STREQ(GetDispatchState()->signCert, "");
        EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
        EXPECT_TRUE(reports.Contains(report));
        // An empty queue shows that the consent or PIN was really asked for, so the failure came
        // after the user step.
        EXPECT_EQ(ui_->Pending(), 0u);
      }
    }
  }
}

// The content type of a SignedData's ContentInfo as dotted text, "" when it
// does not parse.
std::string OuterType(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  // Reads just the top level of the DER. A ContentInfo is a sequence whose first element is the
  // content type's object identifier, so the inner structure does not have to be understood.
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  std::string out;
  if (seq != nullptr && sk_ASN1_TYPE_num(seq) > 0 &&
      ASN1_TYPE_get(sk_ASN1_TYPE_value(seq, 0)) == V_ASN1_OBJECT) {
    char text[64];
    // The final 1 forces dotted numbers even for identifiers OpenSSL has a name for, so that both
    // content types can be compared as text.
    OBJ_obj2txt(text, sizeof text, sk_ASN1_TYPE_value(seq, 0)->value.object, 1);
    out = text;
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return out;
}

// "useQ7" (HKLM SOFTWARE\Xorv_P7Format, read at each signing) is on only as
// the text "1": then an SM2 SignedData over data comes from the OpenSSL-based
// encoder (the SM2 content types), RSA ones and those over a hash from the
// DER encoder (the PKCS#7 content types) all the same.
TEST_F(SignTest, P7FormatSwitchChoosesTheSm2Encoder) {
  constexpr char kPkcs7[] = "1.2.840.113549.1.7.2";
  constexpr char kSm2Signed[] = "1.2.156.10197.6.1.4.2.2";
  TestCert rsa = SigningCert(KeyKind::kRsa2048, "Format RSA");
  TestCert sm2 = SigningCert(KeyKind::kSm2, "Format SM2");
  auto home = HomeWith(Backend::kStore, {&rsa, &sm2});
  ui_->Confirm(true);
  ui_->Confirm(true);  // once per certificate
  const std::vector<uint8_t> data = Bytes("signed under either format");
  const std::string sm2Hash = StdBase64(Sm2Hash(sm2.key.get(), data));
  GetDispatchState()->signHashAlg = XCORE_KID_SHA256;
  struct Case {
    std::string value;  // the value line, "" for no key
    bool on;
  } cases[] = {
      {"", false},
      {"\"useQ7\"=\"1\"", true},
      {"\"useQ7\"=\"yes\"", false},
      {"\"useQ7\"=dword:00000001", false},
      {"\"useQ7\"=\"1 \"", false},
      {"\"useQ7\"=\"0\"", false},
      {"\"UseQ7\"=\"1\"", true},  // value names are compared without case
  };
  // Filled by the first case, so that case must stay one with the switch off for the later
  // comparisons to mean anything.
  std::map<int32_t, std::vector<uint8_t>> rsaOff;  // type -> the switch-off SignedData
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The file is rewritten for each case; an empty text replaces the value left by the case
    // before.
    home->User("q7.reg", c.value.empty() ? ""
                                         : "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Xorv_P7Format]\r\n" +
                                               c.value + "\r\n");
    EXPECT_EQ(wyd_acx_useQ7(), c.on);
    for (int32_t type : {WYD_SIGN_P7_ATTACHED, WYD_SIGN_P7_DETACHED}) {
      SCOPED_TRACE("type " + std::to_string(type));
      // RSA is selected by serial number since the home has two certificates; the SM2 signing
      // below relies on its filter instead.
      ASSERT_EQ(SelectCertBySn(SerialHex(rsa).c_str(), nullptr), 0);
      ASSERT_EQ(Sign(data.data(), nullptr, static_cast<int32_t>(data.size()), type), 0);
      std::vector<uint8_t> signedData = Signature();
      EXPECT_EQ(OuterType(signedData), kPkcs7);
      EXPECT_TRUE(CmsVerify(signedData, type == WYD_SIGN_P7_DETACHED ? &data : nullptr, data));
      // PKCS#1 v1.5 is deterministic: the same encoder gives the same bytes.
      if (rsaOff.count(type) == 0) rsaOff[type] = signedData;
      EXPECT_EQ(signedData, rsaOff[type]);

      ASSERT_EQ(Sign(data.data(), "SM2", static_cast<int32_t>(data.size()), type), 0);
      signedData = Signature();
      EXPECT_EQ(OuterType(signedData), c.on ? kSm2Signed : kPkcs7);
      EXPECT_TRUE(wydtest::Sm2VerifyDer(sm2.key.get(), data, Sm2Der(P7Signature(signedData))));
    }
    // Runs in each case, so the hash path is also checked with the switch on, where it must keep
    // the PKCS#7 types.
    ASSERT_EQ(
        SignHash(sm2Hash.c_str(), SerialHex(sm2).c_str(), static_cast<int32_t>(sm2Hash.size()),
                 XCORE_KID_SM3, nullptr, WYD_SIGN_P7_DETACHED),
        0);
    std::vector<uint8_t> overHash = Signature();
    EXPECT_EQ(OuterType(overHash), kPkcs7);
    EXPECT_TRUE(wydtest::Sm2VerifyDer(sm2.key.get(), data, Sm2Der(P7Signature(overHash))));
  }
  EXPECT_EQ(ui_->Pending(), 0u);
}

// The provider the "MY" store links the only certificate's key to, read back
// from disk.
std::string StoreKeyProvider() {
  // Drops the stores held in memory, so that the search reads what the signing call saved and not
  // a cached link.
  xwcyt_certstore_resetStores();
  PtrList* found = nullptr;
  std::string name;
  // Exactly one certificate is expected; with none or several the name stays empty and the
  // caller's comparison fails.
  if (xwcyt_certstore_findAll(0, &found) == 1) {
    char text[256] = {};
    if (xwcyt_cert_getProviderName(static_cast<PCCERT_CONTEXT>(xcore_list_get(found, 0)), text) > 0)
      name = text;
  }
  xcore_ptrlist_free(found);
  return name;
}

// A key of a Microsoft CSP without SHA-2 (PROV_RSA_FULL) is moved to the
// Enhanced RSA and AES provider before data is signed with a SHA-2 digest,
// and stays where it is for the other digests and for hash signing.
TEST_F(SignTest, Sha2DataSigningMovesAMicrosoftKeyToTheAesProvider) {
  TestCert rsa = SigningCert(KeyKind::kRsa2048, "Strong CSP");
  // Starts empty because the key must go into a container of a chosen provider, which is done
  // directly below.
  auto home = HomeWith(Backend::kStore, {});
  wydtest::CapiHome::PutInContainer(wydtest::kStrong, "strong", rsa, AT_KEYEXCHANGE, PROV_RSA_FULL);
  ui_->Confirm(true);
  const std::vector<uint8_t> data = Bytes("signed by a key of the strong provider");
  struct Case {
    int32_t kid;
    // With overHash set this is SignHash's type, otherwise Sign's. moved tells whether the store
    // must link to the AES provider afterwards.
    int32_t type;
    bool overHash;
    int32_t result;
    bool moved;
  } cases[] = {
      {XCORE_KID_SHA1, WYD_SIGN_RAW, false, 0, false},
      {XCORE_KID_MD5, WYD_SIGN_P7_ATTACHED, false, 0, false},
      {XCORE_KID_SHA256, WYD_SIGN_RAW, false, 0, true},
      {XCORE_KID_SHA384, WYD_SIGN_P7_ATTACHED, false, 0, true},
      {XCORE_KID_SHA512, WYD_SIGN_P7_DETACHED, false, 0, true},
      {XCORE_KID_SHA1, WYD_SIGN_RAW, true, 0, false},
      // No move for hash signing: the provider has no SHA-256.
      {XCORE_KID_SHA256, WYD_SIGN_RAW, true, WYD_ERR_CSP_2011, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kid " + std::to_string(c.kid) + " type " + std::to_string(c.type) +
                 (c.overHash ? " over a hash" : ""));
    // A case that moves the key leaves the certificate linked to the other provider, so the link
    // is put back each time. The check after it makes sure a move seen later was made by this
    // case's call.
    wydtest::CapiHome::PutInStore("MY", rsa, wydtest::kStrong, "strong", AT_KEYEXCHANGE,
                                  PROV_RSA_FULL);
    ASSERT_EQ(StoreKeyProvider(), wydtest::kStrong);
    GetDispatchState()->signHashAlg = c.kid;
    int32_t rc = 0;
    if (c.overHash) {
      std::string hashB64 = StdBase64(Digest(c.kid, data));
      rc = SignHash(hashB64.c_str(), SerialHex(rsa).c_str(), static_cast<int32_t>(hashB64.size()),
                    c.kid, nullptr, c.type);
    } else {
      ASSERT_EQ(SelectCertBySn(SerialHex(rsa).c_str(), nullptr), 0);
      rc = Sign(data.data(), nullptr, static_cast<int32_t>(data.size()), c.type);
    }
    ASSERT_EQ(rc, c.result);
    // Checked before the skip below, so the failing case also proves that the key stayed where it
    // was.
    EXPECT_EQ(StoreKeyProvider(), c.moved ? wydtest::kEnhancedAes : wydtest::kStrong);
    if (rc != 0) continue;
    std::vector<uint8_t> sig = Signature();
    if (c.type == WYD_SIGN_RAW) {
      EXPECT_TRUE(wydtest::RsaVerifyData(rsa.key.get(), Md(c.kid), data, sig));
    } else {
      EXPECT_TRUE(CmsVerify(sig, c.type == WYD_SIGN_P7_DETACHED ? &data : nullptr, data));
    }
  }
  EXPECT_EQ(ui_->Pending(), 0u);
}

// Keeps the token record of the certificate a PIN is first asked for alive
// past the call, to show what the call leaves in it.
class RecordKeepingUi : public ScriptedUi {
 public:
  ~RecordKeepingUi() override { Drop(); }
  bool AskPin(const std::string& origin, int32_t tries, char pin[WYD_PIN_SIZE]) override {
    const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
    // The dialog opens while the selection is still alive, the one moment its record can be
    // reached from here. Only the first record is kept, so a reopened dialog does not add a second
    // reference.
    if (record_ == nullptr && info != nullptr && info->tokenRecord != nullptr) {
      skf_ = std::string(info->type) == WYD_TYPE_SKF;
      record_ = info->tokenRecord;
      if (skf_) {
        // The extra reference keeps the record from being freed when the call releases the
        // selection, so its PIN field can still be read. Drop gives it back.
        ++static_cast<xutil_skf_cert*>(record_)->references;
      } else {
        ++static_cast<xutil_pkcs11_cert*>(record_)->references;
      }
    }
    return ScriptedUi::AskPin(origin, tries, pin);
  }
  // The PIN field of the kept record; "<none>" when no record was kept.
  std::string Pin() const {
    // A visible text and not an empty one, so a test in which no dialog came up fails instead of
    // looking like a wiped PIN.
    if (record_ == nullptr) return "<none>";
    const char* field = skf_ ? static_cast<xutil_skf_cert*>(record_)->pin
                             : static_cast<xutil_pkcs11_cert*>(record_)->pin;
    // Takes the full 64 bytes and does not stop at the first zero, so remains of a PIN behind a
    // terminator would show as well.
    return std::string(field, 64);
  }
  void Drop() {
    // The void pointer does not tell its type, so skf_, noted when the record was kept, picks the
    // matching release. Clearing record_ lets the test and the destructor both call Drop.
    if (record_ != nullptr) (skf_ ? xutil_skf_release : xutil_pkcs11_release)(record_);
    record_ = nullptr;
  }

 private:
  void* record_ = nullptr;
  bool skf_ = false;
};

// The PIN typed for a call is wiped from the token record when the call ends,
// whether it signed or failed after the PIN was given.
TEST_F(SignTest, TokenPinIsWipedWhenTheCallEnds) {
  TestCert rsa = SigningCert(KeyKind::kRsa2048, "Pin RSA");
  TestCert sm2 = SigningCert(KeyKind::kSm2, "Pin SM2");
  CertOptions late;
  late.subject = {{"CN", "Pin later"}};
  late.serial = {0x22, 0x01};
  late.keyUsage = KU_DIGITAL_SIGNATURE;
  late.notBefore = std::time(nullptr) + 86400;
  TestCert notYet = MakeCert(late);
  const std::vector<uint8_t> data = Bytes("data");
  const std::string sha256 = StdBase64(Digest(XCORE_KID_SHA256, data));
  const std::string sm2Hash = StdBase64(Sm2Hash(sm2.key.get(), data));
  struct Case {
    Backend backend;
    // Points at the certificates above; the loop compares these addresses to choose the hash and
    // the digest id.
    const TestCert* cert;
    bool overHash;
    int32_t type;
    int32_t result;
  } cases[] = {
      {Backend::kSkf, &rsa, false, WYD_SIGN_RAW, 0},
      {Backend::kSkf, &sm2, true, WYD_SIGN_P7_DETACHED, 0},
      {Backend::kSkf, &notYet, false, WYD_SIGN_P7_ATTACHED, WYD_ERR_NOT_YET_VALID},
      {Backend::kHsm, &rsa, false, WYD_SIGN_P7_DETACHED, 0},
      {Backend::kHsm, &rsa, true, WYD_SIGN_RAW, 0},
      // SM3 does not suit an RSA key: found out after the PIN was given.
      {Backend::kHsm, &notYet, true, WYD_SIGN_RAW, WYD_ERR_HASH_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kBackendNames[static_cast<int>(c.backend)]) + " case " +
                 std::to_string(&c - cases));
    std::vector<const TestCert*> certs = {&rsa, &notYet};
    if (c.backend == Backend::kSkf) certs.push_back(&sm2);
    auto home = HomeWith(c.backend, certs);
    // The fixture's UI is destroyed before its replacement is made, so two never exist at once.
    ui_.reset();
    auto ui = std::make_unique<RecordKeepingUi>();
    // ui_ has the base type, so this second pointer gives access to Pin and Drop. It dangles once
    // ui_ is reset below.
    RecordKeepingUi* keeper = ui.get();
    ui_ = std::move(ui);
    UserAgrees(c.backend);
    const std::string sn = SerialHex(*c.cert);
    int32_t rc = 0;
    if (c.overHash) {
      const std::string& hash = c.cert == &sm2 ? sm2Hash : sha256;
      // The certificate that is not yet valid gets the SM3 id with an RSA key. SignHash rejects
      // that pair before it decodes the hash, so the result is WYD_ERR_HASH_KEY and not a validity
      // error.
      rc = SignHash(hash.c_str(), sn.c_str(), static_cast<int32_t>(hash.size()),
                    c.cert == &rsa ? XCORE_KID_SHA256 : XCORE_KID_SM3, nullptr, c.type);
    } else {
      ASSERT_EQ(SelectCertBySn(sn.c_str(), nullptr), 0);
      rc = Sign(data.data(), nullptr, static_cast<int32_t>(data.size()), c.type);
    }
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
    // Compared as 64 zero bytes, on success and failure alike, because the calls release the
    // selection on both paths.
    EXPECT_EQ(keeper->Pin(), std::string(64, '\0'));
    // The kept reference is given back before the token libraries are unloaded, and while keeper
    // still points to a living UI.
    keeper->Drop();
    ui_.reset();
    // The next case builds a new home, so the modules loaded for this one are let go first.
    xutil_skf_unloadAll();
    xutil_pkcs11_unloadAll();
    ui_ = std::make_unique<ScriptedUi>();
  }
}

}  // namespace
