// The verification, certificate-field, PKCS#7 and utility methods of the built
// program, over real sockets, checked against the openssl command.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/method_values.h"
#include "tests/support/run_command.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "xcore/memory.h"
#include "xopl/owners.h"
#include "xopl/p7sign.h"

namespace wydtest {
namespace {

// Makes keys, certificates and signatures once, then sends request bodies to a freshly started
// service program and compares its replies with what the openssl command printed or wrote. The
// material is built on first use and shared unchanged by the tests, while each test gets its own
// program and home folder. File contents pass through one encoder on their way into a request, and
// the same encoder builds the expected replies. The cases run from good signatures through
// tampered, expired and wrong-usage ones to malformed input, after which the program must still
// answer.
constexpr char kZone[] = "Asia/Shanghai";

std::string Shell(const std::string& command) {
  CommandRun run = RunCommand(command);
  // EXPECT rather than ASSERT, because ASSERT returns from a void function only and this one must
  // return the output. A failed command is recorded with its output and the caller goes on.
  EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
  return run.output;
}

// Keys, certificates and signatures made by the openssl command, once.
struct Material {
  TempDir dir;
  // Quoted for use inside a shell command, whereas Bytes opens the plain path itself; a quoted
  // name given to ReadFile would not be found.
  std::string F(const std::string& name) const { return ShellQuote(dir.File(name)); }
  std::string Bytes(const std::string& name) const { return ReadFile(dir.File(name)); }

  Material() {
    WriteFile(dir.File("data"), "e2e data");
    const std::string subject = " -subj '/C=CN/O=Test Org/CN=E2E Signer' -days 30";
    // Serial 161 is 0xA1, whose top bit is set, so DER puts a zero byte before it to keep the
    // INTEGER positive: 02 02 00 A1. The serial number test depends on that extra byte.
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -keyout " + F("rsa.key") + " -out " +
          F("rsa.pem") + subject + " -set_serial 161" +
          " -addext keyUsage=critical,digitalSignature");
    Shell("openssl genpkey -algorithm SM2 -out " + F("sm2.key"));
    // The only usage here is nonRepudiation, and the SM2 cases expect success, so this certificate
    // covers the second usage accepted for signing beside digitalSignature.
    Shell("openssl req -x509 -new -sm3 -key " + F("sm2.key") + " -out " + F("sm2.pem") + subject +
          " -set_serial 162 -addext keyUsage=nonRepudiation");
    // Made from the same key as rsa.pem, so rsa.sig also fits this certificate's public key. Only
    // the key usage differs, which leaves it as the sole reason for a refusal.
    Shell("openssl req -x509 -new -sha256 -key " + F("rsa.key") + " -out " + F("ca.pem") + subject +
          " -addext keyUsage=keyCertSign");
    // An expired signer: the openssl command of this machine cannot date back.
    CertOptions o;
    // Valid from ten days ago until one day ago, at 86400 seconds a day. With a signing usage and
    // a matching key, the date is the only thing wrong with this signer.
    o.notBefore = std::time(nullptr) - 10 * 86400;
    o.notAfter = std::time(nullptr) - 86400;
    o.keyUsage = KU_DIGITAL_SIGNATURE;
    TestCert expired = MakeCert(o);
    WriteFile(dir.File("old.pem"), expired.pem);
    WriteFile(dir.File("old.key"), expired.keyPem);
    for (const char* name : {"rsa", "sm2", "ca", "old"})
      Shell(std::string("openssl x509 -outform DER -in ") + F(std::string(name) + ".pem") +
            " -out " + F(std::string(name) + ".der"));

