// The selection, digest and signature methods through the built program over
// real sockets, one program start per group: signatures on the software
// store, the software SKF token and SoftHSM2 checked by OpenSSL, digests
// against `openssl dgst`, the dialogs answered through --ui-script, and bad
// input that must fail with its code, never hang, and leave the service
// serving.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/method_values.h"
#include "tests/support/run_command.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xopl_fixtures.h"
#include "tests/support/xutil_fixtures.h"
#include "xcore/unique_free.h"
#include "xopl/owners.h"

namespace {

using wydtest::Bytes;
using wydtest::Digest;
using wydtest::FromUrlSafe;
using wydtest::KeyKind;
using wydtest::ReadFile;
using wydtest::SerialHex;
using wydtest::ShellQuote;
using wydtest::TestCert;
using wydtest::UrlSafe;
using wydtest::WriteFile;

// Certificates are put into a fresh home, the built program is started on it, and its replies to
// requests from one origin are checked outside it, with OpenSSL. Program queues scripted answers
// and exposes the dialogs shown, so a test can assert both the result and what the user was asked.
// SignWithEveryMethod runs one table of requests against a backend and hands each reply to
// ExpectSignature. Answers have to be queued before the request that opens the dialog, and
// certificates are added before the program starts.
constexpr char kOrigin[] = "https://e2e.example";
// Both PINs go into the token setup and into the scripted answers. The recorded dialog lines are
// searched for them and must not contain them.
constexpr char kSkfPin[] = "123456";
constexpr char kHsmPin[] = "654321";

// The program, headless on free ports with the data home home; with a script,
// its dialogs are answered from it.
class Program {
 public:
  // Without scripted, script_ still exists but its path is not passed, so the program runs
  // headless and refuses whatever it would have to ask.
  Program(const std::string& home, const wydtest::TempDir& dir, bool scripted)
      : script_(dir.File("ui-script")),
        program_(SVR_PROGRAM, home, {wydtest::FreePortsVariable()}, dir.File("stderr"),
                 scripted ? std::vector<std::string>{"--ui-script", script_.path()}
                          : std::vector<std::string>{}) {}

  // Posts body (the Origin header set) and returns the reply's fields.
  std::map<std::string, std::string> Post(const std::string& body) {
    // The same Origin goes with each request, so a consent or setting given in one request still
    // counts in the next.
    return wydtest::ReplyFields(program_.Post(body, kOrigin));
  }
  std::string Err(const std::string& body) { return Post(body)["err"]; }

  void Answer(const std::string& lines) { script_.Answer(lines); }
  // Lines pile up over requests until ClearSeen, so a check that starts midway has to note the
  // count first or clear the list.
  std::vector<std::string> Seen() const { return script_.Seen(); }
  void ClearSeen() { script_.ClearSeen(); }

 private:
  // Declared before program_ because members are built in this order and the program's arguments
  // use script_.path(). On destruction the program goes first, while the script still exists.
  wydtest::UiScript script_;
  wydtest::ServiceProgram program_;
};

// The content of an SM2 SignedData when OpenSSL verifies it with the default
// identity, "<bad>" otherwise: the signed attributes' message digest is SM3
// of the content and the SM2 signature covers their DER (or the content when
// there are none). OpenSSL 3.0's cms command uses no identity for SM2.
std::string Sm2SignedDataContent(const std::string& der, const TestCert& cert,
                                 const std::string* detached) {
  // d2i_PKCS7 moves the pointer it is given past the bytes it read, so it needs a variable of its
  // own.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (p7 == nullptr || !PKCS7_type_is_signed(p7.get())) return "<bad>";
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  // The checks below look at the first signer info alone, so a second signer would otherwise go
  // unnoticed.
  if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) return "<bad>";
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  // Ties the signer info to cert. ASN1_INTEGER_cmp gives 0 for equal serials, so any other result
  // means a different signer.
  if (ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get0_serialNumber(cert.x509.get())))
    return "<bad>";
  std::string content;
  // A detached message carries no content, so the caller supplies it. For an attached one the
  // embedded octets are used, and the return value tells the caller what was really signed.
  if (detached != nullptr) {
    content = *detached;
  } else {
    ASN1_OCTET_STRING* octets = PKCS7_get_octet_string(p7->d.sign->contents);
    if (octets == nullptr) return "<bad>";
    content.assign(reinterpret_cast<const char*>(octets->data),
                   static_cast<size_t>(octets->length));
  }
  std::string signedBytes = content;
  // With signed attributes the signature covers the attributes, not the content. Their digest is
  // then the only link to the content; without this comparison, altered content would still
  // verify.
  if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
    ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(si->auth_attr);
    if (digest == nullptr ||
        std::string(reinterpret_cast<const char*>(digest->data),
                    static_cast<size_t>(digest->length)) != Digest(EVP_sm3(), content))
      return "<bad>";
    unsigned char* attrs = nullptr;
    // In the message the attributes carry an implicit [0] tag, but the signature is made over them
    // as a SET OF. PKCS7_ATTR_VERIFY writes that tag and keeps the parsed order. A failed encoding
    // gives n <= 0 and so an empty string.
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs,
                          ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    signedBytes.assign(reinterpret_cast<char*>(attrs), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(attrs);
  }
  const std::vector<uint8_t> signature(si->enc_digest->data,
                                       si->enc_digest->data + si->enc_digest->length);
  return wydtest::Sm2VerifyDer(cert.key.get(), Bytes(signedBytes), signature) ? content : "<bad>";
}

