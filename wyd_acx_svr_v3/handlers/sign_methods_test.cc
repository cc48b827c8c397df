// The digest and signature methods through the dispatcher, checked by OpenSSL.
#include "wyd_acx_svr_v3/handlers/sign_methods.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/method_call.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/xopl_fixtures.h"
#include "tests/support/xutil_fixtures.h"
#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/ui.h"
#include "wyd_acx_svr_v3/handlers/create_response.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"
#include "xopl/p7sign.h"
#include "xopl/sm2.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/certstore.h"

namespace {

using wydtest::Digest;
using wydtest::FromUrlSafe;
using wydtest::KeyKind;
using wydtest::PromptKind;
using wydtest::ScriptedUi;
using wydtest::SerialHex;
using wydtest::UrlSafe;

// SetUp writes this origin to allowed-origins, so calls made under it run without prompts. Tests
// that need a prompt switch to another origin.
constexpr char kOrigin[] = "https://a.example";

// The content a SignedData carries (or is detached from) when it verifies;
// "<bad>" otherwise.
std::string CmsContent(const std::string& der, const std::string* detached) {
  // d2i_CMS_ContentInfo moves the pointer it is given, so it works on a copy.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (cms == nullptr) return "<bad>";
  // The BIO only views the caller's string, which has to stay alive until verification is done.
  BIO* in =
      detached ? BIO_new_mem_buf(detached->data(), static_cast<int>(detached->size())) : nullptr;
  BIO* out = BIO_new(BIO_s_mem());
  // CMS_BINARY keeps the content free of text conversion, so it can be compared byte for byte. The
  // other flag skips the signer's certificate chain but still checks the signature itself. No
  // certificates are passed in, so the signer's must be inside the message.
  int ok = CMS_verify(cms, nullptr, nullptr, in, out, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
  char* got = nullptr;
  long n = BIO_get_mem_data(out, &got);
  // The explicit length keeps zero bytes in the content, and the copy must be made before out is
  // freed, because got points into its memory.
  std::string content = ok == 1 ? std::string(got, static_cast<size_t>(n)) : "<bad>";
  BIO_free(in);
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  // Some callers expect verification to fail, and OpenSSL's queued errors from that would
  // otherwise linger for later calls.
  ERR_clear_error();
  return content;
}

// Gives each test an engine home with one RSA certificate in the store, a scratch directory and a
// scripted user interface. Tests send a request body with Call and then read result_, the reply
// fields or the DispatchState. That state carries over from one call to the next within a test, so
// tests set signHashAlg themselves before calls that depend on it.
class SignMethodsTest : public testing::Test {
 protected:
  void SetUp() override {
    wyd_acx_setRequestOrigin(kOrigin);
    cert_ = wydtest::SigningCert(KeyKind::kRsa2048, "Alice");
    home_.AddStoreCert(cert_, "alice");
    // Without this entry the file and signing calls in most tests would have to be confirmed
    // through ui_.
    wydtest::WriteFile(home_.home() + "/allowed-origins", std::string(kOrigin) + "\n");
  }
  // The engine's state is global and not owned by the fixture, so it is reset explicitly. This
  // runs before home_ and dir_ are destroyed.
  void TearDown() override { wydtest::ResetEngine(); }

  // Runs body through CreateResponse; returns the reply fields.
  std::string Call(const std::string& body) {
    wydtest::MethodReply reply = wydtest::RunMethod(body);
    // A method that fails still counts as a request that parsed; its error code arrives separately
    // in reply.result.
    EXPECT_EQ(reply.parsed, 0);
    result_ = reply.result;
    return reply.fields;
  }
  // The signature bytes a signing call left, "" when none.
  std::string Signature() const {
    // A failed signing call leaves signData null, which must not reach the string conversion.
    const char* text = GetDispatchState()->signData;
    return text == nullptr ? "" : FromUrlSafe(text);
  }
  std::string HashData() const { return FromUrlSafe(GetDispatchState()->hashData); }
  // Returns the plain path. Callers wrap it in UrlSafe for the filePath field and use it unwrapped
  // when they look for it in the log.
  std::string File(const std::string& name, const std::string& content) {
    std::string path = dir_.File(name);
    wydtest::WriteFile(path, content);
    return path;
  }

  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  wydtest::TempDir dir_;
  ScriptedUi ui_;
  wydtest::TestCert cert_;
  // Holds the code of the latest Call, since Call itself returns the reply fields.
  int32_t result_ = 0;
};

TEST_F(SignMethodsTest, DigestsOfDataAndFiles) {
  // The length is given because of the zero byte: 4 + 1 + 5 + 1 + 3 = 14. A file digest that
  // stopped at the zero would not match.
  const std::string content("zero\0bytes \xe4\xb8\xad", 14);
  // The name is not ASCII, so the path conversion is exercised as well.
  const std::string file = UrlSafe(File("\xe7\xad\xbe\xe5\x90\x8d.bin", content));
  Call("method=Xii_CreateHashData&oriData=YWJj&");
  EXPECT_EQ(result_, 0);
  // Pins the encoded text itself once, with "-" and "~" from the URL-safe form. The table below
  // compares decoded bytes and would not notice a change of alphabet.
  EXPECT_STREQ(GetDispatchState()->hashData, "qZk-NkcGgWq6PiVxeFDCbJzQ2J0~");
  // The preset signHashAlg usually differs from the expected digest, so a row shows which source
  // won. Index "5x" reads as 5 and gives SM3, while "abc" reads as 0 and gives SHA-1 although 103
  // is preset. For files algType is a name: "SHA-256" is not one, so the preset 101 applies and
  // the digest is MD5.
  struct Case {
    std::string body;
    int32_t signHashAlg;
    const EVP_MD* md;  // null: the call fails with result
    std::string input;
    // Defaults to success, so only failing rows spell it out.
    int32_t result = 0;
  } cases[] = {
      {"method=Xii_CreateHashData&oriData=YWJj&", 110, EVP_sm3(), "abc"},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&algType=3&", 102, EVP_sha384(), "abc"},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&algType=5x&", 102, EVP_sm3(), "abc"},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&algType=abc&", 103, EVP_sha1(), "abc"},
      // The index is checked before the data is decoded.
      {"method=Xii_CreateHashDataEx&oriData=*&algType=9&", 102, nullptr, "", WYD_ERR_DIGEST},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&algType=-1&", 102, nullptr, "", WYD_ERR_DIGEST},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&", 102, nullptr, "", WYD_ERR_ARG},
      {"method=Xii_CreateHashData&oriData=YWJ&", 102, nullptr, "", WYD_ERR_DECODE},
      {"method=Xii_CreateHashData&oriData=&", 102, nullptr, "", WYD_ERR_ARG},
      {"method=Xii_CreatHash&filePath=" + file + "&", 104, EVP_sha512(), content},
      {"method=Xii_CreatHashEx&filePath=" + file + "&algType=sm3&", 102, EVP_sm3(), content},
      {"method=Xii_CreatHashEx&filePath=" + file + "&algType=SHA-256&", 101, EVP_md5(), content},
      {"method=Xii_CreatHashEx&filePath=" + file + "&", 101, nullptr, "", WYD_ERR_ARG},
      {"method=Xii_CreatHash&filePath=" + UrlSafe(File("empty", "")) + "&", 102, nullptr, "",
       WYD_ERR_FILE},
      {"method=Xii_CreatHash&filePath=" + UrlSafe(dir_.path()) + "&", 102, nullptr, "",
       WYD_ERR_FILE},
      {"method=Xii_CreatHash&filePath=gA~~&", 102, nullptr, "", WYD_ERR_CODEPAGE},
      {"method=Xii_CreatHash&filePath=gA~&", 102, nullptr, "", WYD_ERR_DECODE},
  };
  for (const Case& c : cases) {
    // Set again for each row, because the methods without algType, and file names that are not
    // recognised, depend on it.
    GetDispatchState()->signHashAlg = c.signHashAlg;
    std::string fields = Call(c.body);
    EXPECT_EQ(result_, c.result) << c.body;
    if (c.md != nullptr) {
      // Digest recomputes the value with OpenSSL, so the engine is not checked against itself.
      EXPECT_EQ(HashData(), Digest(c.md, c.input)) << c.body;
      EXPECT_EQ(fields, "\"hashData\":\"" + std::string(GetDispatchState()->hashData) + "\",");
    } else {
      // A failed call replies with no hashData field at all, not with an empty one.
      EXPECT_EQ(fields, "") << c.body;
    }
  }
  EXPECT_TRUE(ui_.Prompts().empty());
}

