/*
 * Checks the engine's digest, signature, SignedData and certificate-field services against values
 * made independently with OpenSSL: its library supplies digests and raw signatures, its command
 * line the SignedData. Most tests build a certificate, derive an input from it, call one service
 * and compare the return code, the output buffer and sometimes the engine log. Digest texts,
 * signer certificates and the chosen digest id come back through the one DispatchState, so a test
 * reads them before the next call overwrites them. Buffers are first filled with '#', which makes
 * missing zero-filling or a write past the end visible. Certificates and signatures are made
 * afresh at run time, so expected values are computed, not stored.
 */
#include "wyd_acx/src/hash_verify.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/rsa_forgery.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "wyd_acx/src/dispatch_state.h"
#include "xasn1/xasn1_cursor.h"
#include "xcore/codes.h"
#include "xcore/file.h"
#include "xopl/p7sign.h"
#include "xopl/sm2.h"

namespace wydtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Views the string's bytes without copying, so the pointer lasts only as long as the string. A
// temporary made from a literal lives to the end of the full call expression, which is enough for
// a call that takes the pointer directly.
const uint8_t* Data(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
// The services take 32-bit lengths, so sizes are narrowed here once; inputs must stay below 2^31
// bytes. The size counts embedded zero bytes, which strlen would stop at.
int32_t Len(const std::string& s) {
  return static_cast<int32_t>(s.size());
}
int32_t Len(const Bytes& b) {
  return static_cast<int32_t>(b.size());
}

// The expected text for wyd_acx_hash: the raw digest by OpenSSL, then Base64. A 16-byte MD5 gives
// 24 characters, a 32-byte SHA-256 or SM3 44, a 64-byte SHA-512 88.
std::string Base64Digest(const EVP_MD* md, const Bytes& data) {
  return Base64(Digest(md, data));
}

// The text before the first zero of a fixed-size buffer, and whether every
// byte after it is zero.
std::string Text(const char* buffer, size_t size) {
  // strnlen bounds the search: a buffer without a terminator yields all size bytes and fails the
  // comparison, instead of being read past its end.
  return std::string(buffer, strnlen(buffer, size));
}
// The byte at from is included, so passing the text's length checks the terminator as well as the
// filling behind it. from must not exceed size; when they are equal the range is empty and the
// result true.
bool ZeroAfter(const char* buffer, size_t size, size_t from) {
  return std::all_of(buffer + from, buffer + size, [](char c) { return c == '\0'; });
}

// Shared setup of the tests. GoogleTest builds a new object for each test, so files and captured
// log lines belong to one test, while the DispatchState lives on between them.
class HashVerifyTest : public testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the SM2 setup is in place for whichever test
  // is run alone or first.
  static void SetUpTestSuite() { ASSERT_EQ(xopl_sm2_init(), 0); }

  // The chosen digest id outlives the fixture object. Without this reset, a test that selects
  // another digest would change the starting value that the digest-name tests expect, and the
  // outcome would depend on test order.
  void TearDown() override { GetDispatchState()->signHashAlg = DISPATCH_DEFAULT_SIGN_HASH_ALG; }

  // A signing certificate: RSA unless told, digitalSignature, valid a day
  // either side of now.
  static TestCert Signer(KeyKind kind = KeyKind::kRsa2048, int keyUsage = KU_DIGITAL_SIGNATURE) {
    // Fields not set here keep the defaults of CertOptions. A keyUsage of -1 leaves the extension
    // out altogether, which differs from an extension without signing bits.
    CertOptions o;
    o.kind = kind;
    o.keyUsage = keyUsage;
    return MakeCert(o);
  }

  // A SignedData made by `openssl cms -sign` (SHA-256, signed attributes), as
  // Base64 text.
  std::string CmsSign(const TestCert& signer, const std::string& data, bool detached,
                      bool withCert = true) {
    // The file names are fixed, so a second call in the same test overwrites the first call's
    // files. The returned text is independent of them, and p7.der stays behind for tests that edit
    // or parse the binary form.
    std::string cert = dir_.File("signer.pem"), key = dir_.File("signer.key");
    std::string in = dir_.File("content"), out = dir_.File("p7.der");
    WriteFile(cert, signer.pem);
    WriteFile(key, signer.keyPem);
    WriteFile(in, data);
    // -binary keeps the content bytes as they are; without it the command converts line ends to
    // the MIME form and the signed bytes could differ from data. Detached is the command's
    // default, hence the explicit -nodetach for embedded content, and -nocerts leaves the signer
    // certificate out.
    CommandRun run = RunCommand("openssl cms -sign -binary -md sha256 -outform DER -in " +
                                ShellQuote(in) + " -signer " + ShellQuote(cert) + " -inkey " +
                                ShellQuote(key) + " -out " + ShellQuote(out) +
                                (detached ? "" : " -nodetach") + (withCert ? "" : " -nocerts"));
    // A fatal assertion cannot be used in a function that returns a value, so a failed command is
    // recorded with its output and the function goes on.
    EXPECT_EQ(run.status, 0) << run.output;
    std::string der = ReadFile(out);
    return Base64(Bytes(der.begin(), der.end()));
  }

  RegistryFixture registry_;  // the CSP digests see no registrations of this machine
  TempDir dir_;
  EngineLog log_;
};

// --- Digest names --------------------------------------------------------------