// Decides which dialogs a signature opens: a store key asks for one consent, which is then
// remembered, while the SKF token and SoftHSM2 ask for a PIN at each signature.
enum class Backend { kStore, kSkf, kHsm };

class MethodsE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    // The explicit length is needed because a plain literal would end at the embedded zero. 22 is
    // the 21 bytes written plus the literal's terminator, so the content also ends in a zero byte.
    content_ = std::string("zero \0 bytes, \xe4\xb8\xad\xe6\x96\x87\n", 22);
    // The name has non-ASCII characters and a space, so the path has to survive UrlSafe in the
    // request and ShellQuote in the openssl commands.
    file_ = dir_.File("\xe7\xad\xbe\xe5\x90\x8d \xe6\x96\x87\xe4\xbb\xb6.bin");  // 签名 文件.bin
    WriteFile(file_, content_);
  }

  // Checks the reply of a signing method: signData verifies for cert.
  enum Check { kRaw, kAttached, kDetached };
  // signedBytes is the data before hashing; the raw check hashes it with SHA-256, so the program
  // must be set to that digest. A failed ASSERT leaves only this helper, and the caller goes on
  // with its next request.
  void ExpectSignature(const std::map<std::string, std::string>& reply, Check check,
                       const TestCert& cert, const std::string& signedBytes,
                       const std::string& what) {
    ASSERT_EQ(reply.at("err"), "0") << what;
    ASSERT_EQ(reply.count("signData"), 1u) << what;
    std::string signature = FromUrlSafe(reply.at("signData"));
    EXPECT_EQ(FromUrlSafe(reply.at("signCert")), std::string(cert.der.begin(), cert.der.end()));
    if (check == kRaw) {
      EXPECT_TRUE(wydtest::RsaVerifyData(cert.key.get(), EVP_sha256(), Bytes(signedBytes),
                                         Bytes(signature)))
          << what;
      return;
    }
    WriteFile(dir_.File("sig.der"), signature);
    WriteFile(dir_.File("content"), signedBytes);
    // -noverify skips the chain check, which a test certificate has no trusted root for, but the
    // signature is still checked with the certificate inside the message. -binary keeps line ends
    // unchanged, which the byte comparison below depends on.
    std::string command = "openssl cms -verify -binary -noverify -inform DER -in " +
                          ShellQuote(dir_.File("sig.der")) + " -out " +
                          ShellQuote(dir_.File("out"));
    if (check == kDetached) command += " -content " + ShellQuote(dir_.File("content"));
    wydtest::CommandRun run = wydtest::RunCommand(command);
    EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
    EXPECT_EQ(ReadFile(dir_.File("out")), signedBytes) << what;
    if (check == kDetached) {  // nothing embedded
      // Without -content a detached message has nothing to verify against, so openssl must fail.
      // Success would mean that the content was embedded after all.
      run = wydtest::RunCommand("openssl cms -verify -binary -noverify -inform DER -in " +
                                ShellQuote(dir_.File("sig.der")) + " -out /dev/null");
      EXPECT_NE(run.status, 0) << what;
    }
  }

  // Every signing method once, with cert the only certificate of backend;
  // the user agrees to what is asked. signHashAlg is SHA-256.
  void SignWithEveryMethod(Program& program, Backend backend, const TestCert& cert) {
    // Some rows below name no digest and follow this setting. A page starts with SHA-1, which the
    // SHA-256 check of the raw signatures would reject.
    ASSERT_EQ(program.Err("method=Xii_SetSignHash&algType=SHA256&"), "0");
    const std::string path = UrlSafe(file_);
    const std::string fileDigest = Digest(EVP_sha256(), content_);
    // The Sign_Hash rows send the digest as Base64 text, which UrlSafe then encodes once more as
    // it does any oriData.
    const std::string hashB64 = wydtest::Base64(Bytes(fileDigest));
    // The FileHashSign rows sign the 32 digest bytes as data, so these are hashed again. The
    // Sign_Hash rows use the given digest as it is, so their signatures verify against content_
    // itself. There algType=1 means SHA-256.
    struct Case {
      std::string body;
      Check check;
      std::string signedBytes;
    } cases[] = {
        {"method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&", kRaw, "abc"},
        {"method=Xii_P7_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&isDetached=1&", kDetached,
         "abc"},
        {"method=Xii_P7_Sign&oriData=" + UrlSafe("abc") + "&algType=all&isDetached=0&", kAttached,
         "abc"},
        {"method=Xii_FileSign&filePath=" + path + "&", kRaw, content_},
        {"method=Xii_P7_FileSign&filePath=" + path + "&isDetached=1&", kDetached, content_},
        {"method=Xii_P7_FileSign&filePath=" + path + "&isDetached=0&", kAttached, content_},
        {"method=Xii_FileHashSign&filePath=" + path + "&", kRaw, fileDigest},
        {"method=Xii_FileHashSignEx&filePath=" + path + "&algType=sha256&", kRaw, fileDigest},
        {"method=Xii_P7_FileHashSign&filePath=" + path + "&", kAttached, fileDigest},
        {"method=Xii_P7_FileHashSignEx&filePath=" + path + "&algType=SHA256&", kAttached,
         fileDigest},
        {"method=Xii_Sign_Hash&oriData=" + UrlSafe(hashB64) + "&algType=1&SN=" + SerialHex(cert) +
             "&",
         kRaw, content_},
        {"method=Xii_P7_Sign_Hash&oriData=" + UrlSafe(hashB64) + "&algType=1&", kDetached,
         content_},
    };
    bool signAsked = false, readAsked = false;
    for (const Case& c : cases) {
      // Dialogs in the order they open: reading the file, then the key.
      std::string answers;
      // Consent to read file_ is remembered, so just the first filePath row gets a yes. On a token
      // that row queues yes, then the PIN; on the store it queues one yes, since the key was
      // agreed to in the first row.
      if (c.body.find("filePath=") != std::string::npos && !readAsked) {
        answers += "yes\n";
        readAsked = true;
      }
      if (backend == Backend::kStore && !signAsked) {
        answers += "yes\n";
        signAsked = true;
      }
      if (backend == Backend::kSkf) answers += "pin " + std::string(kSkfPin) + "\n";
      if (backend == Backend::kHsm) answers += "pin " + std::string(kHsmPin) + "\n";
      program.Answer(answers);
      ExpectSignature(program.Post(c.body), c.check, cert, c.signedBytes,
                      c.body.substr(0, c.body.find('&')));
    }
    // Each consent was asked once; a PIN for every token signature.
    size_t pins = 0, confirms = 0;
    // Counts from the start of the list, so it must be empty when this method is called.
    for (const std::string& line : program.Seen()) {
      if (line.starts_with("pin\t")) ++pins;
      if (line.starts_with("confirm\t")) ++confirms;
      EXPECT_EQ(line.find(kSkfPin), std::string::npos);
      EXPECT_EQ(line.find(kHsmPin), std::string::npos);
    }
    // The twelve rows give twelve PIN dialogs on a token and none on the store. The store shows
    // two confirms, one for the key and one for the file; a token shows the file's alone.
    EXPECT_EQ(pins, backend == Backend::kStore ? 0u : std::size(cases));
    EXPECT_EQ(confirms, backend == Backend::kStore ? 2u : 1u);
  }

  // Both outlive the Program, which is a local of each test body, so the files it works on are
  // still there while it runs.
  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  wydtest::TempDir dir_;
  std::string content_, file_;
};