TEST_F(SignMethodsTest, SignaturesOfDataFilesAndDigests) {
  // The zero byte after "file" separates the two rules: file methods must sign all 14 bytes,
  // whereas Xii_Sign stops at a zero.
  const std::string content("file\0with zero", 14);
  const std::string file = UrlSafe(File("content.bin", content));
  const std::string sha256 = Digest(EVP_sha256(), content);
  const std::string sm3 = Digest(EVP_sm3(), content), md5 = Digest(EVP_md5(), content);
  const std::string sha1 = Digest(EVP_sha1(), content), sha384 = Digest(EVP_sha384(), content);
  // The hash methods expect Base64 text inside the URL-safe field, so the digest is encoded here
  // and once more by UrlSafe in the rows.
  const std::string hashB64 = wydtest::Base64(std::vector<uint8_t>(sha256.begin(), sha256.end()));
  const std::string sn = SerialHex(cert_);
  enum Check { kRaw, kAttached, kDetached };
  // The file-hash rows expect the digest as the signed message, since it is hashed again when
  // signed. The Xii_Sign_Hash row expects the file's content instead: there the SHA-256 value is
  // signed directly, which is the same signature as one made over the content.
  struct Case {
    std::string body;
    Check check;
    std::string signedBytes;  // the message (raw) or the content (PKCS#7)
  } cases[] = {
      {"method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&", kRaw, "abc"},
      // Decoded data ends at its first zero byte.
      {"method=Xii_Sign&oriData=" + UrlSafe(std::string("ab\0c", 4)) + "&algType=rsa&", kRaw, "ab"},
      {"method=Xii_P7_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&isDetached=1&", kDetached,
       "abc"},
      {"method=Xii_P7_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&isDetached=true&", kAttached,
       "abc"},
      {"method=Xii_P7_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&isDetached=2&", kAttached,
       "abc"},
      {"method=Xii_FileSign&filePath=" + file + "&", kRaw, content},
      {"method=Xii_P7_FileSign&filePath=" + file + "&isDetached=2&", kDetached, content},
      {"method=Xii_P7_FileSign&filePath=" + file + "&isDetached=true&", kAttached, content},
      {"method=Xii_FileHashSign&filePath=" + file + "&", kRaw, sha256},
      // Only the Ex methods read algType.
      {"method=Xii_FileHashSign&filePath=" + file + "&algType=SM3&", kRaw, sha256},
      {"method=Xii_FileHashSignEx&filePath=" + file + "&algType=SHA256&", kRaw, sha256},
      // The file's digest by algType, signed as the message with signHashAlg.
      {"method=Xii_FileHashSignEx&filePath=" + file + "&algType=sm3&", kRaw, sm3},
      {"method=Xii_FileHashSignEx&filePath=" + file + "&algType=MD5&", kRaw, md5},
      // No digest name: signHashAlg digests the file too.
      {"method=Xii_FileHashSignEx&filePath=" + file + "&algType=SHA-1&", kRaw, sha256},
      {"method=Xii_FileHashSignEx&filePath=" + file + "&", kRaw, sha256},
      {"method=Xii_P7_FileHashSign&filePath=" + file + "&", kAttached, sha256},
      {"method=Xii_P7_FileHashSign&filePath=" + file + "&algType=SHA1&", kAttached, sha256},
      {"method=Xii_P7_FileHashSignEx&filePath=" + file + "&algType=sha256&", kAttached, sha256},
      {"method=Xii_P7_FileHashSignEx&filePath=" + file + "&algType=SHA1&", kAttached, sha1},
      {"method=Xii_P7_FileHashSignEx&filePath=" + file + "&algType=Sha384&", kAttached, sha384},
      {"method=Xii_P7_FileHashSignEx&filePath=" + file + "&algType=SM3&", kAttached, sm3},
      {"method=Xii_Sign_Hash&oriData=" + UrlSafe(hashB64) + "&algType=1&SN=" + sn + "&", kRaw,
       content},
      {"method=Xii_P7_Sign_Hash&oriData=" + UrlSafe(hashB64) + "&algType=1&provName=&", kDetached,
       content},
  };
  for (const Case& c : cases) {
    // signHashAlg SHA-256 for the raw signatures and the file digests.
    GetDispatchState()->signHashAlg = 103;
    std::string fields = Call(c.body);
    // Must stop the test on failure, because the next check builds a string from signData, which
    // is null when signing failed.
    ASSERT_EQ(result_, 0) << c.body;
    EXPECT_EQ(fields, "\"signData\":\"" + std::string(GetDispatchState()->signData) +
                          "\",\"signCert\":\"" + GetDispatchState()->signCert + "\",");
    std::string signature = Signature();
    switch (c.check) {
      case kRaw:
        // Verified with SHA-256 in every raw row, even those whose file digest is SM3 or MD5:
        // algType changes the message, signHashAlg the digest of the signature.
        EXPECT_TRUE(
            wydtest::RsaVerifyData(cert_.key.get(), EVP_sha256(),
                                   std::vector<uint8_t>(c.signedBytes.begin(), c.signedBytes.end()),
                                   std::vector<uint8_t>(signature.begin(), signature.end())))
            << c.body;
        break;
      case kAttached:
        // Nothing is supplied from outside, so the content must come out of the signature itself.
        EXPECT_EQ(CmsContent(signature, nullptr), c.signedBytes) << c.body;
        break;
      case kDetached:
        // Checked twice: with the content it verifies, and without it fails, which proves the
        // content is not embedded.
        EXPECT_EQ(CmsContent(signature, &c.signedBytes), c.signedBytes) << c.body;
        EXPECT_EQ(CmsContent(signature, nullptr), "<bad>") << c.body;
        break;
    }
    // The certificate used for one signature must not stay selected for the next call.
    EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
  }
  EXPECT_TRUE(ui_.Prompts().empty());  // the origin is allowed
}