    Shell("openssl dgst -sha256 -sign " + F("rsa.key") + " -out " + F("rsa.sig") + " " + F("data"));
    // The default SM2 identity of GM/T 0009; OpenSSL 3.0 uses none unless told.
    Shell("openssl dgst -sm3 -sigopt distid:1234567812345678 -sign " + F("sm2.key") + " -out " +
          F("sm2.sig") + " " + F("data"));
    Shell("openssl dgst -sha256 -sign " + F("old.key") + " -out " + F("old.sig") + " " + F("data"));
    // Two by two gives four files: rsa.det.p7, rsa.det.noattr.p7, rsa.att.p7 and
    // rsa.att.noattr.p7. With attributes the signature covers the signed attributes, which hold
    // the digest of the data; with -noattr it covers the data directly, so a verifier needs both
    // paths.
    for (std::string mode : {"", " -nodetach"})
      for (std::string attrs : {"", " -noattr"}) {
        std::string name = "rsa" + std::string(mode.empty() ? ".det" : ".att") +
                           (attrs.empty() ? "" : ".noattr") + ".p7";
        // The -binary option keeps openssl from turning line ends into the MIME form, so exactly
        // the bytes of the data file are signed.
        Shell("openssl cms -sign -binary -md sha256 -outform DER -in " + F("data") + " -signer " +
              F("rsa.pem") + " -inkey " + F("rsa.key") + " -out " + F(name) + mode + attrs);
      }
    Shell("openssl cms -sign -binary -md sha256 -nodetach -outform DER -in " + F("data") +
          " -signer " + F("old.pem") + " -inkey " + F("old.key") + " -out " + F("old.p7"));
    // Detached, with the certificate that may only sign certificates; rsa.key matches it, so the
    // signature itself is correct.
    Shell("openssl cms -sign -binary -md sha256 -outform DER -in " + F("data") + " -signer " +
          F("ca.pem") + " -inkey " + F("rsa.key") + " -out " + F("ca.p7"));
    // OpenSSL 3.0's cms cannot sign with SM2: the SignedData around the
    // signature of `openssl dgst` comes from our own encoder.
    for (bool attached : {false, true}) {
      const std::string cert = Bytes("sm2.der"), sig = Bytes("sm2.sig"), data = Bytes("data");
      // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets this separate one
      // and not the string's own.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(cert.data());
      X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(cert.size())));
      uint8_t* der = nullptr;
      // The detached form passes a null pointer and length 0 for the content, the attached form
      // the data itself. The result is the number of bytes placed in der, a buffer that must go
      // back through xcore_free.
      int32_t n = xopl_p7sign_encode(
          reinterpret_cast<const uint8_t*>(sig.data()), static_cast<int32_t>(sig.size()),
          x509.get(), attached ? reinterpret_cast<const uint8_t*>(data.data()) : nullptr,
          attached ? static_cast<int32_t>(data.size()) : 0, 110, &der);
      EXPECT_GT(n, 0);
      WriteFile(dir.File(attached ? "sm2.att.p7" : "sm2.det.p7"),
                std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
      xcore_free(der);
    }
  }
};

// A function-local static is built on the first call and reused afterwards, so the slow key
// generation is paid once for the whole test program. It is handed out const because tests share
// it.
const Material& M() {
  static const Material material;  // its folder goes when the test program ends
  return material;
}

std::string U(const std::string& name) {
  return UrlSafe(M().Bytes(name));
}

class VerifyMethodsE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    M();
    // LocalDate below converts in this process, so it needs the same zone as the program, which
    // gets it through its own variables. tzset makes the C library take up the change, since
    // localtime_r need not reread TZ. Shanghai is eight hours from UTC, so a date left in UTC
    // would show.
    setenv("TZ", kZone, 1);
    tzset();
    program_ = std::make_unique<ServiceProgram>(
        SVR_PROGRAM, home_.path(),
        std::vector<std::string>{std::string("TZ=") + kZone, FreePortsVariable()},
        home_.File("stderr"));
  }
  std::string Post(const std::string& body) { return program_->Post(body); }
  std::string Err(const std::string& body) { return ReplyField(Post(body), "err"); }
  // Compares a complete known reply, to show that the same process still answers after a request
  // that failed.
  void ExpectServing() {
    EXPECT_EQ(Post("method=Xii_GetVersion&"), R"({"version":"3.0.23","err":"0"})");
  }

  // Declared before program_, so it is destroyed after it: the program is gone before its home
  // folder is removed.
  TempDir home_;
  std::unique_ptr<ServiceProgram> program_;
};