TEST_F(MethodsE2eTest, SoftwareStoreSignaturesDigestsAndBadInput) {
  TestCert cert = wydtest::SigningCert(KeyKind::kRsa2048, "Store Signer");
  home_.AddStoreCert(cert, "store");
  Program program(home_.home(), dir_, true);
  // Must come before the digest checks: the consent to read file_ given here lets the
  // Xii_CreatHashEx requests below succeed with no answer queued.
  SignWithEveryMethod(program, Backend::kStore, cert);

  // Digests of data and of the file, against OpenSSL.
  const char* names[] = {"SHA1", "SHA256", "MD5", "SHA384", "SHA512", "SM3"};
  // The position in names is also the numeric algType: index 3 goes to Xii_CreateHashDataEx as 3
  // and to Xii_CreatHashEx as SHA384. Reordering the array would break the first of the two.
  for (int index = 0; index < 6; ++index) {
    std::string dgst = names[index];
    // The openssl command takes digest options in lower case. The cast matters because tolower is
    // undefined for negative char values.
    for (char& c : dgst) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const EVP_MD* md = EVP_get_digestbyname(dgst.c_str());
    auto reply = program.Post("method=Xii_CreateHashDataEx&oriData=" + UrlSafe("abc") +
                              "&algType=" + std::to_string(index) + "&");
    EXPECT_EQ(reply["err"], "0") << dgst;
    EXPECT_EQ(FromUrlSafe(reply["hashData"]), Digest(md, "abc")) << dgst;
    reply = program.Post("method=Xii_CreatHashEx&filePath=" + UrlSafe(file_) +
                         "&algType=" + names[index] + "&");
    EXPECT_EQ(reply["err"], "0") << dgst;
    wydtest::CommandRun run =
        wydtest::RunCommand("openssl dgst -" + dgst + " -binary " + ShellQuote(file_));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(FromUrlSafe(reply["hashData"]), run.output) << dgst;
  }
  // The two requests below name no digest, so they show that this setting reaches both the file
  // and the data method, and that a lower-case name is accepted.
  ASSERT_EQ(program.Err("method=Xii_SetSignHash&algType=sm3&"), "0");
  auto reply = program.Post("method=Xii_CreatHash&filePath=" + UrlSafe(file_) + "&");
  EXPECT_EQ(FromUrlSafe(reply["hashData"]), Digest(EVP_sm3(), content_));
  reply = program.Post("method=Xii_CreateHashData&oriData=" + UrlSafe("abc") + "&");
  EXPECT_EQ(FromUrlSafe(reply["hashData"]), Digest(EVP_sm3(), "abc"));

  // Bad input: each its code, no dialog, and the next request is served.
  const std::string fifo = dir_.File("fifo");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // service must refuse it without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_.File("gone"), dir_.File("dangling"));
  // A file in the program's own data home must be refused without a dialog, both by its path and
  // through a symlink that lies outside the home.
  WriteFile(home_.home() + "/secret", "key");
  std::filesystem::create_symlink(home_.home() + "/secret", dir_.File("to-secret"));
  // Taken before the table runs; an equal count afterwards proves that no bad request opened a
  // dialog.
  const size_t seen = program.Seen().size();
  // Numbers are read from their leading digits: " 3" and "3x" are accepted. The twenty nines
  // exceed 64 bits and must give -2035 like -1, not wrap to a valid index. 6 is the first value
  // past the digest list. The file rows cover a directory, an endless device and a dangling link.
  struct Case {
    std::string body;
    std::string err;
  } cases[] = {
      {"method=Xii_Sign&oriData=YWJj&", "-1001"},
      {"method=Xii_Sign&oriData=&algType=ALL&", "-1001"},
      {"method=Xii_Sign&oriData=YWJ*&algType=ALL&", "-1011"},
      {"method=Xii_P7_Sign&oriData=YWJj&algType=ALL&", "-1001"},
      {"method=Xii_FileSign&filePath=&", "-1001"},
      {"method=Xii_FileSign&filePath=L3RtcC9&", "-1011"},
      {"method=Xii_SelectCertByRdn&oidName=&oidval=YWJj&algType=ALL&", "-1001"},
      {"method=Xii_SelectCertByDn&oidName=cn&oidval=YWJj&algType=ALL&", "-1055"},
      {"method=Xii_SelectCertByCspProvider&provName=YWJ&", "-1011"},
      {"method=Xii_SetAlgType&algType=99999999999999999999&", "-2035"},
      {"method=Xii_SetAlgType&algType=-1&", "-2035"},
      {"method=Xii_SetAlgType&algType= 3&", "0"},
      {"method=Xii_SetAlgType&algType=3x&", "0"},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&algType=99999999999999999999&", "-2035"},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&algType=-1&", "-2035"},
      {"method=Xii_Sign_Hash&oriData=YWJj&algType=6&", "-2035"},
      {"method=Xii_CreatHash&filePath=" + UrlSafe(dir_.path()) + "&", "-1013"},
      {"method=Xii_FileSign&filePath=" + UrlSafe(fifo) + "&", "-1013"},
      {"method=Xii_P7_FileSign&filePath=" + UrlSafe("/dev/zero") + "&isDetached=1&", "-1013"},
      {"method=Xii_FileHashSign&filePath=" + UrlSafe(dir_.File("dangling")) + "&", "-1013"},
      {"method=Xii_CreatHashEx&filePath=" + UrlSafe(home_.home() + "/secret") + "&algType=MD5&",
       "-1013"},
      {"method=Xii_CreatHash&filePath=" + UrlSafe(dir_.File("to-secret")) + "&", "-1013"},
      {"method=Xii_FileSign&filePath=gA~~&", "-1008"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program.Err(c.body), c.err) << c.body;
    // Asked after each bad request, so a crash or a stuck service is pinned to the row that caused
    // it.
    EXPECT_EQ(program.Post("method=Xii_GetVersion&")["version"], "3.0.23") << c.body;
  }
  EXPECT_EQ(program.Seen().size(), seen);

  // Reading another file: refused, then confirmed, then remembered.
  const std::string other = dir_.File("other.txt");
  WriteFile(other, "other");
  const std::string body = "method=Xii_CreatHash&filePath=" + UrlSafe(other) + "&";
  // A refusal is not remembered, so the second request asks again. The third has no answer queued
  // and can succeed only because the yes was kept, which is why just two new dialog lines are
  // expected.
  program.Answer("no\n");
  EXPECT_EQ(program.Err(body), "-1013");
  program.Answer("yes\n");
  EXPECT_EQ(program.Err(body), "0");
  EXPECT_EQ(program.Err(body), "0");
  std::vector<std::string> lines = program.Seen();
  ASSERT_EQ(lines.size(), seen + 2);
  EXPECT_TRUE(lines[seen].starts_with("confirm\t")) << lines[seen];
  EXPECT_NE(lines[seen].find(other), std::string::npos) << lines[seen];
}