// provName (not decoded) limits the search of Xii_Sign_Hash and
// Xii_P7_Sign_Hash to the CSPs it names; when they hold no certificate, the
// whole inventory is searched.
TEST_F(SignMethodsTest, SignHashSearchesTheProvidersNamed) {
  // With Alice's RSA certificate from SetUp the store now holds two, which is the number of
  // entries the chooser is expected to list.
  const wydtest::TestCert sm2 = wydtest::SigningCert(KeyKind::kSm2, "Bob");
  home_.AddStoreCert(sm2, "bob");
  const std::string data = "the page's data";
  uint8_t z[32];
  // An SM2 signature covers SM3(Z || data), where Z is derived from the signer's identifier and
  // public key. The page has to work that out before it can send a digest. The identifier is 16
  // bytes long and Z is 32.
  ASSERT_EQ(xol_sm2_sm3_preprocess1(sm2.key.get(), 16,
                                    reinterpret_cast<const uint8_t*>(wydtest::kSm2DefaultId), z),
            32);
  // This is the finished SM2 digest, with Z already mixed in, so the engine only has to sign it.
  const std::string sm2Hash = UrlSafe(wydtest::Base64(
      wydtest::Bytes(Digest(EVP_sm3(), std::string(reinterpret_cast<char*>(z), 32) + data))));
  const std::string rsaHash = UrlSafe(wydtest::Base64(wydtest::Bytes(Digest(EVP_sha256(), data))));
  // Rows with a matching provider succeed without a prompt. A provider that holds certificates but
  // not the requested SN ends in WYD_ERR_NO_CERT. A name that matches no provider widens the
  // search to both certificates, and then the chooser opens.
  struct Case {
    std::string body;
    int32_t result;
    bool chooser;  // the chooser opened (and was cancelled)
  } cases[] = {
      {"method=Xii_Sign_Hash&oriData=" + sm2Hash + "&algType=5&provName=SM2 CSP&", 0, false},
      {"method=Xii_P7_Sign_Hash&oriData=" + sm2Hash + "&algType=5&provName=No Such:SM2&", 0, false},
      {"method=Xii_Sign_Hash&oriData=" + sm2Hash + "&algType=5&provName=SM2&SN=" + SerialHex(sm2) +
           "&",
       0, false},
      // Alice's CSP is not among those named.
      {"method=Xii_Sign_Hash&oriData=" + rsaHash +
           "&algType=1&provName=SM2&SN=" + SerialHex(cert_) + "&",
       WYD_ERR_NO_CERT, false},
      // Names are compared as given: letter case and encoding count.
      {"method=Xii_Sign_Hash&oriData=" + sm2Hash + "&algType=5&provName=sm2 csp&",
       WYD_ERR_CANCELLED, true},
      {"method=Xii_P7_Sign_Hash&oriData=" + sm2Hash + "&algType=5&provName=" + UrlSafe("SM2 CSP") +
           "&",
       WYD_ERR_CANCELLED, true},
      // The Microsoft CSPs are not searched by name.
      {"method=Xii_P7_Sign_Hash&oriData=" + rsaHash + "&algType=1&provName=Enhanced RSA&",
       WYD_ERR_CANCELLED, true},
  };
  for (const Case& c : cases) {
    // The answer is scripted before the call, and only for rows that should ask.
    if (c.chooser) ui_.Cancel();
    // Prompts pile up over the whole loop, so each row is judged by how many it adds.
    size_t prompts = ui_.Prompts().size();
    std::string fields = Call(c.body);
    EXPECT_EQ(result_, c.result) << c.body;
    EXPECT_EQ(ui_.Prompts().size(), prompts + (c.chooser ? 1 : 0)) << c.body;
    // The second condition guards back(): if the expected chooser never opened, the check above
    // has already reported it.
    if (c.chooser && ui_.Prompts().size() > prompts) {
      EXPECT_EQ(ui_.Prompts().back().kind, PromptKind::kChoose) << c.body;
      // Both certificates are offered, which shows that the fallback searched beyond the provider
      // named.
      EXPECT_EQ(ui_.Prompts().back().entries.size(), 2u) << c.body;
    }
    EXPECT_EQ(GetDispatchState()->selectedCert, nullptr) << c.body;
    if (c.result != 0) {
      EXPECT_EQ(fields, "") << c.body;
      continue;
    }
    // Every row that succeeds uses the SM2 hash, so the signer must be Bob.
    EXPECT_STREQ(GetDispatchState()->signCert, UrlSafe(sm2.der).c_str()) << c.body;
    std::vector<uint8_t> signature = wydtest::Bytes(Signature());
    // The PKCS#7 reply wraps the signature, so it is unpacked first; a raw reply already is the
    // signature.
    if (c.body.starts_with("method=Xii_P7_")) {
      // The DER encoder: the signature (r || s) of the hash itself, no attributes.
      xopl_p7_oids any{};
      xopl_p7_parsed parsed{};
      ASSERT_GE(xopl_p7sign_parse(&any, static_cast<int32_t>(signature.size()), signature.data(),
                                  &parsed),
                0)
          << c.body;
      // With authenticated attributes the signature would cover their digest and not the page's
      // hash, and the verification below would not apply.
      EXPECT_EQ(parsed.authAttrs, nullptr);
      signature.assign(parsed.signature, parsed.signature + parsed.signatureLen);
    }
    // r and s take 32 bytes each. The assertion also protects the split at offset 32 that follows.
    ASSERT_EQ(signature.size(), 64u) << c.body;
    // Verification starts from the data, not from the hash sent, so it passes only if the Z
    // computed above and the signature both fit Bob's key. The two halves are converted to DER
    // because the verifier takes that form.
    EXPECT_TRUE(wydtest::Sm2VerifyDer(
        sm2.key.get(), wydtest::Bytes(data),
        wydtest::Sm2Der(std::vector<uint8_t>(signature.begin(), signature.begin() + 32),
                        std::vector<uint8_t>(signature.begin() + 32, signature.end()))))
        << c.body;
  }
}

