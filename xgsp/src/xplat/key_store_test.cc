/*
 * Checks that private keys brought in through the CryptoAPI calls lie on disk encrypted under the
 * data home's secret file and still work afterwards. The tests set up a state on disk behind the
 * store's back (plain keys, left-over links, a wrong file mode), run a pass or a move, and look at
 * the files and the counts. ExpectSigns then uses the key through the public calls. Decrypted keys
 * and the secret are held in the process, so xplat_keys_forget has to come first wherever a check
 * is meant to prove what the files hold.
 */
#include "xplat/key_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/capi_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/test_certs.h"
#include "xcore/file.h"
#include "xcore/lasterror.h"
#include "xplat/capi.h"

namespace {

using namespace wydtest;

// The name is also a folder name in the key file's path; its space is why the shell commands below
// quote their paths.
constexpr char kTokenCsp[] = "Token CSP";

// A file that cannot be opened reads as empty bytes.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// gtest's ASSERT macros need a function that returns void. A failure here leaves just this helper:
// the test is marked as failed but runs on.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(xcore_file_save(path.c_str(), bytes.data(), bytes.size(), 0600), 0);
}

// An empty needle is found in any non-empty file, so a certificate without key bytes makes the
// searches below report a find instead of passing quietly.
bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The key's secret part as big-endian bytes: RSA's private exponent, the EC scalar.
std::vector<uint8_t> PrivateBytes(EVP_PKEY* key) {
  // Null makes OpenSSL allocate the number, which is then freed here.
  BIGNUM* bn = nullptr;
  const char* name = EVP_PKEY_is_a(key, "RSA") ? "d" : "priv";
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
  // BN_num_bytes leaves out leading zero bytes, so the pattern is found whatever padding a file
  // uses: a 32-byte scalar starting with 00 gives 31 bytes, which still occur inside the 32.
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_clear_free(bn);
  return out;
}

class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.RegisterCsp(kTokenCsp);
    rsa_ = MakeCert(CertOptions{});
    CertOptions sm2;
    sm2.kind = KeyKind::kSm2;
    sm2_ = MakeCert(sm2);
  }

  // Tests write to this path directly, so it must match the store's own layout: container "rsa"
  // gives <home>/capi/csp/Token CSP/rsa/sig.key.
  std::string KeyFile(const std::string& container) const {
    return home_.home() + "/capi/csp/" + kTokenCsp + "/" + container + "/sig.key";
  }
  std::string SecretFile() const { return home_.home() + "/key-secret"; }

  // Every file under the data home, as bytes.
  std::vector<std::vector<uint8_t>> AllFiles() const {
    std::vector<std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.home())) {
      // A hard link is visited under each of its names, so a left-over .plain link is read as
      // well.
      if (e.is_regular_file()) files.push_back(ReadAll(e.path()));
    }
    return files;
  }
  // Whether the data home holds the key's PKCS#8 or its secret part anywhere.
  bool KeyMaterialOnDisk(const TestCert& cert) const {
    std::vector<uint8_t> secretPart = PrivateBytes(cert.key.get());
    for (const auto& bytes : AllFiles()) {
      // The whole PKCS#8 finds a plain key file; the secret part alone also finds the key inside
      // another binary encoding.
      if (Contains(bytes, cert.pkcs8) || Contains(bytes, secretPart)) return true;
    }
    return false;
  }

  // The container's key opens, belongs to the certificate and, for RSA, signs
  // what its public key verifies.
  static void ExpectSigns(const std::string& container, const TestCert& cert) {
    SCOPED_TRACE(container);
    HCRYPTPROV prov = 0;
    std::u16string c = U16(container), p = U16(kTokenCsp);
    ASSERT_TRUE(CryptAcquireContextW(&prov, c.c_str(), p.c_str(), PROV_RSA_FULL, 0));
    HCRYPTKEY key = 0;
    // This is the call that needs the key itself: acquiring the context succeeds even when the key
    // cannot be decrypted.
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key)) << std::hex << xcore_getLastError();
    DWORD len = 0;
    // A null buffer asks for the size alone, which is enough to show that a certificate belongs to
    // the key.
    EXPECT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &len, 0));
    CryptDestroyKey(key);
    if (EVP_PKEY_is_a(cert.key.get(), "RSA")) {
      const std::string data = "data to sign";
      HCRYPTHASH hash = 0;
      ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
      ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size()), 0));
      // Room for an RSA key of up to 4096 bits (4096 / 8 = 512); the call sets the real length.
      std::vector<uint8_t> sig(512);
      DWORD sigLen = static_cast<DWORD>(sig.size());
      ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &sigLen));
      CryptDestroyHash(hash);
      sig.resize(sigLen);
      // CryptoAPI returns RSA signatures with the lowest byte first, OpenSSL expects the highest
      // first; without the reversal a good signature would not verify.
      std::reverse(sig.begin(), sig.end());
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      // The certificate's key verifies, not the container's, so a container holding some other key
      // fails here.
      ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, cert.key.get()), 1);
      EXPECT_EQ(EVP_DigestVerify(ctx, sig.data(), sig.size(),
                                 reinterpret_cast<const unsigned char*>(data.data()), data.size()),
                1);
      EVP_MD_CTX_free(ctx);
    }
    CryptReleaseContext(prov, 0);
  }

  CapiHome home_;
  TestCert rsa_, sm2_;
};