TEST_F(MethodsE2eTest, SkfTokenWrongPinThenRightAndEveryMethod) {
  TestCert cert = wydtest::SigningCert(KeyKind::kRsa2048, "Token Signer");
  home_.RegisterSkf();
  // The token allows 6 PIN tries, which the retry count in the second dialog below depends on.
  home_.AddSkfCert(cert, "token", kSkfPin, 6);
  Program program(home_.home(), dir_, true);
  ASSERT_EQ(program.Err("method=Xii_SetSignHash&algType=SHA256&"), "0");
  // Both answers serve one request: the wrong PIN reopens the dialog within it. The last field is
  // -1 at first, when no count is known, and 5 after one of the 6 tries is used.
  program.Answer("pin 111111\npin " + std::string(kSkfPin) + "\n");
  ExpectSignature(program.Post("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&"), kRaw,
                  cert, "abc", "wrong PIN, then right");
  std::vector<std::string> lines = program.Seen();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("pin\t") && lines[0].ends_with("\t-1")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("pin\t") && lines[1].ends_with("\t5")) << lines[1];
  // SignWithEveryMethod expects exactly twelve PIN lines, and the two from above would make it
  // fourteen.
  program.ClearSeen();
  SignWithEveryMethod(program, Backend::kSkf, cert);
}