// Goes through the ways a request can fail before anything is signed, and checks that each reports
// its own code and leaves no signature behind.
TEST_F(SignMethodsTest, FieldAndFileFailures) {
  const std::string file = UrlSafe(File("a", "data"));
  // The link exists but its target does not, so opening it has to fail as an unreadable file.
  std::filesystem::create_symlink(dir_.File("gone"), dir_.File("dangling"));
  // This file exists and has content, yet a page may not read it because it lies in the engine's
  // own home.
  wydtest::WriteFile(home_.home() + "/secret", "key");
  // The rows with two bad fields fix the order of checks: "*" with index 9 is a digest error in
  // the raw form and a decode error in the PKCS#7 form. A directory, an empty file and /dev/zero
  // all end in WYD_ERR_FILE.
  struct Case {
    std::string body;
    int32_t result;
  } cases[] = {
      {"method=Xii_Sign&oriData=YWJj&", WYD_ERR_ARG},
      {"method=Xii_Sign&algType=ALL&oriData=&", WYD_ERR_ARG},
      {"method=Xii_Sign&algType=ALL&oriData=YWJ&", WYD_ERR_DECODE},
      {"method=Xii_P7_Sign&algType=ALL&oriData=YWJj&", WYD_ERR_ARG},
      {"method=Xii_FileSign&", WYD_ERR_ARG},
      {"method=Xii_FileSign&filePath=*&", WYD_ERR_DECODE},
      {"method=Xii_P7_FileSign&filePath=" + file + "&", WYD_ERR_ARG},
      {"method=Xii_FileSign&filePath=" + UrlSafe(File("empty", "")) + "&", WYD_ERR_FILE},
      {"method=Xii_FileSign&filePath=" + UrlSafe(dir_.path()) + "&", WYD_ERR_FILE},
      {"method=Xii_FileSign&filePath=" + UrlSafe("/dev/zero") + "&", WYD_ERR_FILE},
      {"method=Xii_FileHashSign&filePath=" + UrlSafe(dir_.File("dangling")) + "&", WYD_ERR_FILE},
      {"method=Xii_P7_FileHashSignEx&filePath=" + UrlSafe(home_.home() + "/secret") + "&",
       WYD_ERR_FILE},
      {"method=Xii_FileHashSignEx&filePath=gA~~&", WYD_ERR_CODEPAGE},
      {"method=Xii_Sign_Hash&oriData=*&algType=9&", WYD_ERR_DIGEST},
      // The PKCS#7 form decodes first.
      {"method=Xii_P7_Sign_Hash&oriData=*&algType=9&", WYD_ERR_DECODE},
      {"method=Xii_P7_Sign_Hash&oriData=YWJj&algType=6&", WYD_ERR_DIGEST},
      {"method=Xii_Sign_Hash&oriData=YWJj&", WYD_ERR_ARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.body), "") << c.body;
    EXPECT_EQ(result_, c.result) << c.body;
    // The code is kept in the state as well as returned, and the two must agree.
    EXPECT_EQ(GetDispatchState()->lastError, c.result) << c.body;
    EXPECT_EQ(GetDispatchState()->signData, nullptr) << c.body;
  }
  // Even the file in the engine's home is refused outright, without asking the user.
  EXPECT_TRUE(ui_.Prompts().empty());
}