TEST_F(KeyStore, ImportedKeysAreEncryptedUnderTheSecretFile) {
  struct Case {
    const char* container;
    const TestCert& cert;
  } cases[] = {{"rsa", rsa_}, {"sm2", sm2_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container);
    CapiHome::PutInContainer(kTokenCsp, c.container, c.cert);
    ExpectSigns(c.container, c.cert);
    std::string file = KeyFile(c.container);
    // No plain key for OpenSSL; the key given the secret, byte for byte.
    CommandRun plain = RunCommand("openssl pkey -inform DER -noout -in " + ShellQuote(file));
    EXPECT_NE(plain.status, 0) << plain.output;
    CommandRun opened = RunCommand("openssl pkcs8 -inform DER -in " + ShellQuote(file) +
                                   " -passin file:" + ShellQuote(SecretFile()));
    EXPECT_EQ(opened.status, 0);
    // The command writes PEM by default, so its output can be compared directly with the
    // certificate's PEM text.
    EXPECT_EQ(opened.output, c.cert.keyPem);
    CommandRun info = RunCommand("openssl asn1parse -inform DER -in " + ShellQuote(file));
    // The algorithm names stand outside the encrypted part, so they can be read without the
    // secret.
    EXPECT_NE(info.output.find("PBES2"), std::string::npos);
    EXPECT_NE(info.output.find("hmacWithSHA256"), std::string::npos);
    EXPECT_NE(info.output.find("aes-256-cbc"), std::string::npos);
    EXPECT_FALSE(KeyMaterialOnDisk(c.cert));
  }
  struct stat st {};
  ASSERT_EQ(::stat(SecretFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  xplat_keyProtection kind{};
  // With make false the call creates nothing, so 0 shows that the import had already made the
  // secret.
  EXPECT_EQ(xplat_keySecret_get(false, nullptr, &kind), 0);
  EXPECT_EQ(kind, xplat_keyProtection::kFile);
}

TEST_F(KeyStore, SecretFileOpenToOthersIsRefused) {
  CapiHome::PutInContainer(kTokenCsp, "rsa", rsa_);
  ::chmod(SecretFile().c_str(), 0640);
  // Without this the held key and secret would answer, and the new file mode would not be noticed.
  xplat_keys_forget();
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"rsa", U16(kTokenCsp).c_str(), PROV_RSA_FULL, 0));
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  EXPECT_EQ(xcore_getLastError(), NTE_BAD_KEY);
  xplat_keyProtection kind{};
  // Even with make true the refused file must not be replaced: a new secret could not open the key
  // stored under the old one.
  EXPECT_EQ(xplat_keySecret_get(true, nullptr, &kind), XPLAT_ERR_KEYSECRET_REFUSED);
  EXPECT_EQ(kind, xplat_keyProtection::kFileRefused);
  EXPECT_NE(xplat_keyProtection_text(kind).find("refused"), std::string::npos);
  // A new key is not stored under a secret others may know.
  HCRYPTKEY added = 0;
  EXPECT_FALSE(CryptImportPkcs8Key(prov, AT_KEYEXCHANGE, rsa_.pkcs8.data(),
                                   static_cast<DWORD>(rsa_.pkcs8.size()), &added));
  CryptReleaseContext(prov, 0);
  ::chmod(SecretFile().c_str(), 0600);
  // Looking everything up again shows that the old secret survived the refusal, as the key opens
  // with it once the mode is back.
  xplat_keys_forget();
  ExpectSigns("rsa", rsa_);
}