// SM2 on the software SKF token: the raw signature (SM3 with the default
// identity) verifies with `openssl dgst`, the SignedData, attached and
// detached, with OpenSSL's PKCS#7 parser and SM2.
TEST_F(MethodsE2eTest, SkfTokenSm2SignaturesVerifyWithOpenSsl) {
  TestCert cert = wydtest::SigningCert(KeyKind::kSm2, "SM2 Token Signer");
  home_.RegisterSkf();
  home_.AddSkfCert(cert, "sm2", kSkfPin, 6);
  Program program(home_.home(), dir_, true);
  const std::string data = "SM2 \xe7\xad\xbe\xe5\x90\x8d";  // 签名; oriData ends at a zero byte
  const std::string pub = dir_.File("pub.pem"), sig = dir_.File("sig.der");
  WriteFile(dir_.File("cert.pem"), cert.pem);
  // openssl dgst -verify takes a public key, not a certificate, so the key is extracted first.
  ASSERT_EQ(wydtest::RunCommand("openssl x509 -pubkey -noout -in " +
                                ShellQuote(dir_.File("cert.pem")) + " -out " + ShellQuote(pub))
                .status,
            0);
  program.Answer("pin " + std::string(kSkfPin) + "\n");
  auto reply = program.Post("method=Xii_Sign&oriData=" + UrlSafe(data) + "&algType=SM2&");
  ASSERT_EQ(reply["err"], "0");
  EXPECT_EQ(FromUrlSafe(reply["signCert"]), std::string(cert.der.begin(), cert.der.end()));
  std::vector<uint8_t> signature = Bytes(FromUrlSafe(reply["signData"]));
  // A 64-byte signature is taken as two 32-byte halves and rebuilt as DER, which usually has 70 to
  // 72 bytes here. Any other length is passed on unchanged.
  if (signature.size() == 64)  // r || s: OpenSSL reads the DER form
    signature = wydtest::Sm2Der({signature.begin(), signature.begin() + 32},
                                {signature.begin() + 32, signature.end()});
  WriteFile(sig, std::string(signature.begin(), signature.end()));
  // The second round, with one byte added, must fail; it shows that the command really checks the
  // data.
  for (const std::string& signedData : {data, data + "x"}) {
    WriteFile(dir_.File("data"), signedData);
    // SM2 hashes the signer's identity and public key ahead of the data, so verification fails
    // unless distid matches the identity used for signing.
    wydtest::CommandRun run = wydtest::RunCommand(
        "openssl dgst -sm3 -sigopt distid:" + std::string(wydtest::kSm2DefaultId) + " -verify " +
        ShellQuote(pub) + " -signature " + ShellQuote(sig) + " " + ShellQuote(dir_.File("data")));
    EXPECT_EQ(run.status == 0, signedData == data) << signedData << "\n" << run.output;
  }

  for (bool detached : {false, true}) {
    // The PIN is not kept between signatures, so each round queues it again.
    program.Answer("pin " + std::string(kSkfPin) + "\n");
    reply = program.Post("method=Xii_P7_Sign&oriData=" + UrlSafe(data) +
                         "&algType=SM2&isDetached=" + (detached ? "1" : "0") + "&");
    ASSERT_EQ(reply["err"], "0") << detached;
    const std::string der = FromUrlSafe(reply["signData"]);
    EXPECT_EQ(Sm2SignedDataContent(der, cert, detached ? &data : nullptr), data) << detached;
    const std::string other = data + "x";
    // Altered content must be rejected when detached. When attached, other is never passed in, so
    // the embedded data comes back and the comparison holds, giving true for attached and false
    // for detached.
    EXPECT_EQ(Sm2SignedDataContent(der, cert, detached ? &other : nullptr) == data, !detached);
  }
  for (const std::string& line : program.Seen()) EXPECT_EQ(line.find(kSkfPin), std::string::npos);
}