// SHA-256 of the file at path as OpenSSL computes it, read in blocks.
std::string FileSha256(const std::string& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  FILE* f = std::fopen(path.c_str(), "rb");
  // Reads 1 MiB at a time, so the large file in the next test is never held in memory here.
  std::vector<char> block(1 << 20);
  size_t n = 0;
  // If the file can't be opened the loop is skipped and the result is the digest of no bytes, so
  // the caller's comparison fails instead of the helper crashing.
  while (f != nullptr && (n = std::fread(block.data(), 1, block.size(), f)) > 0)
    EVP_DigestUpdate(ctx, block.data(), n);
  if (f != nullptr) std::fclose(f);
  unsigned char digest[32];
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);
  // The size is passed because a digest may contain zero bytes.
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// Uses one file just past SVR_MAX_SIGNED_FILE to show that whole-file signing refuses it while the
// digest methods read it to the end.
TEST_F(SignMethodsTest, AFileSignedWholeHasALimitItsDigestHasNone) {
  // Must exist before the calls whose messages are looked up below.
  wydtest::EngineLog log;
  // Sparse, one byte over the limit, marked at both ends.
  const std::string path = dir_.File("large.bin");
  // The size becomes 536870912 + 1 = 536870913 bytes, the smallest that has to be refused.
  std::filesystem::resize_file(File("large.bin", "head"), SVR_MAX_SIGNED_FILE + int64_t{1});
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Puts the mark on the very last byte, the one beyond the limit. A digest that stopped at the
    // limit would miss it and differ from FileSha256. Closing the file flushes the byte before the
    // engine reads it.
    std::fseek(f, -1, SEEK_END);
    std::fputc('!', f);
    std::fclose(f);
  }
  const std::string file = UrlSafe(path);
  GetDispatchState()->signHashAlg = 103;
  for (const std::string& body : {"method=Xii_FileSign&filePath=" + file + "&",
                                  "method=Xii_P7_FileSign&filePath=" + file + "&isDetached=0&",
                                  "method=Xii_P7_FileSign&filePath=" + file + "&isDetached=1&"}) {
    EXPECT_EQ(Call(body), "") << body;
    EXPECT_EQ(result_, WYD_ERR_FILE) << body;
  }
  // The loader's own code, -10003, appears only in the log; the caller sees -1013.
  EXPECT_TRUE(log.Contains("read file " + path + " failed -10003 (-1013)")) << log.Text();

  const std::string sha256 = FileSha256(path);
  Call("method=Xii_P7_FileHashSign&filePath=" + file + "&");
  ASSERT_EQ(result_, 0);
  EXPECT_EQ(CmsContent(Signature(), nullptr), sha256) << "the digest of every byte, signed";
  // Names SHA256 explicitly and must arrive at the same digest that the signature carried.
  Call("method=Xii_CreatHashEx&filePath=" + file + "&algType=SHA256&");
  ASSERT_EQ(result_, 0);
  EXPECT_EQ(HashData(), sha256);
}