TEST_F(HashVerifyTest, HashAlgIdByName) {
  // The rejected names sit close to accepted ones: a hyphen, a trailing space, a prefix, and a
  // longer name starting with SM3. They show that the whole name is compared, with only letter
  // case ignored. An empty and a null name share the argument code, apart from the code for
  // unknown names.
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {
      {"MD5", 101},
      {"md5", 101},
      {"SHA1", 102},
      {"Sha1", 102},
      {"SHA256", 103},
      {"sha256", 103},
      {"SHA512", 104},
      {"SHA384", 105},
      {"sha384", 105},
      {"SM3", 110},
      {"sm3", 110},
      {"SHA-256", WYD_ERR_DIGEST},
      {"SHA", WYD_ERR_DIGEST},
      {"SHA1 ", WYD_ERR_DIGEST},
      {"SM3SM2", WYD_ERR_DIGEST},
      {"SHA224", WYD_ERR_DIGEST},
      {"", WYD_ERR_ARG},
      {nullptr, WYD_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(wyd_acx_getHashAlgId(c.name), c.id);
  }
  EXPECT_EQ(GetDispatchState()->signHashAlg, DISPATCH_DEFAULT_SIGN_HASH_ALG)
      << "naming a digest does not choose it";
}

TEST_F(HashVerifyTest, SetSignHashAlgStoresOnlyKnownNames) {
  // The starting value is written as a number, which ties the default digest to SHA1's id, 102.
  EXPECT_EQ(GetDispatchState()->signHashAlg, 102);
  EXPECT_EQ(wyd_acx_setSignHashAlg("sm3"), 110);
  EXPECT_EQ(GetDispatchState()->signHashAlg, 110);
  // These three failures run while 110 is stored, a value other than the default, so the check
  // after them would notice a reset to the default as well as a stored error code.
  EXPECT_EQ(wyd_acx_setSignHashAlg("SHA-256"), WYD_ERR_DIGEST);
  EXPECT_EQ(wyd_acx_setSignHashAlg(""), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_setSignHashAlg(nullptr), WYD_ERR_ARG);
  EXPECT_EQ(GetDispatchState()->signHashAlg, 110) << "failures leave it unchanged";
  EXPECT_EQ(wyd_acx_setSignHashAlg("SHA512"), 104);
  EXPECT_EQ(GetDispatchState()->signHashAlg, 104);
}

// --- Digests -------------------------------------------------------------------

struct DigestCase {
  // The engine's id for the digest that md names; the pairing is what lets one loop compare both
  // implementations.
  int32_t id;
  const char* md;  // OpenSSL's name; SM3 is OpenSSL's own here, never ours
};
const DigestCase kDigests[] = {{101, "MD5"},    {102, "SHA1"},   {103, "SHA256"},
                               {104, "SHA512"}, {105, "SHA384"}, {110, "SM3"}};

TEST_F(HashVerifyTest, HashAgreesWithOpenSslForEveryDigest) {
  // The 1 MiB input is not periodic: i * 31 alone repeats every 256 bytes, and adding i >> 9
  // shifts the pattern every 512. Pieces that were skipped, repeated or taken in the wrong order
  // would therefore change the digest.
  Bytes big(1 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  // The second input has zero bytes inside and at its end. Read as a C string it would be just "a"
  // and give the first input's digest, so it proves that the length is honoured.
  const Bytes inputs[] = {Bytes{'a'}, Bytes{'a', 0, 'b', 0, 0}, big};
  char* hashData = GetDispatchState()->hashData;
  for (const DigestCase& d : kDigests) {
    // A fetched EVP_MD is owned by the caller and freed at the end of the round. The fetch gives
    // null when no loaded provider offers the digest, and the assertion then stops the test before
    // the null is used.
    EVP_MD* md = EVP_MD_fetch(nullptr, d.md, nullptr);
    ASSERT_NE(md, nullptr) << d.md;
    for (const Bytes& in : inputs) {
      SCOPED_TRACE(std::string(d.md) + " over " + std::to_string(in.size()) + " bytes");
      // Refilled before each call, since the buffer is shared and a leftover digest of the same
      // length could otherwise pass for a new result.
      std::memset(hashData, '#', 1024);
      std::string expected = Base64Digest(md, in);
      // SM3 is computed in process: the CSPs know no SM3 and would fail it.
      EXPECT_EQ(wyd_acx_hash(in.data(), Len(in), d.id), Len(expected));
      EXPECT_EQ(Text(hashData, 1024), expected) << "bytes after a zero count";
      EXPECT_TRUE(ZeroAfter(hashData, 1024, expected.size()));
    }
    EVP_MD_free(md);
  }
  // One argument is wrong at a time: missing data with a positive length, then present data with
  // length zero. Each alone must be refused.
  EXPECT_EQ(wyd_acx_hash(nullptr, 3, 103), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_hash(Data("abc"), 0, 103), WYD_ERR_ARG);
}

TEST_F(HashVerifyTest, HashFileWithChineseNameAndZeroBytes) {
  // The explicit length 5 is needed because the first byte is zero; built from the literal alone
  // the string would be empty. 0xFF is in the content as a byte that is negative where char is
  // signed.
  const std::string content("\0\x01\xFF\0\x7F", 5);
  const std::string path = dir_.File("数据文件.bin");  // system code page: UTF-8 here
  WriteFile(path, content);
  Bytes bytes(content.begin(), content.end());
  for (const DigestCase& d : kDigests) {
    SCOPED_TRACE(d.md);
    EVP_MD* md = EVP_MD_fetch(nullptr, d.md, nullptr);
    Bytes raw = Digest(md, bytes);
    EVP_MD_free(md);
    std::string base64 = Base64(raw);

    char out[1024];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(wyd_acx_hash_file(path.c_str(), out, d.id, 1), Len(base64));
    EXPECT_EQ(Text(out, sizeof out), base64);
    EXPECT_TRUE(ZeroAfter(out, sizeof out, base64.size()));

    // Filled again because the raw digest is shorter than the Base64 text just written, 32 bytes
    // against 44 for SHA-256. Without the refill, leftovers and zeros of the first call would blur
    // what the second call wrote.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(wyd_acx_hash_file(path.c_str(), out, d.id, 0), Len(raw));
    EXPECT_EQ(Bytes(out, out + raw.size()), raw);
    EXPECT_TRUE(ZeroAfter(out, sizeof out, raw.size())) << "the raw digest is zero-filled too";
  }
}

// The digest OpenSSL computes over the file at path, read in blocks.
Bytes OpenSslFileDigest(const char* mdName, const std::string& path) {
  // An independent reference that streams the file, so a file of more than 2 GiB needs only a 1
  // MiB block in memory. A file that cannot be opened yields the digest of empty input, which no
  // test here expects from the engine.
  EVP_MD* md = EVP_MD_fetch(nullptr, mdName, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> block(1 << 20);
  size_t n = 0;
  while (f != nullptr && (n = std::fread(block.data(), 1, block.size(), f)) > 0)
    EVP_DigestUpdate(ctx, block.data(), n);
  if (f != nullptr) std::fclose(f);
  // The size comes from the digest itself, 16 bytes for MD5 up to 64 for SHA-512, so the final
  // call has exactly the room it needs.
  Bytes digest(static_cast<size_t>(EVP_MD_get_size(md)));
  EVP_DigestFinal_ex(ctx, digest.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  return digest;
}

// The raw digest wyd_acx_hash_file gives, or its code as text.
Bytes HashFile(const std::string& path, int32_t id) {
  char out[1024];
  int32_t n = wyd_acx_hash_file(path.c_str(), out, id, 0);
  // Any failure becomes these three bytes. The shortest digest compared has 16 bytes, so a failure
  // can never equal an expected digest, and the comparison fails with readable values.
  if (n < 0) return Bytes{'e', 'r', 'r'};
  return Bytes(out, out + n);
}

TEST_F(HashVerifyTest, HashFileReadsInBlocksAcrossTheirEdges) {
  // One size ends exactly on a block edge, where the read after the last full block finds nothing;
  // the other needs two full blocks and a remainder of 5 bytes.
  const size_t sizes[] = {XCORE_FILE_BLOCK, 2 * XCORE_FILE_BLOCK + 5};
  for (size_t size : sizes) {
    std::string content(size, '\0');
    // As with the 1 MiB input, the added i >> 10 keeps the 256-byte cycle from repeating, so
    // blocks digested twice or out of order would not go unnoticed.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 13 + (i >> 10));
    const std::string path = dir_.File("blocks");
    WriteFile(path, content);
    for (const DigestCase& d : kDigests) {
      SCOPED_TRACE(std::string(d.md) + " over " + std::to_string(size));
      EXPECT_EQ(HashFile(path, d.id), OpenSslFileDigest(d.md, path));
    }
  }
}

TEST_F(HashVerifyTest, HashFileOverTwoGiB) {
  // Sparse, just over 2^31 bytes, marked at its start, across 2^31 and at its
  // end: a file whose size no 32-bit length holds.
  const std::string path = dir_.File("large");
  // The size is 2147487745 bytes. Taken as a signed 32-bit number it would be negative, and cut to
  // its low 31 bits it would be 4097.
  const off_t size = (off_t{1} << 31) + 4097;
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing the content; the unwritten ranges read as zeros, and
  // on a file system with sparse files they take almost no space.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  // The second mark covers offsets 2^31 - 3 to 2^31, so its last byte lies beyond the signed
  // 32-bit range. At size - 1 only one byte is written, because all four would lengthen the file.
  for (off_t at : {off_t{0}, (off_t{1} << 31) - 3, size - 1})
    ASSERT_EQ(::pwrite(fd, "mark", static_cast<size_t>(std::min<off_t>(4, size - at)), at),
              std::min<off_t>(4, size - at));
  ::close(fd);
  EXPECT_EQ(HashFile(path, 103), OpenSslFileDigest("SHA256", path));
}

TEST_F(HashVerifyTest, HashFileEmptyOrMissing) {
  const std::string empty = dir_.File("empty");
  WriteFile(empty, "");
  // One marker text serves the three failing calls below and is checked after them, so a write by
  // any of them would show: on a file failure the output stays as the caller left it.
  char out[1024] = "untouched";
  EXPECT_EQ(wyd_acx_hash_file(empty.c_str(), out, 103, 1), WYD_ERR_FILE);
  EXPECT_EQ(wyd_acx_hash_file(dir_.File("missing").c_str(), out, 103, 1), WYD_ERR_FILE);
  EXPECT_EQ(wyd_acx_hash_file(dir_.path().c_str(), out, 103, 0), WYD_ERR_FILE) << "a folder";
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(wyd_acx_hash_file(nullptr, out, 103, 1), WYD_ERR_ARG);
  // The path is valid here, though its file is empty: the argument code instead of WYD_ERR_FILE
  // shows that out is checked before the file is judged.
  EXPECT_EQ(wyd_acx_hash_file(empty.c_str(), nullptr, 103, 1), WYD_ERR_ARG);
  std::string log = log_.Text();
  // The caller gets the same WYD_ERR_FILE for an empty, a missing and an unreadable path; the log
  // keeps the load results 0 and -1 apart.
  EXPECT_NE(log.find("xcore_file_load fail 0"), std::string::npos) << log;
  EXPECT_NE(log.find("xcore_file_load fail -1"), std::string::npos) << log;
}

// --- Raw signatures ----------------------------------------------------------------

TEST_F(HashVerifyTest, RawSignaturesOfOpenSslVerify) {
  const TestCert rsa = Signer();
  // nonRepudiation alone is enough for a signer, so the SM2 round also covers the second of the
  // two accepted key usages.
  const TestCert sm2 = Signer(KeyKind::kSm2, KU_NON_REPUDIATION);
  const Bytes data = Bytes{'f', 'o', 'r', 'm', 0, 'x'};
  Bytes tampered = data;
  // Flips the lowest bit, turning 'f' (0x66) into 'g' (0x67). The length stays the same, so only
  // the signature check can tell the two inputs apart.
  tampered[0] ^= 1;
  struct Case {
    const char* what;
    const TestCert* cert;
    Bytes signature;
  } cases[] = {
      {"RSA SHA-1", &rsa, RsaSign(rsa.key.get(), EVP_sha1(), data)},
      {"RSA SHA-256", &rsa, RsaSign(rsa.key.get(), EVP_sha256(), data)},
      {"SM2 SM3 default identity", &sm2, Sm2SignDer(sm2.key.get(), "1234567812345678", data)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The certificate goes in as text, so the length passed with it is that of the Base64 or PEM
    // text, not of the DER.
    const std::string cert = Base64(c.cert->der);
    EXPECT_EQ(scp_vs_Verify(cert.c_str(), data.data(), Len(data), Len(cert), c.signature.data(),
                            Len(c.signature)),
              0);
    EXPECT_EQ(scp_vs_Verify(c.cert->pem.c_str(), data.data(), Len(data), Len(c.cert->pem),
                            c.signature.data(), Len(c.signature)),
              0)
        << "PEM";
    int32_t bad = scp_vs_Verify(cert.c_str(), tampered.data(), Len(tampered), Len(cert),
                                c.signature.data(), Len(c.signature));
    EXPECT_LT(bad, 0);
    // The certificate is the one just accepted, so a validity or key-usage code would mean that
    // the changed data was refused for the wrong reason.
    EXPECT_NE(bad, WYD_ERR_SIGNER_TIME);
    EXPECT_NE(bad, WYD_ERR_SIGNER_USAGE);
    // Another key's certificate.
    const std::string other = Base64((c.cert == &rsa ? sm2 : rsa).der);
    // The other certificate also has the other key type, RSA against SM2. The verification must
    // end in an error code when signature format and key do not match, not only when a key of the
    // same type differs.
    EXPECT_LT(scp_vs_Verify(other.c_str(), data.data(), Len(data), Len(other), c.signature.data(),
                            Len(c.signature)),
              0);
  }
}

// An exponent-3 certificate: a signature forged without its key must not
// pass the raw verification pages reach.
TEST_F(HashVerifyTest, RawVerifyRefusesTheExponentThreeForgery) {
  // The certificate is otherwise fit for signing: 0x80 is digitalSignature and the dates keep
  // their defaults. Only the key is special, with public exponent 3.
  wydtest::CertOptions o;
  o.key = wydtest::NewRsaKeyE3(2048);
  o.keyUsage = 0x80;
  const TestCert cert = MakeCert(o);
  // Whether a signature can be built depends on the digest, so the last message byte changes with
  // each attempt to give a new one. The first success decides the test; 16 misses end in FAIL, so
  // the test cannot pass without having checked anything.
  for (int attempt = 0; attempt < 16; ++attempt) {
    Bytes data = {'f', 'o', 'r', 'g', 'e', static_cast<uint8_t>(attempt)};
    auto forged = wydtest::ForgeRsaE3(cert.key.get(), EVP_sha256(), Digest(EVP_sha256(), data));
    if (!forged) continue;  // this digest has no cube root: try another message
    const std::string text = Base64(cert.der);
    EXPECT_LT(scp_vs_Verify(text.c_str(), data.data(), static_cast<int32_t>(data.size()),
                            static_cast<int32_t>(text.size()), forged->signature.data(),
                            static_cast<int32_t>(forged->signature.size())),
              0);
    return;
  }
  FAIL() << "no forgeable message found";
}

TEST_F(HashVerifyTest, RawVerifyNeedsALoadableCertificate) {
  const TestCert rsa = Signer();
  const Bytes data = Bytes{'d'};
  const Bytes sig = RsaSign(rsa.key.get(), EVP_sha256(), data);
  // 200 characters are 50 complete Base64 groups, or 150 bytes. The text still decodes, so loading
  // fails on the DER, which ends long before its announced length.
  std::string cut = Base64(rsa.der).substr(0, 200);
  // "MIIB" decodes to 30 82 01, the usual start of a certificate, so the text looks right at first
  // and breaks off afterwards.
  const std::string garbage = "MIIBnot a certificate";
  for (const std::string& cert : {cut, garbage}) {
    EXPECT_EQ(scp_vs_Verify(cert.c_str(), data.data(), 1, Len(cert), sig.data(), Len(sig)),
              WYD_ERR_SIGNER_LOAD);
  }
  const std::string cert = Base64(rsa.der);
  // The length 10 is plausible on purpose: the null pointer is the only thing wrong with the
  // certificate argument.
  EXPECT_EQ(scp_vs_Verify(nullptr, data.data(), 1, 10, sig.data(), Len(sig)), WYD_ERR_ARG);
  EXPECT_EQ(scp_vs_Verify(cert.c_str(), data.data(), 1, Len(cert), nullptr, 0), WYD_ERR_ARG);
  EXPECT_EQ(scp_vs_Verify(cert.c_str(), nullptr, 0, Len(cert), sig.data(), Len(sig)), WYD_ERR_ARG);
}

// Validity with 300 s of tolerance and the key-usage rule, for all three
// verifications: the signature is good in every case.
TEST_F(HashVerifyTest, SignerFitness) {
  // Taken once for all cases. The offsets of 200 and 400 s lie 100 s on either side of the 300 s
  // tolerance, so the time spent making certificates and running the command does not move a case
  // across the limit.
  const std::time_t now = std::time(nullptr);
  const std::string data = "fitness of the signer";
  struct Case {
    const char* what;
    std::time_t notBefore;  // 0: a day ago
    std::time_t notAfter;   // 0: in a year
    int keyUsage;
    int32_t result;
  } cases[] = {
      {"valid, digitalSignature", 0, 0, KU_DIGITAL_SIGNATURE, 0},
      {"nonRepudiation only", 0, 0, KU_NON_REPUDIATION, 0},
      {"both and more", 0, 0, KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_ENCIPHERMENT, 0},
      {"expired 200 s ago", 0, now - 200, KU_DIGITAL_SIGNATURE, 0},
      {"expired 400 s ago", 0, now - 400, KU_DIGITAL_SIGNATURE, WYD_ERR_SIGNER_TIME},
      {"valid in 200 s", now + 200, 0, KU_DIGITAL_SIGNATURE, 0},
      {"valid in 400 s", now + 400, 0, KU_DIGITAL_SIGNATURE, WYD_ERR_SIGNER_TIME},
      {"keyEncipherment only", 0, 0, KU_KEY_ENCIPHERMENT, WYD_ERR_SIGNER_USAGE},
      {"keyCertSign and cRLSign", 0, 0, KU_KEY_CERT_SIGN | KU_CRL_SIGN, WYD_ERR_SIGNER_USAGE},
      {"decipherOnly (second octet)", 0, 0, KU_DECIPHER_ONLY, WYD_ERR_SIGNER_USAGE},
      {"no key-usage extension", 0, 0, -1, WYD_ERR_SIGNER_USAGE},
      {"expired and not for signing", 0, now - 400, KU_KEY_ENCIPHERMENT, WYD_ERR_SIGNER_TIME},
  };
  // Each case makes one certificate and sends it through the raw, attached and detached
  // verification. Equal results show that the three apply the same rules. In the last case both
  // rules are broken and the time code is expected, so validity is judged before key usage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertOptions o;
    o.notBefore = c.notBefore;
    o.notAfter = c.notAfter;
    o.keyUsage = c.keyUsage;
    const TestCert signer = MakeCert(o);
    const std::string cert = Base64(signer.der);
    const Bytes sig = RsaSign(signer.key.get(), EVP_sha256(), Bytes(data.begin(), data.end()));
    EXPECT_EQ(scp_vs_Verify(cert.c_str(), Data(data), Len(data), Len(cert), sig.data(), Len(sig)),
              c.result);
    const std::string attached = CmsSign(signer, data, false);
    EXPECT_EQ(scp_vs_pkcs7Verify(Len(attached), attached.c_str(), Data(data), Len(data)), c.result);
    const std::string detached = CmsSign(signer, data, true);
    EXPECT_EQ(scp_vs_pkcs7DetachVerify(Len(detached), detached.c_str(), Data(data), Len(data)),
              c.result);
  }
}

// --- PKCS#7 --------------------------------------------------------------------

TEST_F(HashVerifyTest, Pkcs7AttachedAndDetached) {
  const TestCert signer = Signer();
  const std::string data = "the form the page signed";
  // Differs from data only in the case of its last letter. The lengths are equal, so the refusal
  // must come from comparing or digesting the bytes up to the end.
  const std::string changed = "the form the page signeD";
  const std::string attached = CmsSign(signer, data, false);
  const std::string detached = CmsSign(signer, data, true);

  EXPECT_EQ(scp_vs_pkcs7Verify(Len(attached), attached.c_str(), Data(data), Len(data)), 0);
  EXPECT_LT(scp_vs_pkcs7Verify(Len(attached), attached.c_str(), Data(changed), Len(changed)), 0)
      << "the embedded content must equal the data";
  EXPECT_LT(scp_vs_pkcs7DetachVerify(Len(attached), attached.c_str(), Data(data), Len(data)), 0)
      << "detached mode expects no embedded content";

  EXPECT_EQ(scp_vs_pkcs7DetachVerify(Len(detached), detached.c_str(), Data(data), Len(data)), 0);
  EXPECT_LT(scp_vs_pkcs7DetachVerify(Len(detached), detached.c_str(), Data(changed), Len(changed)),
            0);
  // The reverse mismatch: a SignedData without content is refused here even though the right data
  // is supplied, so callers must choose the function that fits the form.
  EXPECT_LT(scp_vs_pkcs7Verify(Len(detached), detached.c_str(), Data(data), Len(data)), 0);

  // The length is zero though the text is present, then the text is missing though the length is
  // positive; either one is an argument error.
  EXPECT_EQ(scp_vs_pkcs7Verify(0, attached.c_str(), Data(data), Len(data)), WYD_ERR_ARG);
  EXPECT_EQ(scp_vs_pkcs7DetachVerify(Len(detached), nullptr, Data(data), Len(data)), WYD_ERR_ARG);
}

TEST_F(HashVerifyTest, Pkcs7TamperedContentIsRejected) {
  const TestCert signer = Signer();
  const std::string data = "pay 100 to the account of the signer";
  // Called for the p7.der it leaves behind; the returned Base64 text is not needed, because the
  // change is made in the binary form.
  CmsSign(signer, data, false);
  std::string der = ReadFile(dir_.File("p7.der"));
  // Embedded content is stored as plain bytes inside the DER, so it can be found by searching.
  // Changing one byte in place keeps all the lengths valid and the structure readable.
  size_t at = der.find(data);
  ASSERT_NE(at, std::string::npos);
  der[at + 4] = '9';  // "pay 900 ..."
  const std::string tampered = Base64(Bytes(der.begin(), der.end()));
  std::string forged = data;
  // The caller's data gets the same change as the embedded content. The two are then equal, so the
  // comparison between them cannot be what refuses the message; the signed digest has to.
  forged[4] = '9';
  int32_t ret = scp_vs_pkcs7Verify(Len(tampered), tampered.c_str(), Data(forged), Len(forged));
  EXPECT_LT(ret, 0);
  EXPECT_NE(ret, WYD_ERR_SIGNER_LOAD);
}

TEST_F(HashVerifyTest, Pkcs7WithoutSignerCertificate) {
  const TestCert signer = Signer();
  const std::string data = "no certificates inside";
  // The signature itself is good, but verification takes the signer from the SignedData and
  // nothing else is offered, so it ends with the certificate-load code.
  const std::string bare = CmsSign(signer, data, false, false);
  EXPECT_EQ(scp_vs_pkcs7Verify(Len(bare), bare.c_str(), Data(data), Len(data)),
            WYD_ERR_SIGNER_LOAD);
  const std::string garbage = "MIIB!!!!";
  EXPECT_EQ(scp_vs_pkcs7Verify(Len(garbage), garbage.c_str(), Data(data), Len(data)),
            XCORE_ERR_BASE64)
      << "text that is no Base64 is no signer fault";
  EXPECT_EQ(wyd_acx_p7_getCertData(bare.c_str()), WYD_ERR_P7_CERT);
}

TEST_F(HashVerifyTest, P7OriDataLengthThenContent) {
  const TestCert signer = Signer();
  // 24 counts the zero byte in the middle: 7 characters, the zero, then 16 more. The explicit
  // length also leaves out the literal's own terminator.
  const std::string data("content\0with a zero byte", 24);
  const std::string attached = CmsSign(signer, data, false);
  // The first call passes no buffer and gets only the length, by which the caller then sizes its
  // buffer for the second call.
  int32_t len = wyd_acx_p7_getOriData(attached.c_str(), nullptr, 0);
  ASSERT_EQ(len, Len(data));
  // What the caller does: a buffer of length + 2, outLen length + 1.
  std::vector<uint8_t> out(static_cast<size_t>(len) + 2, '#');
  // With 24 bytes of content, outLen is 25: the content fills 24 and the zero-filling leaves the
  // last as terminator. The return value remains 24.
  EXPECT_EQ(wyd_acx_p7_getOriData(attached.c_str(), out.data(), len + 1), len);
  EXPECT_EQ(std::string(out.begin(), out.begin() + len), data);
  EXPECT_EQ(out[static_cast<size_t>(len)], 0) << "terminated";
  EXPECT_EQ(wyd_acx_p7_getOriData(attached.c_str(), out.data(), len - 1), WYD_ERR_P7_CONTENT)
      << "too small";

  const std::string detached = CmsSign(signer, data, true);
  // Zero is a valid answer here and means that no content is embedded; an unreadable SignedData
  // gives a negative code instead.
  EXPECT_EQ(wyd_acx_p7_getOriData(detached.c_str(), nullptr, 0), 0);
  EXPECT_EQ(wyd_acx_p7_getOriData("MIIBnonsense", nullptr, 0), WYD_ERR_P7_CONTENT);
  EXPECT_EQ(wyd_acx_p7_getOriData("", nullptr, 0), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_p7_getOriData(nullptr, nullptr, 0), WYD_ERR_ARG);
  EXPECT_TRUE(log_.Contains("xopl_p7sign_parseData fail -10003")) << log_.Text();
}

TEST_F(HashVerifyTest, P7CertDataIsTheSignersBase64) {
  const TestCert signer = Signer();
  // Detached, since the certificate is carried separately from the content and must be found
  // without it.
  const std::string p7 = CmsSign(signer, "x", true);
  const std::string expected = Base64(signer.der);
  char* certData = GetDispatchState()->p7CertData;
  std::memset(certData, '#', 4096);
  EXPECT_EQ(wyd_acx_p7_getCertData(p7.c_str()), Len(expected));
  EXPECT_EQ(Text(certData, 4096), expected);
  EXPECT_TRUE(ZeroAfter(certData, 4096, expected.size()));

  // This failing call follows a successful one on purpose: the buffer must then be empty, so that
  // a caller who overlooks the code does not take the previous signer for the current one.
  EXPECT_EQ(wyd_acx_p7_getCertData("MIIBnonsense"), WYD_ERR_P7_CERT);
  EXPECT_EQ(Text(certData, 4096), "") << "no earlier signer is left behind";
  EXPECT_EQ(wyd_acx_p7_getCertData(""), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_p7_getCertData(nullptr), WYD_ERR_ARG);
  EXPECT_TRUE(log_.Contains("xopl_p7sign_parseSignCert fail"));
}

// --- PKCS#7 in BER, as streaming signers write it -----------------------------------

// The SignedData that the openssl command `sign` (its words before the file
// arguments) writes over data, as Base64 text: the body of an S/MIME message
// with `smime`, else the bytes of `-outform DER`.
std::string OpenSslSigned(TempDir& dir, const TestCert& signer, const std::string& data,
                          const std::string& sign, bool smime) {
  // The names for certificate, key and content are those CmsSign uses, but the output goes to
  // p7.out. A test that needs the binary form must read that file.
  std::string cert = dir.File("signer.pem"), key = dir.File("signer.key");
  std::string in = dir.File("content"), out = dir.File("p7.out");
  WriteFile(cert, signer.pem);
  WriteFile(key, signer.keyPem);
  WriteFile(in, data);
  CommandRun run = RunCommand("openssl " + sign + (smime ? "" : " -outform DER") + " -in " +
                              ShellQuote(in) + " -signer " + ShellQuote(cert) + " -inkey " +
                              ShellQuote(key) + " -out " + ShellQuote(out));
  EXPECT_EQ(run.status, 0) << run.output;
  std::string bytes = ReadFile(out);
  if (!smime) return Base64(Bytes(bytes.begin(), bytes.end()));
  // The Base64 lines of the application/pkcs7-mime or -signature part: from
  // the blank line after its last header up to the next blank line.
  size_t at = bytes.find("\n\n", bytes.rfind("Content-Transfer-Encoding: base64"));
  std::string text;
  for (at = at == std::string::npos ? bytes.size() : at + 2; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    // An empty line has its newline at its own start, so end == at marks the end of the Base64
    // block. The lines are joined without their newlines into one unbroken text.
    if (end == std::string::npos || end == at) break;
    text += bytes.substr(at, end - at);
    at = end + 1;
  }
  return text;
}

// The first bytes of the Base64 text's DER or BER: 30 80 opens an indefinite
// ContentInfo.
bool Indefinite(const std::string& base64) {
  // Three characters hold 18 bits: "MIA" is 30, 80 and two zero bits. Those two begin the next
  // byte, the object identifier's tag 06, so they are zero in any ContentInfo.
  return base64.rfind("MIA", 0) == 0;
}

TEST_F(HashVerifyTest, StreamingSignaturesOfOpenSslVerifyAndGiveContentAndSigner) {
  const TestCert signer = Signer();
  // Longer than one streaming segment, so the content arrives in pieces.
  std::string data;
  // Numbered lines make the pieces distinguishable: segments joined in the wrong order or dropped
  // would not give the same text.
  for (int i = 0; data.size() < 10000; ++i) data += "line " + std::to_string(i) + " of the form;";
  const std::string expectedCert = Base64(signer.der);
  struct Case {
    const char* sign;
    bool smime;
    bool embedded;  // else verified detached over data
    bool ber;
  } cases[] = {
      {"cms -sign -stream -nodetach -binary -md sha256", false, true, true},
      // Asked for detached, OpenSSL's stream form embeds the content anyway.
      {"cms -sign -stream -binary -md sha256", false, true, true},
      {"smime -sign -stream -nodetach -binary -md sha256", true, true, true},
      // multipart/signed: the signature part is detached (and definite).
      {"smime -sign -stream -binary -md sha256", true, false, false},
  };
  // Extraction and verification must give the same content and signer whatever form the command
  // produced; only the container differs between the cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sign);
    const std::string p7 = OpenSslSigned(dir_, signer, data, c.sign, c.smime);
    // Confirms that the input really has the form the case is about. Otherwise a change in what
    // the command writes could turn the BER cases into DER ones unnoticed.
    ASSERT_EQ(Indefinite(p7), c.ber) << p7.substr(0, 16);
    if (c.embedded) {
      EXPECT_EQ(scp_vs_pkcs7Verify(Len(p7), p7.c_str(), Data(data), Len(data)), 0);
      EXPECT_EQ(scp_vs_pkcs7Verify(Len(p7), p7.c_str(), nullptr, 0), 0) << "the content as data";
      std::string changed = data;
      // Offset 5000 lies well inside the content, so the comparison has to go past its beginning
      // to find the flipped bit.
      changed[5000] ^= 1;
      EXPECT_EQ(scp_vs_pkcs7Verify(Len(p7), p7.c_str(), Data(changed), Len(changed)), -151202);
      int32_t len = wyd_acx_p7_getOriData(p7.c_str(), nullptr, 0);
      ASSERT_EQ(len, Len(data)) << "the segments joined";
      std::vector<uint8_t> out(static_cast<size_t>(len) + 2);
      EXPECT_EQ(wyd_acx_p7_getOriData(p7.c_str(), out.data(), len + 1), len);
      EXPECT_EQ(std::string(out.begin(), out.begin() + len), data);
    } else {
      EXPECT_EQ(scp_vs_pkcs7DetachVerify(Len(p7), p7.c_str(), Data(data), Len(data)), 0);
      EXPECT_EQ(wyd_acx_p7_getOriData(p7.c_str(), nullptr, 0), 0);
    }
    EXPECT_EQ(wyd_acx_p7_getCertData(p7.c_str()), Len(expectedCert));
    EXPECT_EQ(Text(GetDispatchState()->p7CertData, 4096), expectedCert);
  }
}

// The DER of c with every constructed element in the indefinite form, as a
// streaming signer may write any of them.
Bytes AllIndefinite(xasn1_cursor c) {
  // Works through sibling elements in turn and recurses into constructed ones. For example 30 03
  // 02 01 05 becomes 30 80 02 01 05 00 00: the length is replaced by 80, the integer is copied and
  // two zero bytes close the sequence. The cursor is passed by value, so the caller's own position
  // does not move.
  Bytes out;
  while (c.len > 0) {
    xasn1_cursor element{};
    uint8_t tag = 0;
    int32_t headerLen = 0;
    // An unreadable element gives an empty result for its level; the caller's check that the BER
    // is longer than the DER guards against an empty conversion.
    if (xasn1_cursor_getAnyElement(&c, &element, &tag, &headerLen) != 0) return {};
    // Bit 0x20 of the tag marks a constructed element. Primitive ones must keep their definite
    // length, since BER allows the indefinite form only for constructed encodings, so they are
    // copied whole, header included.
    if ((tag & 0x20) == 0) {
      out.insert(out.end(), element.data, element.data + element.len);
      continue;
    }
    // element covers header and content, so the header is skipped before descending; otherwise the
    // recursion would meet the same element again without end.
    Bytes inner = AllIndefinite({element.data + headerLen, element.len - headerLen});
    out.insert(out.end(), {tag, 0x80});
    out.insert(out.end(), inner.begin(), inner.end());
    out.insert(out.end(), {0x00, 0x00});
  }
  return out;
}

TEST_F(HashVerifyTest, SignedAttributesInBerAreHashedInTheirGivenOrder) {
  const TestCert signer = Signer();
  const std::string data = "attributes as the signer wrote them";
  CmsSign(signer, data, false);
  const std::string file = ReadFile(dir_.File("p7.der"));
  const Bytes der(file.begin(), file.end());
  xopl_p7_parsed parsed{};
  ASSERT_EQ(xopl_p7sign_parse(nullptr, Len(der), der.data(), &parsed), 0);
  ASSERT_NE(parsed.authAttrs, nullptr);
  // The parsed pointers point into der itself. Turned into offsets they apply equally to the
  // copies, which keep the same length and layout.
  const size_t attrsAt = static_cast<size_t>(parsed.authAttrs - der.data());
  const size_t signatureAt = static_cast<size_t>(parsed.signature - der.data());

  // The first two attributes swapped: the SET is then out of DER order, its
  // length unchanged.
  Bytes swapped = der;
  // The cursor first covers the whole [0] element; opening tag 0xA0 leaves the attributes alone,
  // from which the first two are then read in turn.
  xasn1_cursor attrs = xasn1_cursor_of(parsed.authAttrs, parsed.authAttrsLen), content{}, a{}, b{};
  ASSERT_EQ(xasn1_cursor_get(&attrs, 0xA0, &content), 0);
  const size_t firstAt = static_cast<size_t>(content.data - der.data());
  ASSERT_EQ(xasn1_cursor_getElement(&content, XASN1_SEQUENCE, &a), 0);
  ASSERT_EQ(xasn1_cursor_getElement(&content, XASN1_SEQUENCE, &b), 0);
  // Both attributes are taken with their headers and written back in reverse over the same span.
  // Their joint length is unchanged, so no enclosing length needs adjusting.
  Bytes pair(b.data, b.data + b.len);
  pair.insert(pair.end(), a.data, a.data + a.len);
  std::copy(pair.begin(), pair.end(), swapped.begin() + static_cast<std::ptrdiff_t>(firstAt));
  // ... and signed in that order, as the standard has it: the SET as received.
  Bytes resigned = swapped;
  Bytes signedAttrs(resigned.begin() + static_cast<std::ptrdiff_t>(attrsAt),
                    resigned.begin() + static_cast<std::ptrdiff_t>(attrsAt) + parsed.authAttrsLen);
  // Inside the SignedData the attributes carry the implicit tag A0, but CMS signs them with the
  // tag of a SET, 31. Only this one byte differs; length and content are used as they stand.
  signedAttrs[0] = XASN1_SET;
  const Bytes signature = RsaSign(signer.key.get(), EVP_sha256(), signedAttrs);
  // The new signature is written over the old one, which works only while both have the same
  // length: a 2048-bit RSA key gives 256 bytes each time.
  ASSERT_EQ(Len(signature), parsed.signatureLen);
  std::copy(signature.begin(), signature.end(),
            resigned.begin() + static_cast<std::ptrdiff_t>(signatureAt));

  struct Case {
    const char* what;
    const Bytes& der;
    bool verifies;
  } cases[] = {
      {"as OpenSSL signed it", der, true},
      {"reordered and signed so", resigned, true},
      {"reordered after signing", swapped, false},
  };
  // The three inputs differ in attribute order and signature only. Accepting the second shows that
  // the attributes are not sorted before digesting, and refusing the third shows that their order
  // is covered by the signature.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes ber = AllIndefinite(xasn1_cursor_of(c.der.data(), Len(c.der)));
    // The conversion must have changed something; an empty or identical result would leave the BER
    // reading untested.
    ASSERT_GT(ber.size(), c.der.size());
    const std::string text = Base64(ber);
    int32_t ret = scp_vs_pkcs7Verify(Len(text), text.c_str(), Data(data), Len(data));
    if (c.verifies) {
      EXPECT_EQ(ret, 0);
    } else {
      EXPECT_LT(ret, 0);
      EXPECT_NE(ret, -3614);
    }
  }
}

TEST_F(HashVerifyTest, UnreadableBerIsAnUnreadableSignedDataNotASignerFault) {
  const TestCert signer = Signer();
  const std::string data = "streamed";
  // Run for the p7.out it writes, whose bytes are then cut at chosen places.
  OpenSslSigned(dir_, signer, data, "cms -sign -stream -nodetach -binary", false);
  const std::string der = ReadFile(dir_.File("p7.out"));
  const Bytes ber(der.begin(), der.end());
  ASSERT_GT(ber.size(), 8u);
  // The second byte 80 confirms the indefinite form. The cuts at the end depend on it, because
  // only then does the encoding close with end-of-contents bytes.
  ASSERT_EQ(ber[1], 0x80);
  Bytes nested;  // indefinite SEQUENCEs nested beyond any SignedData
  // 40 openings, a NULL element and 40 closings: 162 bytes in which every level is properly
  // closed. A missing end therefore cannot be the reason for refusing it.
  for (int i = 0; i < 40; ++i) nested.insert(nested.end(), {0x30, 0x80});
  nested.insert(nested.end(), {0x05, 0x00});
  for (int i = 0; i < 40; ++i) nested.insert(nested.end(), {0x00, 0x00});
  const Bytes unreadable[] = {
      Bytes(ber.begin(), ber.end() - 1),      // the last end-of-contents cut
      Bytes(ber.begin(), ber.begin() + 200),  // cut inside the certificates
      Bytes(ber.begin(), ber.end() - 2),      // the outermost end missing
      nested,
  };
  for (const Bytes& b : unreadable) {
    SCOPED_TRACE(b.size());
    // The broken bytes are encoded as valid Base64, so the decoder accepts the text and the
    // failure arises in reading the BER. Both verifications share one code for this, while the
    // content and certificate operations each give their own.
    const std::string text = Base64(b);
    EXPECT_EQ(scp_vs_pkcs7Verify(Len(text), text.c_str(), Data(data), Len(data)), -151101);
    EXPECT_EQ(scp_vs_pkcs7DetachVerify(Len(text), text.c_str(), Data(data), Len(data)), -151101);
    EXPECT_EQ(wyd_acx_p7_getOriData(text.c_str(), nullptr, 0), -2003);
    EXPECT_EQ(wyd_acx_p7_getCertData(text.c_str()), -2004);
  }
  EXPECT_TRUE(log_.Contains("SignedData not readable as BER")) << log_.Text();
}

// --- Certificate fields --------------------------------------------------------------

TEST_F(HashVerifyTest, HexSerialNumber) {
  // 127 bytes make 254 digits and fit with a terminator into 256; 128 bytes make 256 digits and do
  // not. With 257 bytes the failure comes earlier, when the serial is read, and so has a different
  // code.
  Bytes long127(127, 0x5A), long128(128, 0x5A), long257(257, 0x5A);
  struct Case {
    Bytes serial;
    int32_t result;
    std::string text;
  } cases[] = {
      {{0x00, 0xA1}, 4, "00A1"},
      {{0x01, 0x23, 0x45, 0x67, 0x89}, 10, "0123456789"},
      {{0x7F}, 2, "7F"},
      {long127, 254, Hex(long127)},
      {long128, WYD_ERR_SN_TEXT, ""},  // 256 digits and no room for the terminator
      {long257, WYD_ERR_SN, ""},       // more bytes than the serial buffer holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial.size());
    CertOptions o;
    o.serial = c.serial;
    const std::string cert = Base64(MakeCert(o).der);
    // The 16 bytes behind the documented size act as a guard zone: they must still hold '#' after
    // the call, whether it succeeded or not.
    char out[WYD_SN_OUT_SIZE + 16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(wyd_acx_cert_getHexSn(cert.c_str(), out), c.result);
    if (c.result > 0) {
      EXPECT_EQ(Text(out, WYD_SN_OUT_SIZE), c.text);
      EXPECT_TRUE(ZeroAfter(out, WYD_SN_OUT_SIZE, c.text.size()));
    } else {
      // Not even the first byte may change on failure, so a caller that filled in a default keeps
      // it.
      EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#')) << "out untouched";
    }
    EXPECT_EQ(std::string(out + WYD_SN_OUT_SIZE, 16), std::string(16, '#')) << "nothing beyond";
  }
  EXPECT_TRUE(log_.Contains("xcore_bytesToHexString fail -1031(-1)")) << log_.Text();
  EXPECT_TRUE(log_.Contains("xwcyt_cert_getSnData fail -2032(-10003)")) << log_.Text();
}

TEST_F(HashVerifyTest, FieldsOfAnUnreadableCertificate) {
  char out[1024];
  // 100 characters are 25 complete Base64 groups, or 75 bytes, so decoding works and parsing the
  // certificate fails.
  const std::string cut = Base64(Signer().der).substr(0, 100);
  EXPECT_EQ(wyd_acx_cert_getHexSn(cut.c_str(), out), WYD_ERR_CERT_PARSE);
  EXPECT_EQ(wyd_acx_cert_getSubjectDn(cut.c_str(), out), WYD_ERR_CERT_PARSE);
  EXPECT_EQ(wyd_acx_cert_getSubjectRdn(cut.c_str(), "CN", out), WYD_ERR_CERT_PARSE);
  EXPECT_TRUE(log_.Contains("xwcyt_cert_load fail"));
  EXPECT_EQ(wyd_acx_cert_getHexSn("", out), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_cert_getSubjectDn(nullptr, out), WYD_ERR_ARG);
  // The certificate is unreadable as well, yet the argument code comes back: the arguments are
  // checked before the certificate is parsed.
  EXPECT_EQ(wyd_acx_cert_getSubjectRdn(cut.c_str(), nullptr, out), WYD_ERR_ARG);
}

TEST_F(HashVerifyTest, SubjectDn) {
  CertOptions o;
  o.subject = {{"C", "CN"}, {"O", "测试单位"}, {"CN", "张三"}};
  const TestCert cert = MakeCert(o);
  char out[WYD_DN_OUT_SIZE];
  std::memset(out, '#', sizeof out);
  // Lengths count UTF-8 bytes, three for each of the Chinese characters here. This text has 31
  // bytes, so the call returns 32, one more for the terminator.
  const std::string expected = "C=CN, O=测试单位, CN=张三";
  for (const std::string& text : {Base64(cert.der), cert.pem}) {
    EXPECT_EQ(wyd_acx_cert_getSubjectDn(text.c_str(), out), Len(expected) + 1);
    EXPECT_EQ(Text(out, sizeof out), expected);
    EXPECT_TRUE(ZeroAfter(out, sizeof out, expected.size()));
  }
}

// 16 OU values: "OU=v" joined by ", " is 78 characters plus the values.
TEST_F(HashVerifyTest, SubjectDnOfAtMost1023Characters) {
  for (int32_t length : {1023, 1024}) {
    SCOPED_TRACE(length);
    CertOptions o;
    o.subject.clear();
    // What remains for the values once the 78 fixed characters are taken off: 945 for the length
    // 1023, 946 for 1024.
    int32_t rest = length - 78;
    for (int i = 0; i < 16; ++i) {
      // Each value takes up to 64 characters, the standard's limit for an organizational unit, but
      // leaves at least one for each value still to come. From 945, fourteen values take 64 each,
      // the fifteenth 48 and the last 1.
      int32_t n = std::min(rest - (15 - i), 64);
      o.subject.push_back({"OU", std::string(static_cast<size_t>(n), 'a' + i)});
      rest -= n;
    }
    ASSERT_EQ(rest, 0);
    const std::string cert = Base64(MakeCert(o).der);
    char out[WYD_DN_OUT_SIZE + 16];
    std::memset(out, '#', sizeof out);
    int32_t ret = wyd_acx_cert_getSubjectDn(cert.c_str(), out);
    if (length == 1023) {
      // 1023 characters and the terminator fill the 1024-byte buffer exactly, and the return value
      // counts both. One character more has no room and must be refused, not cut short.
      EXPECT_EQ(ret, 1024);
      EXPECT_EQ(Text(out, sizeof out).size(), 1023u);
    } else {
      EXPECT_EQ(ret, WYD_ERR_DN_TEXT);
      EXPECT_TRUE(log_.Contains("xwcyt_cert_getDn fail -2031"));
    }
    EXPECT_EQ(std::string(out + WYD_DN_OUT_SIZE, 16), std::string(16, '#')) << "nothing beyond";
  }
}

TEST_F(HashVerifyTest, SubjectRdnByExactName) {
  CertOptions o;
  // OU occurs twice to show that the first value is returned, and the country's value is "CN" to
  // show that names are matched, not values.
  o.subject = {{"C", "CN"},      {"O", "Org"},   {"OU", "first unit"},
               {"OU", "second"}, {"CN", "李四"}, {"emailAddress", "li@example.cn"}};
  const std::string cert = Base64(MakeCert(o).der);
  struct Case {
    const char* name;
    int32_t result;
    std::string value;
  } cases[] = {
      {"CN", 6, "李四"},      {"O", 3, "Org"},         {"OU", 10, "first unit"},
      {"C", 2, "CN"},         {"cn", WYD_ERR_RDN, ""}, {"Cn", WYD_ERR_RDN, ""},
      {"L", WYD_ERR_RDN, ""}, {"", WYD_ERR_RDN, ""},
  };
  // The CN result is 6 because the value's two characters take three UTF-8 bytes each, and unlike
  // the DN call the terminator is not counted. An empty attribute name is simply not found, so it
  // gives WYD_ERR_RDN and not the argument code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[WYD_RDN_OUT_SIZE];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(wyd_acx_cert_getSubjectRdn(cert.c_str(), c.name, out), c.result);
    if (c.result > 0) {
      EXPECT_EQ(Text(out, sizeof out), c.value);
      EXPECT_TRUE(ZeroAfter(out, sizeof out, c.value.size()));
    }
  }
  EXPECT_TRUE(log_.Contains("xwcyt_cert_getRdn fail -2031"));
}

}  // namespace
}  // namespace wydtest