TEST_F(MethodsE2eTest, SoftHsmEveryMethod) {
  // The same table as for the other backends, here with the PIN dialog answered by the SoftHSM2
  // PIN for each row.
  TestCert cert = wydtest::SigningCert(KeyKind::kRsa2048, "HSM Signer");
  home_.RegisterPkcs11(kHsmPin);
  home_.AddPkcs11Cert(cert, "hsm");
  Program program(home_.home(), dir_, true);
  SignWithEveryMethod(program, Backend::kHsm, cert);
}

TEST_F(MethodsE2eTest, ChooserPickAndCancel) {
  TestCert a = wydtest::SigningCert(KeyKind::kRsa2048, "Pick A");
  TestCert b = wydtest::SigningCert(KeyKind::kRsa2048, "Pick B");
  home_.AddStoreCert(a, "a");
  home_.AddStoreCert(b, "b");
  Program program(home_.home(), dir_, true);
  // An empty oidName and oidval match both certificates, so a chooser opens. The first request
  // takes "choose 1", the second "cancel", and the third finds the script used up.
  program.Answer("choose 1\ncancel\n");
  auto reply = program.Post("method=Xii_SelectCertByDn&oidName=&oidval=&algType=ALL&");
  ASSERT_EQ(reply["err"], "0");
  std::vector<std::string> lines = program.Seen();
  ASSERT_EQ(lines.size(), 1u);
  // "choose", the origin, then the entries "index:alg:subject:issuer".
  std::vector<std::string> fields;
  std::istringstream in(lines[0]);
  // Four fields are expected: the dialog kind, the origin and one entry for each of the two
  // certificates. fields[3] is the entry labelled 1, the one the script picks.
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 4u) << lines[0];
  EXPECT_EQ(fields[0], "choose");
  EXPECT_EQ(fields[1], kOrigin);  // the page's Origin header reaches the dialog
  EXPECT_TRUE(fields[3].starts_with("1:RSA:")) << fields[3];
  // The order in which the store lists certificates is not assumed; the subject in the picked
  // entry tells which one the reply must return.
  const TestCert& chosen = fields[3].find("Pick A") != std::string::npos ? a : b;
  EXPECT_EQ(FromUrlSafe(reply["signCert"]), std::string(chosen.der.begin(), chosen.der.end()));
  EXPECT_EQ(program.Err("method=Xii_SelectCertByDn&oidName=&oidval=&algType=ALL&"), "-1005");
  // Nothing left to answer: cancelled at once, never a wait.
  EXPECT_EQ(program.Err("method=Xii_SelectCertByDn&oidName=&oidval=&algType=ALL&"), "-1005");
  // The third dialog is recorded too, so its -1005 came from an unanswered chooser and not from an
  // earlier failure.
  EXPECT_EQ(program.Seen().size(), 3u);
}