TEST_F(SignMethodsTest, FailuresAreLoggedWithTheirTexts) {
  wydtest::EngineLog log(1024);
  const std::string empty = File("empty", "");
  // Plants an old value to show that a failed digest call clears hashData and does not leave the
  // previous result readable.
  std::strcpy(GetDispatchState()->hashData, "old");
  Call("method=Xii_CreatHashEx&filePath=" + UrlSafe(dir_.path()) + "&algType=MD5&");
  EXPECT_STREQ(GetDispatchState()->hashData, "");
  Call("method=Xii_FileSign&filePath=" + UrlSafe(empty) + "&");
  Call("method=Xii_P7_FileHashSign&filePath=" + UrlSafe(empty) + "&");
  // Leaves the allowed origin, so reading the next file needs the consent that is scripted as
  // refused.
  wyd_acx_setRequestOrigin("https://other.example");
  ui_.Confirm(false);
  const std::string refused = File("refused", "data");
  Call("method=Xii_CreatHash&filePath=" + UrlSafe(refused) + "&");
  // The store holds only Alice's RSA certificate while the filter asks for SM2, so this reaches
  // the failure text of Xii_P7_Sign.
  Call("method=Xii_P7_Sign&oriData=YWJj&algType=SM2&isDetached=1&");
  const std::string text = log.Text();
  // Each text is searched for on its own, so the order of the lines is not checked. The space and
  // line break after -3011 belong to the expected text and pin the form with a single code.
  for (const std::string& line : {
           std::string("------------Xii_CreatHashEx start-------------------\n"),
           std::string("Xii_CreatHash wyd_acx_hash_file failed -1013 (-1013)"),
           std::string("------------Xii_CreatHashEx end err=-1013-------------------\n"),
           "read file " + empty + " failed 0 (-1013)",
           std::string("------------Xii_FileSign end-------------------\n"),
           "hash file " + empty + " failed -1013 (-1013)",
           "read file " + refused + " refused by the user",
           std::string("------------Xii_CreatHash end  err=-1013-------------------\n"),
           std::string("Xii_P7_Sign Sign failed -3011 \n"),
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- log:\n" << text;
}

TEST_F(SignMethodsTest, FilesOfOtherOriginsNeedConsent) {
  wyd_acx_setRequestOrigin("https://other.example");
  const std::string path = File("a", "data");
  const std::string body = "method=Xii_CreatHash&filePath=" + UrlSafe(path) + "&";
  // Refusing blocks only this call: the next one asks again, which is why a second answer is
  // scripted.
  ui_.Confirm(false);
  Call(body);
  EXPECT_EQ(result_, WYD_ERR_FILE);
  ui_.Confirm(true);
  Call(body);
  EXPECT_EQ(result_, 0);
  Call(body);  // remembered
  EXPECT_EQ(result_, 0);
  const std::string picked = File("picked", "data");
  // A file recorded as picked needs no confirmation, even though its origin is not on the allowed
  // list.
  RememberPickedFile(picked);
  Call("method=Xii_CreatHash&filePath=" + UrlSafe(picked) + "&");
  EXPECT_EQ(result_, 0);
  // Four calls led to two prompts, the refusal and the consent; the repeated file and the picked
  // one added none. The assertion also guards the index below.
  ASSERT_EQ(ui_.Prompts().size(), 2u);
  EXPECT_EQ(ui_.Prompts()[0].kind, PromptKind::kConfirm);
}

}  // namespace