TEST_F(VerifyMethodsE2eTest, VerifiesOpenSslSignatures) {
  // Both texts have eight characters and differ in the last one only, so a tampered case cannot be
  // caught by its length.
  const std::string data = UrlSafe("e2e data"), other = UrlSafe("e2e dat4");
  struct Case {
    const char* what;
    std::string body;
    std::string err;  // "<0": any failure but -3612 and -3613
  } cases[] = {
      {"RSA raw", "certData=" + U("rsa.der") + "&oriData=" + data + "&signData=" + U("rsa.sig"),
       "0"},
      {"SM2 raw", "certData=" + U("sm2.der") + "&oriData=" + data + "&signData=" + U("sm2.sig"),
       "0"},
      {"RSA raw, tampered",
       "certData=" + U("rsa.der") + "&oriData=" + other + "&signData=" + U("rsa.sig"), "<0"},
      {"SM2 raw, tampered",
       "certData=" + U("sm2.der") + "&oriData=" + other + "&signData=" + U("sm2.sig"), "<0"},
      {"raw, expired",
       "certData=" + U("old.der") + "&oriData=" + data + "&signData=" + U("old.sig"), "-3612"},
      {"raw, certificate signing only",
       "certData=" + U("ca.der") + "&oriData=" + data + "&signData=" + U("rsa.sig"), "-3613"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err = Err("method=Xii_Verify&" + c.body + "&");
    if (c.err == "<0") {
      // An empty answer fails here as well, since index 0 of an empty string is the null
      // character. The two codes are excluded below so that a tampered signature is not refused
      // merely over date or usage.
      EXPECT_EQ(err[0], '-');
      EXPECT_NE(err, "-3612");
      EXPECT_NE(err, "-3613");
    } else {
      EXPECT_EQ(err, c.err);
    }
  }
  // The data is sent in attached cases too: rsa.att.p7 with the altered text must fail, so the
  // embedded content alone is not enough. An attached file declared detached must also fail, even
  // with the right data.
  struct P7Case {
    const char* file;
    const char* isDetached;
    std::string oriData;
    std::string err;
  } p7cases[] = {
      {"rsa.det.p7", "1", data, "0"},   {"rsa.det.noattr.p7", "1", data, "0"},
      {"rsa.att.p7", "0", data, "0"},   {"rsa.att.noattr.p7", "0", data, "0"},
      {"sm2.det.p7", "1", data, "0"},   {"sm2.att.p7", "0", data, "0"},
      {"rsa.det.p7", "1", other, "<0"}, {"rsa.det.noattr.p7", "1", other, "<0"},
      {"rsa.att.p7", "0", other, "<0"}, {"sm2.det.p7", "1", other, "<0"},
      {"rsa.att.p7", "1", data, "<0"},  {"old.p7", "0", data, "-3612"},
      {"ca.p7", "1", data, "-3613"},
  };
  for (const P7Case& c : p7cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.isDetached + " " + c.oriData);
    std::string err = Err(std::string("method=Xii_P7_Verify&isDetached=") + c.isDetached +
                          "&oriData=" + c.oriData + "&p7Data=" + U(c.file) + "&");
    if (c.err == "<0") {
      EXPECT_EQ(err[0], '-');
      EXPECT_NE(err, "-3612");
      EXPECT_NE(err, "-3613");
    } else {
      EXPECT_EQ(err, c.err);
    }
  }
}