TEST_F(MethodsE2eTest, AllowedOriginSignsWithoutAQuestion) {
  home_.AddStoreCert(wydtest::SigningCert(KeyKind::kRsa2048, "Silent"), "s");
  Program program(home_.home(), dir_, false);  // headless: anything not allowed is refused
  EXPECT_EQ(program.Err("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&"), "-1005");
  // Written while the program runs: the same request now succeeds without a restart, so the list
  // is read again after startup, and the earlier refusal does not stick.
  WriteFile(home_.home() + "/allowed-origins", std::string(kOrigin) + "\n");
  EXPECT_EQ(program.Err("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&"), "0");
}

TEST_F(MethodsE2eTest, HeadlessRefusesEveryDialog) {
  home_.RegisterSkf();
  home_.AddSkfCert(wydtest::SigningCert(KeyKind::kRsa2048, "Token"), "token", kSkfPin, 6);
  Program program(home_.home(), dir_, false);
  // The two refusals have different codes: -1005 when the token's PIN cannot be asked for, -1013
  // when the file read cannot be confirmed. The version request then shows that the service still
  // answers.
  EXPECT_EQ(program.Err("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&"), "-1005");
  EXPECT_EQ(program.Err("method=Xii_CreatHash&filePath=" + UrlSafe(file_) + "&"), "-1013");
  EXPECT_EQ(program.Post("method=Xii_GetVersion&")["version"], "3.0.23");
}

}  // namespace