// A data home of an older version: plain PKCS#8 key files.
TEST_F(KeyStore, PlainKeysAreEncryptedInPlaceAndKeepSigning) {
  const char* containers[] = {"a", "b", "blocked"};
  for (const char* c : containers) {
    CapiHome::PutInContainer(kTokenCsp, c, rsa_);
    // The import has just stored the key encrypted; overwriting it with the plain form gives the
    // layout of an older data home.
    WriteAll(KeyFile(c), rsa_.pkcs8);
  }
  // The imports made this secret; an older data home has none, and plain keys must work without
  // it.
  std::filesystem::remove(SecretFile());
  xplat_keys_forget();
  for (const char* c : containers) ExpectSigns(c, rsa_);
  // Where the old file would stay linked lies a folder: that key fails.
  std::filesystem::create_directory(KeyFile("blocked") + ".plain");

  xplat_keysPass pass;
  // A single key that fails does not change the return value; it shows in pass.failed.
  ASSERT_EQ(xplat_keys_sealAll(&pass), 0);
  EXPECT_EQ(pass.sealed, 2);
  EXPECT_EQ(pass.failed, 1);
  EXPECT_EQ(ReadAll(KeyFile("blocked")), rsa_.pkcs8);
  for (const char* c : {"a", "b"}) EXPECT_NE(ReadAll(KeyFile(c)), rsa_.pkcs8) << c;
  for (const char* c : containers) ExpectSigns(c, rsa_);

  std::filesystem::remove(KeyFile("blocked") + ".plain");
  ASSERT_EQ(xplat_keys_sealAll(&pass), 0);
  // The same pass object is used again: 2 and 1 become 1 and 0, so a call sets the counts anew and
  // does not add to them.
  EXPECT_EQ(pass.sealed, 1);
  EXPECT_EQ(pass.failed, 0);
  // This could not be asked after the first pass, when the blocked key was still plain.
  EXPECT_FALSE(KeyMaterialOnDisk(rsa_));
  xplat_keys_forget();
  for (const char* c : containers) ExpectSigns(c, rsa_);
  // Nothing left to do.
  ASSERT_EQ(xplat_keys_sealAll(&pass), 0);
  EXPECT_EQ(pass.sealed + pass.failed, 0);
}

// A pass stopped after the encrypted file replaced the plain one but before
// the plain one's link was overwritten: the next pass overwrites it. One
// stopped before the replacement leaves the key file itself alone.
TEST_F(KeyStore, InterruptedPassLeavesNoPlainKey) {
  CapiHome::PutInContainer(kTokenCsp, "sealed", rsa_);
  CapiHome::PutInContainer(kTokenCsp, "plain", rsa_);
  WriteAll(KeyFile("sealed") + ".plain", rsa_.pkcs8);
  WriteAll(KeyFile("plain"), rsa_.pkcs8);
  // Both names now lead to the same file content, so overwriting the .plain name before the key is
  // replaced would destroy the key itself.
  ASSERT_EQ(::link(KeyFile("plain").c_str(), (KeyFile("plain") + ".plain").c_str()), 0);
  xplat_keysPass pass;
  ASSERT_EQ(xplat_keys_sealAll(&pass), 0);
  // Clearing the left-over link of "sealed" does not count as sealing; the 1 is "plain".
  EXPECT_EQ(pass.sealed, 1);
  EXPECT_EQ(pass.failed, 0);
  EXPECT_FALSE(std::filesystem::exists(KeyFile("sealed") + ".plain"));
  EXPECT_FALSE(std::filesystem::exists(KeyFile("plain") + ".plain"));
  EXPECT_FALSE(KeyMaterialOnDisk(rsa_));
  xplat_keys_forget();
  ExpectSigns("sealed", rsa_);
  ExpectSigns("plain", rsa_);
}

// Without a Secret Service the file stays in force and a move to the keyring
// changes nothing.
TEST_F(KeyStore, NoSecretServiceKeepsTheFile) {
  CapiHome::PutInContainer(kTokenCsp, "rsa", rsa_);
  std::vector<uint8_t> before = ReadAll(KeyFile("rsa"));
  xplat_keysPass pass;
  EXPECT_NE(xplat_keys_protect(xplat_keyProtection::kKeyring, &pass), 0);
  // Equal bytes show that the key was not encrypted anew, which a check that it still signs would
  // not tell.
  EXPECT_EQ(ReadAll(KeyFile("rsa")), before);
  EXPECT_TRUE(std::filesystem::exists(SecretFile()));
  ASSERT_EQ(xplat_keys_protect(xplat_keyProtection::kFile, &pass), 0);
  EXPECT_EQ(pass.sealed, 0);  // already in the file: nothing to move
  xplat_keys_forget();
  ExpectSigns("rsa", rsa_);
}

}  // namespace