TEST_F(VerifyMethodsE2eTest, FieldsAgreeWithOpenSsl) {
  const std::string cert = U("rsa.der");
  // asn1parse shows the serial's value; the method answers every DER byte.
  std::string parsed = Shell("openssl asn1parse -inform DER -in " + M().F("rsa.der"));
  // The first INTEGER at depth 2 is the serial (the version sits at depth 3).
  size_t at = parsed.find("d=2  hl=2 l=   2 prim: INTEGER");
  ASSERT_NE(at, std::string::npos) << parsed;
  // The search starts at the word INTEGER to step over the colon in "prim:", then takes the two
  // hex digits after the next colon, A1 for serial 161.
  const std::string value = parsed.substr(parsed.find(':', parsed.find("INTEGER", at)) + 1, 2);
  EXPECT_EQ(value, "A1");
  std::string body = Post("method=Xii_GetSerialNumber&certData=" + cert + "&");
  // The printed value lacks the sign byte, so it is added by hand: the method answers 00A1.
  EXPECT_EQ(body, "{\"certSn\":\"" + UrlSafe("00" + value) + "\",\"err\":\"0\"}");

  std::string subject = Shell(
      "openssl x509 -noout -subject -nameopt sep_comma_plus_space,utf8,"
      "sname,-esc_msb -in " +
      M().F("rsa.pem"));
  // Cuts at the first equals sign only, the one after "subject"; those inside the name, as in
  // C=CN, stay.
  subject = subject.substr(subject.find('=') + 1);
  subject.erase(subject.find_last_not_of("\n") + 1);
  EXPECT_EQ(subject, "C=CN, O=Test Org, CN=E2E Signer");
  EXPECT_EQ(Post("method=Xii_GetCertSubject&certData=" + cert + "&"),
            "{\"certDn\":\"" + UrlSafe(subject) + "\",\"err\":\"0\"}");
  EXPECT_EQ(Post("method=Xii_GetCertSubjectInfo&certData=" + cert + "&rdnName=O&"),
            "{\"certRdn\":\"" + UrlSafe("Test Org") + "\",\"err\":\"0\"}");

  // The signer's certificate must come back byte for byte equal to its DER file, whether or not
  // the content is embedded.
  for (const char* p7 : {"rsa.det.p7", "rsa.att.noattr.p7"})
    EXPECT_EQ(Post(std::string("method=Xii_P7_GetCert&p7Data=") + U(p7) + "&"),
              "{\"certData\":\"" + U("rsa.der") + "\",\"err\":\"0\"}");
  EXPECT_EQ(Post("method=Xii_P7_GetCert&p7Data=" + U("sm2.att.p7") + "&"),
            "{\"certData\":\"" + U("sm2.der") + "\",\"err\":\"0\"}");
  EXPECT_EQ(Post("method=Xii_P7_GetOriData&p7Data=" + U("rsa.att.p7") + "&"),
            "{\"p7oriData\":\"" + UrlSafe("e2e data") + "\",\"err\":\"0\"}");
  EXPECT_EQ(Post("method=Xii_P7_GetB64OriData&p7Data=" + U("sm2.att.p7") + "&"),
            "{\"p7B64oriData\":\"" + UrlSafe("e2e data") + "\",\"err\":\"0\"}");
  // A detached signature carries no content; that counts as success, with the data field left out
  // of the reply.
  EXPECT_EQ(Post("method=Xii_P7_GetOriData&p7Data=" + U("rsa.det.p7") + "&"), R"({"err":"0"})");
}

// The local time of an `openssl x509 -startdate` line ("notBefore=Mar  4 10:05:00 2021 GMT").
std::string LocalDate(std::string line) {
  line = line.substr(line.find('=') + 1);
  std::tm utc{};
  EXPECT_NE(strptime(line.c_str(), "%b %d %H:%M:%S %Y GMT", &utc), nullptr) << line;
  // timegm reads the fields as UTC, where mktime would take them as local time and shift the
  // result by the zone.
  std::time_t t = timegm(&utc);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  // Fields are not padded: 10:05:00 GMT on 4 March 2021 becomes 2021-3-4 18:5:0 in Shanghai.
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

TEST_F(VerifyMethodsE2eTest, ServerValidDateOfTheKeyStore) {
  // No key store exists yet. The files are added while the program runs and a later request
  // succeeds, so the store has to be looked up per request and not just at start.
  EXPECT_EQ(Post("method=Xii_GetServerValidDate&"), R"({"err":"-1054"})");
  std::string tls = home_.File("tls");
  std::filesystem::create_directories(tls);
  Shell("openssl pkcs12 -export -in " + M().F("rsa.pem") + " -inkey " + M().F("rsa.key") +
        " -passout pass:975310 -out " + ShellQuote(tls + "/ks.p12"));
  Shell("base64 " + ShellQuote(tls + "/ks.p12") + " > " + ShellQuote(tls + "/keystore.b64"));
  // The final newline must not count as part of the password, or the last request of this test
  // would fail.
  WriteFile(tls + "/keystore.pass", "975310\n");
  ::chmod((tls + "/keystore.pass").c_str(), 0644);
  EXPECT_EQ(Post("method=Xii_GetServerValidDate&"), R"({"err":"-1054"})") << "open to others";
  ::chmod((tls + "/keystore.pass").c_str(), 0600);
  const std::string from =
      LocalDate(Shell("openssl x509 -noout -startdate -in " + M().F("rsa.pem")));
  const std::string to = LocalDate(Shell("openssl x509 -noout -enddate -in " + M().F("rsa.pem")));
  EXPECT_EQ(Post("method=Xii_GetServerValidDate&"),
            "{\"validFrom\":\"" + from + "\",\"validTo\":\"" + to + "\",\"err\":\"0\"}");
}

TEST_F(VerifyMethodsE2eTest, FilePathWithoutAUserIsCancelled) {
  EXPECT_EQ(Post("method=Xii_GetFilePath&"), R"({"err":"-1056"})");
  ExpectServing();
}

TEST_F(VerifyMethodsE2eTest, BadInputIsAnsweredAndTheNextRequestServed) {
  const std::string der = M().Bytes("rsa.der"), p7 = M().Bytes("rsa.att.p7");
  // A DER header announcing 2 GB, and 4 MB of zero bytes in a SEQUENCE.
  const std::string huge = std::string("\x30\x84\x7f\xff\xff\xff", 6) + der;
  // The header announces 0x00400000 bytes, exactly the 4 << 20 that follow, so a check of the
  // outer length alone does not reject it. The explicit 6 is needed because the header holds zero
  // bytes, at which a plain literal would end.
  const std::string big = std::string("\x30\x84\x00\x40\x00\x00", 6) + std::string(4 << 20, '\0');
  const std::string data = UrlSafe("e2e data");
  const std::string bodies[] = {
      "method=Xii_GetCertSubject&certData=" + UrlSafe(der.substr(0, der.size() / 2)) + "&",
      "method=Xii_GetSerialNumber&certData=" + UrlSafe(huge) + "&",
      "method=Xii_GetCertSubjectInfo&rdnName=CN&certData=" + UrlSafe(big) + "&",
      "method=Xii_GetCertSubject&certData=%%%garbage%%%&",
      "method=Xii_Verify&certData=" + UrlSafe(huge) + "&oriData=" + data +
          "&signData=" + U("rsa.sig") + "&",
      "method=Xii_Verify&certData=" + U("rsa.der") + "&oriData=" + data +
          "&signData=" + UrlSafe(big) + "&",
      "method=Xii_P7_Verify&isDetached=0&oriData=" + data +
          "&p7Data=" + UrlSafe(p7.substr(0, p7.size() - 40)) + "&",
      "method=Xii_P7_Verify&isDetached=1&oriData=" + data + "&p7Data=" + UrlSafe(big) + "&",
      "method=Xii_P7_GetCert&p7Data=" + UrlSafe(huge) + "&",
      "method=Xii_P7_GetOriData&p7Data=garbage~~&",
      "method=Xii_P7_GetB64OriData&p7Data=" + UrlSafe(p7.substr(0, 30)) + "&",
  };
  for (const std::string& body : bodies) {
    // Cut to 60 characters because some bodies run to megabytes; the method name is still visible.
    SCOPED_TRACE(body.substr(0, 60));
    std::string err = Err(body);
    EXPECT_EQ(err[0], '-') << err;
    // Asked after every bad body, so a crash or hang is pinned to the request that caused it.
    ExpectServing();
  }
}

}  // namespace
}  // namespace wydtest
