/*
 * Runs the CryptoAPI calls of xplat/capi.h against generated certificates and checks them by other
 * means: literal texts and bytes, files on disk, and signatures verified by OpenSSL. The name and
 * certificate tests work on bytes in memory, while the CapiFiles tests register providers and fill
 * containers and stores under a home folder held by the fixture. Several of those change files
 * behind the API's back and expect the next call to notice. Failing calls are checked through the
 * last error, which has to be read before another call can replace it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capi_fixture.h"
#include "tests/support/test_certs.h"
#include "xcore/lasterror.h"
#include "xplat/capi.h"

namespace wydtest {
namespace {

// Asks for the length first, then fills a buffer of exactly that size; both calls must return the
// same count. The UTF-16 result is turned into UTF-8 by hand so that it can be compared with the
// literals below.
std::string NameText(const TestCert& cert) {
  PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(),
                                                    static_cast<DWORD>(cert.der.size()));
  EXPECT_NE(ctx, nullptr);
  DWORD n =
      CertNameToStrW(X509_ASN_ENCODING, &ctx->pCertInfo->Subject, CERT_X500_NAME_STR, nullptr, 0);
  std::u16string wide(n, u'\0');
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &ctx->pCertInfo->Subject, CERT_X500_NAME_STR,
                           wide.data(), n),
            n);
  CertFreeCertificateContext(ctx);
  // The count includes the terminating zero, which must not end up in the compared text.
  wide.resize(n - 1);
  std::string utf8;
  for (char16_t c : wide) {  // BMP only in these names
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes carry 4, 6 and 6 bits: U+5F20 becomes E5 BC A0.
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// Expected texts follow the X.500 form's rules: key names, ", " between RDNs,
// " + " inside one, quotes around values with special characters or outer
// blanks, inner quotes doubled.
TEST(CapiName, X500Text) {
  // A true third member in a subject entry puts it in the same RDN as the entry before, which is
  // why the second row expects " + ".
  struct Case {
    std::vector<NameEntry> subject;
    std::string expected;
  } cases[] = {
      {{{"C", "CN"}, {"O", "Test Org"}, {"CN", "Test Signer"}}, "C=CN, O=Test Org, CN=Test Signer"},
      {{{"CN", "ab"}, {"OU", "cd", true}}, "CN=ab + OU=cd"},
      {{{"O", "Bank, Inc."}, {"OU", "x"}}, "O=\"Bank, Inc.\", OU=x"},
      {{{"CN", "say \"hi\""}}, "CN=\"say \"\"hi\"\"\""},
      {{{"CN", " lead"}, {"O", "trail "}}, "CN=\" lead\", O=\"trail \""},
      {{{"CN", "a+b"}, {"O", "a=b"}, {"OU", "a;b"}, {"L", "#1"}, {"ST", "<x>"}},
       "CN=\"a+b\", O=\"a=b\", OU=\"a;b\", L=\"#1\", S=\"<x>\""},
      {{{"CN", "张三"}, {"O", "测试有限公司"}}, "CN=张三, O=测试有限公司"},
      {{{"emailAddress", "a@b.cn"}, {"CN", "mail"}}, "E=a@b.cn, CN=mail"},
      {{{"street", "1 Road"}, {"title", "Boss"}, {"GN", "Li"}, {"SN", "Wang"}},
       "STREET=1 Road, T=Boss, G=Li, SN=Wang"},
      {{{"serialNumber", "123"}, {"DC", "example"}, {"1.2.3.4", "v"}},
       "SERIALNUMBER=123, DC=example, OID.1.2.3.4=v"},
  };
  // Each row goes through a whole certificate, so the names are read from real DER and not from a
  // hand-made blob.
  for (const Case& c : cases) {
    CertOptions options;
    options.subject = c.subject;
    EXPECT_EQ(NameText(MakeCert(options)), c.expected);
  }
}

// An empty subject still yields the terminating zero, so the length is 1 and not 0. NameText
// relies on this when it subtracts one.
TEST(CapiName, EmptyNameIsOneCharacter) {
  CertOptions options;
  options.subject = {};
  TestCert cert = MakeCert(options);
  PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(),
                                                    static_cast<DWORD>(cert.der.size()));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(
      CertNameToStrW(X509_ASN_ENCODING, &ctx->pCertInfo->Subject, CERT_X500_NAME_STR, nullptr, 0),
      1u);
  CertFreeCertificateContext(ctx);
}

// Checks the decoded fields of a certificate with known serial, start time and key usage, then the
// key-usage call on a certificate that lacks the extension.
TEST(CapiCert, InfoFields) {
  CertOptions options;
  options.serial = {0x00, 0x80, 0x01};  // DER keeps the sign byte
  options.notBefore = 1709280000;       // 2024-03-01 08:00:00 UTC
  options.keyUsage = KU_KEY_ENCIPHERMENT;
  TestCert cert = MakeCert(options);
  PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(),
                                                    static_cast<DWORD>(cert.der.size()));
  ASSERT_NE(ctx, nullptr);
  const CERT_INFO* info = ctx->pCertInfo;
  // The blob holds the serial with its lowest byte first, the reverse of DER: 00 80 01 is expected
  // as 01 80 00, leading zero included.
  EXPECT_EQ(std::vector<uint8_t>(info->SerialNumber.pbData,
                                 info->SerialNumber.pbData + info->SerialNumber.cbData),
            (std::vector<uint8_t>{0x01, 0x80, 0x00}));
  // The object identifier of rsaEncryption.
  EXPECT_STREQ(info->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.113549.1.1.1");
  SYSTEMTIME st{};
  ASSERT_TRUE(FileTimeToSystemTime(&info->NotBefore, &st));
  // The last number is the day of the week counted from Sunday as 0, so 5 is Friday.
  EXPECT_EQ(std::vector<int>(
                {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wDayOfWeek}),
            std::vector<int>({2024, 3, 1, 8, 0, 0, 5}));
  BYTE usage[2] = {};
  ASSERT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, info, usage, 2));
  // Key encipherment is bit 2 of the extension, and DER counts bits from the top: 0x80 >> 2 is
  // 0x20.
  EXPECT_EQ(usage[0], 0x20);
  // Duplicating only adds a reference and returns the same pointer, so two frees are needed for
  // one context.
  PCCERT_CONTEXT dup = CertDuplicateCertificateContext(ctx);
  EXPECT_EQ(dup, ctx);
  CertFreeCertificateContext(dup);
  CertFreeCertificateContext(ctx);

  TestCert plain = MakeCert(CertOptions{});
  ctx = CertCreateCertificateContext(X509_ASN_ENCODING, plain.der.data(),
                                     static_cast<DWORD>(plain.der.size()));
  // A stale error is planted to show that the call resets it. FALSE with error 0 means the
  // certificate has no key usage, as opposed to a failure.
  xcore_setLastError(99);
  EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, ctx->pCertInfo, usage, 2));
  EXPECT_EQ(xcore_getLastError(), 0);
  CertFreeCertificateContext(ctx);
}

// Three kinds of bad input share one error: well-formed DER that is no certificate (a sequence
// holding the integer 1), a certificate missing its last byte, and no bytes at all.
TEST(CapiCert, BadBytesGiveNoContext) {
  TestCert cert = MakeCert(CertOptions{});
  std::vector<std::vector<uint8_t>> inputs = {
      {0x30, 0x03, 0x02, 0x01, 0x01},
      std::vector<uint8_t>(cert.der.begin(), cert.der.end() - 1),
      {},
  };
  for (const auto& bytes : inputs) {
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                           static_cast<DWORD>(bytes.size())),
              nullptr);
    EXPECT_EQ(xcore_getLastError(), CRYPT_E_ASN1_BADTAG);
  }
}

// FILETIME counts 100-nanosecond steps from 1 January 1601, a Monday, so zero is a valid time. The
// second value sets the top bit of the 64-bit count, which the conversion must refuse.
TEST(CapiCert, FileTimeLimits) {
  SYSTEMTIME st{};
  FILETIME zero{0, 0};
  ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
  EXPECT_EQ(st.wYear, 1601);
  EXPECT_EQ(st.wDayOfWeek, 1);
  FILETIME huge{0, 0x80000000u};
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
}

// A property set through one handle is read through its duplicate. The size is 4, as the array
// "CSP" includes its terminating zero. A buffer of 2 bytes gives ERROR_MORE_DATA, and an
// identifier that was never set gives CRYPT_E_NOT_FOUND.
TEST(CapiCert, PrivatePropertiesAreSharedByDuplicates) {
  TestCert cert = MakeCert(CertOptions{});
  PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(),
                                                    static_cast<DWORD>(cert.der.size()));
  PCCERT_CONTEXT dup = CertDuplicateCertificateContext(ctx);
  BYTE text[] = "CSP";
  CRYPT_DATA_BLOB blob{sizeof text, text};
  ASSERT_TRUE(CertSetCertificateContextProperty(ctx, 0x8000, 0, &blob));
  DWORD size = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(dup, 0x8000, nullptr, &size));
  EXPECT_EQ(size, sizeof text);
  DWORD small = 2;
  BYTE out[8];
  EXPECT_FALSE(CertGetCertificateContextProperty(dup, 0x8000, out, &small));
  EXPECT_EQ(xcore_getLastError(), ERROR_MORE_DATA);
  EXPECT_FALSE(CertGetCertificateContextProperty(dup, 0x8001, nullptr, &size));
  EXPECT_EQ(xcore_getLastError(), CRYPT_E_NOT_FOUND);
  CertFreeCertificateContext(dup);
  CertFreeCertificateContext(ctx);
}

// googletest builds a new fixture object for each test, so each one gets its own home_.
class CapiFiles : public ::testing::Test {
 protected:
  CapiHome home_;
  // Takes the folder name as it is on disk. That can differ from the provider name: the
  // ParsedFilesFollowTheirFiles test passes "Microsoft RSA" for the kEnhancedAes provider.
  std::string Csp(const std::string& provider) const {
    return home_.home() + "/capi/csp/" + provider;
  }
};

// Walks the providers by index until the call fails. The built-in ones come first, then the
// registered ones in the order of their files and not of the alphabet, as "Zeta CSP" before "Alpha
// SM2 CSP" shows.
TEST_F(CapiFiles, ProvidersInOrder) {
  home_.RegisterCsp("Zeta CSP", 1, "1.reg");
  home_.RegisterCsp("Alpha SM2 CSP", 1, "2.reg");
  // This key has a value but no "Type", so it must be missing from the list without ending the
  // walk.
  home_.User("3.reg",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\No "
             "Type]\r\n\"Image Path\"=\"x.so\"\r\n");
  std::vector<std::string> names;
  std::vector<DWORD> types;
  for (DWORD i = 0;; ++i) {
    DWORD type = 0, size = 0;
    if (!CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &size)) {
      EXPECT_EQ(xcore_getLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    // The size is in bytes and includes the terminating zero: "Zeta CSP" takes 18 bytes, so 9
    // characters are allotted and 8 kept.
    std::u16string name(size / 2, u'\0');
    ASSERT_TRUE(CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &size));
    name.resize(size / 2 - 1);
    names.emplace_back(name.begin(), name.end());
    types.push_back(type);
  }
  EXPECT_EQ(names, (std::vector<std::string>{kEnhancedAes, kStrong, "Zeta CSP", "Alpha SM2 CSP"}));
  EXPECT_EQ(types, (std::vector<DWORD>{24, 1, 1, 1}));
}

// First the ways in which opening a container fails, then key and certificate mismatches inside
// one container, then the files it leaves on disk and its removal. The later parts build on the
// files of the earlier ones.
TEST_F(CapiFiles, ContainerErrors) {
  home_.RegisterCsp("Token CSP");
  HCRYPTPROV prov = 0;
  // In order: a container that does not exist, a provider that is not registered, a registered
  // provider asked for under the wrong type, and a type for which there is no default provider.
  struct Case {
    const char16_t* container;
    const char16_t* provider;
    DWORD type;
    int32_t error;
  } cases[] = {
      {u"none", u"Token CSP", 1, NTE_BAD_KEYSET},
      {nullptr, u"Unknown CSP", 1, NTE_KEYSET_NOT_DEF},
      {nullptr, u"Token CSP", 24, NTE_PROV_TYPE_NO_MATCH},
      {nullptr, nullptr, 7, NTE_PROV_TYPE_NOT_DEF},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CryptAcquireContextW(&prov, c.container, c.provider, c.type, 0));
    EXPECT_EQ(xcore_getLastError(), c.error);
  }

  TestCert rsa = MakeCert(CertOptions{});
  CertOptions otherOptions;
  // An SM2 pair, so its certificate cannot belong to the RSA key put in the container.
  otherOptions.key = NewKey(KeyKind::kSm2);
  otherOptions.kind = KeyKind::kSm2;
  TestCert other = MakeCert(otherOptions);
  CapiHome::PutInContainer("Token CSP", "c1", rsa);
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"c1", u"token csp", 1, 0));  // any letter case
  HCRYPTKEY key = 0;
  // The container holds only a signature key. The other slot reports NTE_NO_KEY, although the
  // container itself opened.
  EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  EXPECT_EQ(xcore_getLastError(), NTE_NO_KEY);
  ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  // The call takes no length, so the size of the certificate has to come from its DER header. A
  // certificate for another public key is refused with NTE_BAD_KEY.
  EXPECT_FALSE(CryptSetKeyParam(key, KP_CERTIFICATE, other.der.data(), 0));
  EXPECT_EQ(xcore_getLastError(), NTE_BAD_KEY);
  CryptDestroyKey(key);
  HCRYPTPROV again = 0;
  // Creating a container over an existing one must fail, or its keys could be lost.
  EXPECT_FALSE(CryptAcquireContextW(&again, u"c1", u"Token CSP", 1, CRYPT_NEWKEYSET));
  EXPECT_EQ(xcore_getLastError(), NTE_EXISTS);
  CryptReleaseContext(prov, 0);

  // Files on disk: folders 0700, keys 0600, nothing left behind by the writes.
  struct stat st {};
  ASSERT_EQ(::stat((Csp("Token CSP") + "/c1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((Csp("Token CSP") + "/c1/sig.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(Csp("Token CSP") + "/c1")) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  // The exact listing shows that no temporary file stayed behind and that the refused certificate
  // created no extra one.
  EXPECT_EQ(files, (std::vector<std::string>{"sig.cer", "sig.key"}));

  // A certificate put beside a key of another pair is not the key's certificate.
  std::filesystem::copy_file(Csp("Token CSP") + "/c1/sig.key", Csp("Token CSP") + "/c1/xchg.key");
  WriteFile(Csp("Token CSP") + "/c1/xchg.cer", std::string(other.der.begin(), other.der.end()));
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"c1", u"Token CSP", 1, 0));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  DWORD len = 0;
  // The key opens, as its own file is good; the mismatch appears only when its certificate is
  // asked for.
  EXPECT_FALSE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &len, 0));
  EXPECT_EQ(xcore_getLastError(), NTE_BAD_KEY);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);

  // Deleting succeeds without yielding a handle, so nothing is released afterwards.
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"c1", u"Token CSP", 1, CRYPT_DELETEKEYSET));
  EXPECT_FALSE(std::filesystem::exists(Csp("Token CSP") + "/c1"));
}

// Deleting a key set removes links planted in it, never what they point at.
TEST_F(CapiFiles, DeletingAContainerNeverFollowsLinks) {
  // Container c1 has links inside it, at the top and one folder down, to a file and to a folder;
  // container c2 is itself a link. Both deletions must succeed while everything under outside
  // survives.
  home_.RegisterCsp("Token CSP");
  TempDir outside;
  ASSERT_TRUE(std::filesystem::create_directory(outside.File("dir")));
  WriteFile(outside.File("dir/precious"), "keep");
  WriteFile(outside.File("file"), "keep");
  TestCert rsa = MakeCert(CertOptions{});
  CapiHome::PutInContainer("Token CSP", "c1", rsa);
  CapiHome::PutInContainer("Token CSP", "c2", rsa);
  std::string c1 = Csp("Token CSP") + "/c1";
  ASSERT_TRUE(std::filesystem::create_directory(c1 + "/sub"));
  // The nested link checks that the rule also holds below the first level of the deletion.
  std::filesystem::create_directory_symlink(outside.File("dir"), c1 + "/sub/linkdir");
  std::filesystem::create_symlink(outside.File("file"), c1 + "/linkfile");
  std::filesystem::create_directory_symlink(outside.File("dir"), c1 + "/linkdir");
  // A container folder that is itself a link.
  std::string c2 = Csp("Token CSP") + "/c2";
  // The real folder now lies outside, and only a link to it remains where the provider keeps its
  // containers.
  std::filesystem::rename(c2, outside.File("c2"));
  std::filesystem::create_directory_symlink(outside.File("c2"), c2);

  HCRYPTPROV prov = 0;
  EXPECT_TRUE(CryptAcquireContextW(&prov, u"c1", u"Token CSP", 1, CRYPT_DELETEKEYSET));
  EXPECT_TRUE(CryptAcquireContextW(&prov, u"c2", u"Token CSP", 1, CRYPT_DELETEKEYSET));
  // A plain exists() follows links and would call a dangling one missing. symlink_status looks at
  // the link itself, so a leftover link would be noticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c1)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c2)));
  EXPECT_EQ(ReadFile(outside.File("dir/precious")), "keep");
  EXPECT_EQ(ReadFile(outside.File("file")), "keep");
  EXPECT_TRUE(std::filesystem::exists(outside.File("c2/sig.key")));
}

// The container opens even though its key file cannot be read, because the failure surfaces only
// when the key is asked for. It must be ERROR_ACCESS_DENIED and not NTE_NO_KEY, which would
// suggest that the slot is empty.
TEST_F(CapiFiles, UnreadableKeyIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  home_.RegisterCsp("Token CSP");
  CapiHome::PutInContainer("Token CSP", "c1", MakeCert(CertOptions{}));
  ASSERT_EQ(::chmod((Csp("Token CSP") + "/c1/sig.key").c_str(), 0), 0);
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"c1", u"Token CSP", 1, 0));
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  EXPECT_EQ(xcore_getLastError(), ERROR_ACCESS_DENIED);
  CryptReleaseContext(prov, 0);
}

// Names that would be special as paths must work as ordinary container names. Taken literally,
// "../../escape" under capi/csp/Token CSP would land in capi/escape, so that path must not exist.
// The enumeration must give back the names as they were passed in.
TEST_F(CapiFiles, ContainerNamesStayInsideTheirFolder) {
  home_.RegisterCsp("Token CSP");
  TestCert rsa = MakeCert(CertOptions{});
  CapiHome::PutInContainer("Token CSP", "../../escape", rsa);
  CapiHome::PutInContainer("Token CSP", ".hidden", rsa);
  EXPECT_FALSE(std::filesystem::exists(home_.home() + "/capi/escape"));
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, u"Token CSP", 1, 0));
  std::vector<std::string> names;
  char name[256];
  DWORD len = sizeof name;
  // The call overwrites len with the size of the name it returned, so the full buffer size is
  // restored before each further step.
  for (DWORD flags = CRYPT_FIRST;
       CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &len, flags);
       flags = CRYPT_NEXT, len = sizeof name) {
    names.emplace_back(name);
  }
  EXPECT_EQ(xcore_getLastError(), ERROR_NO_MORE_ITEMS);
  // The order of the enumeration is not part of what is tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"../../escape", ".hidden"}));
  CryptReleaseContext(prov, 0);
}

// Follows a key link through a whole round trip: written beside a certificate, read, changed
// through one opening of the store, read again through the next, and finally removed with its
// certificate.
TEST_F(CapiFiles, StoreKeepsCertificatesAndLinks) {
  TestCert a = MakeCert(CertOptions{});
  CertOptions bOptions;
  // Another serial gives other DER bytes, hence another thumbprint and a second file in the store.
  bOptions.serial = {0x02};
  TestCert b = MakeCert(bOptions);
  CapiHome::PutInStore("MY", a, kStrong, "ctr", AT_KEYEXCHANGE, PROV_RSA_FULL);
  // The lower-case name must reach the same folder, which the count of 2 below confirms.
  CapiHome::PutInStore("my", b);
  // Damaged and stray files are passed over and stay where they are.
  std::string folder = home_.home() + "/capi/stores/MY";
  WriteFile(folder + "/0000.cer", "garbage");
  // A real certificate cut after 40 bytes, as an interrupted copy would leave it.
  WriteFile(folder + "/ffff.cer", std::string(a.der.begin(), a.der.begin() + 40));

  HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
  ASSERT_NE(store, nullptr);
  int count = 0, linked = 0;
  PCCERT_CONTEXT cert = nullptr;
  // Passing cert back releases it, so the body may use continue freely but must not free it.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    ++count;
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      continue;
    }
    // Words of 8 bytes keep the structure and its pointers aligned. Dividing and adding one always
    // gives enough room: 100 bytes need 13 words, which hold 104.
    std::vector<uint64_t> block(size / 8 + 1);
    ASSERT_TRUE(
        CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size));
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(block.data());
    EXPECT_EQ(std::u16string(info->pwszProvName), U16(kStrong));
    EXPECT_EQ(std::u16string(info->pwszContainerName), u"ctr");
    EXPECT_EQ(info->dwKeySpec, AT_KEYEXCHANGE);
    EXPECT_EQ(info->dwProvType, PROV_RSA_FULL);
    // A changed link is kept by the store.
    std::u16string aes = U16(kEnhancedAes);
    // Only the pointer is swapped, so aes must live until the property has been set.
    info->pwszProvName = aes.data();
    info->dwProvType = PROV_RSA_AES;
    ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, info));
    ++linked;
  }
  // Must be checked before any other call: it shows that the loop ended at the last certificate
  // and not through some other error.
  EXPECT_EQ(xcore_getLastError(), CRYPT_E_NOT_FOUND);
  // Only the two good certificates count; the garbage and the truncated file are skipped.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(linked, 1);
  CertCloseStore(store, 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "/0000.cer"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/ffff.cer"));

  // A new opening reads the link from its file, so finding the changed provider here proves that
  // it was written and not just kept in memory.
  store = CertOpenSystemStoreW(0, u"MY");
  int removed = 0;
  cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      continue;
    }
    std::vector<uint64_t> block(size / 8 + 1);
    CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size);
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(block.data());
    EXPECT_EQ(std::u16string(info->pwszProvName), U16(kEnhancedAes));
    EXPECT_EQ(info->dwProvType, PROV_RSA_AES);
    // Deleting releases the reference it is given. The duplicate pays for that, so cert stays
    // valid for the next step of the enumeration.
    ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(cert)));
    ++removed;
  }
  CertCloseStore(store, 0);
  EXPECT_EQ(removed, 1);
  store = CertOpenSystemStoreW(0, u"MY");
  // cert is null here because the loop before ended on a null result, so this enumeration starts
  // from the first certificate.
  count = 0;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) ++count;
  CertCloseStore(store, 0);
  EXPECT_EQ(count, 1);
}

// "MY" opens without a folder and lists nothing, while an unknown name fails, so a misspelt store
// is not taken for an empty one.
TEST_F(CapiFiles, OnlyKnownStoresOpenWhenMissing) {
  HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(CertEnumCertificatesInStore(store, nullptr), nullptr);
  CertCloseStore(store, 0);
  EXPECT_EQ(CertOpenSystemStoreW(0, u"NoSuchStore"), nullptr);
  EXPECT_EQ(xcore_getLastError(), ERROR_FILE_NOT_FOUND);
}

// Signature in standard form: RSA reversed whole, SM2 halves reversed.
std::vector<uint8_t> SignThroughCapi(const std::string& provider, DWORD provType, ALG_ID alg,
                                     const std::string& data) {
  // Expects a container named "signer" with a signature key to exist already. The checks are
  // EXPECT and not ASSERT because a fatal assertion needs a function that returns void.
  HCRYPTPROV prov = 0;
  std::u16string p = U16(provider);
  EXPECT_TRUE(CryptAcquireContextW(&prov, u"signer", p.c_str(), provType, 0));
  HCRYPTHASH hash = 0;
  EXPECT_TRUE(CryptCreateHash(prov, alg, 0, 0, &hash));
  EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()), 0));
  DWORD len = 0;
  // A null buffer asks for the size only.
  EXPECT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &len));
  std::vector<uint8_t> sig(len);
  // One byte too few must be refused with ERROR_MORE_DATA, and the hash must still be usable for
  // the full-size call after it.
  DWORD small = len - 1;
  EXPECT_FALSE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &small));
  EXPECT_EQ(xcore_getLastError(), ERROR_MORE_DATA);
  EXPECT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &len));
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  // The bytes are returned in the order CryptSignHashW gave them; the callers do the reversing.
  sig.resize(len);
  return sig;
}

// Signs the same data with each hash algorithm and lets OpenSSL hash and verify it independently,
// so a wrong digest, padding or byte order would fail.
TEST_F(CapiFiles, RsaSignatureVerifiesWithOpenSsl) {
  TestCert rsa = MakeCert(CertOptions{});
  CapiHome::PutInContainer(kEnhancedAes, "signer", rsa, AT_SIGNATURE, PROV_RSA_AES);
  const std::string data = "data to sign";
  struct Case {
    ALG_ID alg;
    const EVP_MD* md;
  } cases[] = {{CALG_MD5, EVP_md5()},
               {CALG_SHA1, EVP_sha1()},
               {CALG_SHA_256, EVP_sha256()},
               {CALG_SHA_384, EVP_sha384()},
               {CALG_SHA_512, EVP_sha512()}};
  for (const Case& c : cases) {
    std::vector<uint8_t> sig = SignThroughCapi(kEnhancedAes, PROV_RSA_AES, c.alg, data);
    // 256 bytes is the length of a signature by a 2048-bit RSA key.
    ASSERT_EQ(sig.size(), 256u);
    // CryptoAPI gives the number with its lowest byte first, OpenSSL expects the highest first.
    std::reverse(sig.begin(), sig.end());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, c.md, nullptr, rsa.key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, sig.data(), sig.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1)
        << c.alg;
    EVP_MD_CTX_free(ctx);
  }
  // The PROV_RSA_FULL provider shares the container but knows no SHA-2.
  HCRYPTPROV prov = 0;
  // The same container opens through a provider of another type. The refused algorithm must leave
  // the provider handle usable, as the SHA-1 hash created next shows.
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"signer", U16(kStrong).c_str(), PROV_RSA_FULL, 0));
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
  EXPECT_EQ(xcore_getLastError(), NTE_BAD_ALGID);
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
}

// Signs with SM3 through a registered provider and converts the result to what OpenSSL verifies:
// two 32-byte numbers, each reversed on its own, then wrapped in DER.
TEST_F(CapiFiles, Sm2SignatureVerifiesWithOpenSsl) {
  home_.RegisterCsp("SM2 Token CSP");
  CertOptions options;
  options.kind = KeyKind::kSm2;
  TestCert sm2 = MakeCert(options);
  CapiHome::PutInContainer("SM2 Token CSP", "signer", sm2);
  const std::string data = "SM2 data";
  std::vector<uint8_t> sig = SignThroughCapi("SM2 Token CSP", PROV_RSA_FULL, CALG_SM3, data);
  ASSERT_EQ(sig.size(), 64u);
  // Reversing all 64 bytes at once would also swap r and s, so each half is turned separately.
  std::reverse(sig.begin(), sig.begin() + 32);
  std::reverse(sig.begin() + 32, sig.end());
  ECDSA_SIG* rs = ECDSA_SIG_new();
  // The signature object takes ownership of both numbers, so freeing it frees them too.
  ECDSA_SIG_set0(rs, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(rs, &der);
  ECDSA_SIG_free(rs);

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(sm2.key.get(), nullptr);
  // The signer's identity is hashed ahead of the data, so it must be set before the verification
  // starts and must match the one used in signing. This is the customary default identity.
  ASSERT_EQ(EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16), 1);
  // The digest context does not take ownership of a key context set this way, which is why both
  // are freed below.
  EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sm3(), nullptr, sm2.key.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, der, static_cast<size_t>(derLen),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
            1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_CTX_free(pctx);
  OPENSSL_free(der);
}

// Takes the signature by value because it is reversed in place, and callers check the same one
// against two keys. It always hashes with SHA-256, so it fits only signatures made with
// CALG_SHA_256.
bool RsaVerifies(EVP_PKEY* key, std::vector<uint8_t> sig, const std::string& data) {
  std::reverse(sig.begin(), sig.end());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Opens the store anew at each call, so the result reflects what a fresh opening sees. The bytes
// are copied out before the next step releases the certificate.
std::vector<std::vector<uint8_t>> StoreCertificates(const char16_t* name) {
  std::vector<std::vector<uint8_t>> ders;
  HCERTSTORE store = CertOpenSystemStoreW(0, name);
  EXPECT_NE(store, nullptr);
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    ders.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  }
  CertCloseStore(store, 0);
  return ders;
}

// The store's listing and key-provider links are held once a second old; a
// link rewritten with the same size and modification time is still seen.
TEST_F(CapiFiles, StoreLinksFollowTheirFiles) {
  // From here the test alters the link file directly, without the API, and expects each later
  // opening of the store to follow it.
  TestCert a = MakeCert(CertOptions{});
  CapiHome::PutInStore("MY", a, kStrong, "one", AT_KEYEXCHANGE, PROV_RSA_FULL);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Reopens the store and returns the container name linked to its first certificate. An empty
  // text means that there is no certificate or no link, so it serves the damaged and removed cases
  // below.
  auto container = [] {
    std::u16string name;
    HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
    DWORD size = 0;
    if (cert != nullptr &&
        CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      std::vector<uint64_t> block(size / 8 + 1);
      CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size);
      // Copied into name here, as the pointer leads into the returned property data and block ends
      // with this scope.
      name = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(block.data())->pwszContainerName;
    }
    if (cert != nullptr) CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
    return name;
  };
  EXPECT_EQ(container(), u"one");
  // The repeat lets the second opening be answered from what the first one held, so that the
  // rewrite below meets a held link.
  EXPECT_EQ(container(), u"one");

  std::string folder = home_.home() + "/capi/stores/MY";
  std::string link;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".prov") link = entry.path().string();
  }
  ASSERT_FALSE(link.empty());
  struct stat before {};
  ASSERT_EQ(stat(link.c_str(), &before), 0);
  std::string text = ReadFile(link);
  size_t at = text.find("container=one");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 13 characters long, so the file keeps its size. replace also changes text
  // itself, which therefore holds "two" when it is written back at the end.
  WriteFile(link, text.replace(at, 13, "container=two"));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts the old access and modification times back. Doing so still updates the file's
  // status-change time, which utimensat cannot set.
  ASSERT_EQ(utimensat(AT_FDCWD, link.c_str(), times, 0), 0);
  EXPECT_EQ(container(), u"two");

  // A damaged link is reported at every opening and leaves the certificate unlinked.
  WriteFile(link, "damaged");
  // Asked twice so that a failed read is shown not to bring back the earlier link on the second
  // opening.
  EXPECT_EQ(container(), u"");
  EXPECT_EQ(container(), u"");

  // A removed link leaves it unlinked; a link written again (as another
  // process would, past the store's writers) is seen at the next opening.
  ASSERT_EQ(std::remove(link.c_str()), 0);
  // Twice again: a link found missing must neither revive the old one nor, as the last step shows,
  // hide a new file.
  EXPECT_EQ(container(), u"");
  EXPECT_EQ(container(), u"");
  WriteFile(link, text);
  EXPECT_EQ(container(), u"two");
}

// Keys and certificates are parsed once per version of their file: files
// rewritten in place, replaced or removed are seen at the next use. Parsed
// files are held only once their times are a second old, hence the wait.
TEST_F(CapiFiles, ParsedFilesFollowTheirFiles) {
  // Covers a key file rewritten and then damaged, a container deleted and created again, and a
  // store certificate replaced and then removed. Each step first uses the old file, so that there
  // is something held that could wrongly survive.
  TestCert a = MakeCert(CertOptions{});
  CertOptions bOptions;
  // A key of its own, so that a signature tells which of the two key files was used.
  bOptions.key = NewKey(KeyKind::kRsa2048);
  bOptions.serial = {0x02};
  TestCert b = MakeCert(bOptions);
  CapiHome::PutInContainer(kEnhancedAes, "signer", a, AT_SIGNATURE, PROV_RSA_AES);
  CapiHome::PutInContainer(kEnhancedAes, "gone", a, AT_SIGNATURE, PROV_RSA_AES);
  CapiHome::PutInStore("MY", a);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  const std::string data = "data to sign";
  // The provider's containers lie in a folder that does not bear the provider's name.
  std::string keyFile = Csp("Microsoft RSA") + "/signer/sig.key";
  EXPECT_TRUE(RsaVerifies(a.key.get(),
                          SignThroughCapi(kEnhancedAes, PROV_RSA_AES, CALG_SHA_256, data), data));
  WriteFile(keyFile, std::string(b.pkcs8.begin(), b.pkcs8.end()));  // same file, other key
  std::vector<uint8_t> sig = SignThroughCapi(kEnhancedAes, PROV_RSA_AES, CALG_SHA_256, data);
  EXPECT_TRUE(RsaVerifies(b.key.get(), sig, data));
  // Checking against both keys proves that the new key replaced the old one.
  EXPECT_FALSE(RsaVerifies(a.key.get(), sig, data));
  WriteFile(keyFile, "damaged");
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"signer", U16(kEnhancedAes).c_str(), PROV_RSA_AES, 0));
  // The container still opens; the damage is reported as NTE_BAD_KEY when the key is read, and the
  // earlier good key must not be used in its place.
  EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  EXPECT_EQ(xcore_getLastError(), NTE_BAD_KEY);
  CryptReleaseContext(prov, 0);

  // A removed container's key is gone, also from a new container of that name.
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"gone", U16(kEnhancedAes).c_str(), PROV_RSA_AES, 0));
  // Loads the key once before the container is deleted, so that a held copy would be exposed by
  // the checks that follow.
  ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"gone", U16(kEnhancedAes).c_str(), PROV_RSA_AES,
                                   CRYPT_DELETEKEYSET));
  EXPECT_FALSE(CryptAcquireContextW(&prov, u"gone", U16(kEnhancedAes).c_str(), PROV_RSA_AES, 0));
  EXPECT_EQ(xcore_getLastError(), NTE_BAD_KEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"gone", U16(kEnhancedAes).c_str(), PROV_RSA_AES,
                                   CRYPT_NEWKEYSET));
  // The new container has the old name but no key file, so the slot must be empty.
  EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  EXPECT_EQ(xcore_getLastError(), NTE_NO_KEY);
  CryptReleaseContext(prov, 0);

  // A store file replaced by another certificate, then removed.
  EXPECT_EQ(StoreCertificates(u"MY"), std::vector<std::vector<uint8_t>>{a.der});
  std::string folder = home_.home() + "/capi/stores/MY";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  WriteFile(files[0] + ".new", std::string(b.der.begin(), b.der.end()));
  // Renaming puts a different file under the old name. That name is still the thumbprint of a
  // while the content is b, so the next check also shows that a store loads by content and does
  // not compare it with the file name.
  std::filesystem::rename(files[0] + ".new", files[0]);
  EXPECT_EQ(StoreCertificates(u"MY"), std::vector<std::vector<uint8_t>>{b.der});
  std::filesystem::remove(files[0]);
  EXPECT_TRUE(StoreCertificates(u"MY").empty());
}

// Gives the hash object a finished digest in place of data, then verifies the signature over the
// text "abc" that the digest was made from. It passes only if the value is signed as it is and not
// hashed again.
TEST_F(CapiFiles, SetHashValueSignsThatValue) {
  TestCert rsa = MakeCert(CertOptions{});
  CapiHome::PutInContainer(kEnhancedAes, "signer", rsa, AT_SIGNATURE, PROV_RSA_AES);
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"signer", U16(kEnhancedAes).c_str(), PROV_RSA_AES, 0));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
  DWORD size = 0, len = sizeof size;
  // The size arrives as a 4-byte number, not as the digest itself; for SHA-256 it must be 32.
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &len, 0));
  EXPECT_EQ(size, 32u);
  uint8_t value[32];
  unsigned int valueLen = 0;
  EVP_Digest("abc", 3, value, &valueLen, EVP_sha256(), nullptr);
  // The call takes no length, so the buffer must hold as many bytes as the algorithm's digest,
  // here 32.
  ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value, 0));
  std::vector<uint8_t> sig(256);
  DWORD sigLen = 256;
  ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &sigLen));
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  std::reverse(sig.begin(), sig.end());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, rsa.key.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, sig.data(), sig.size(),
                             reinterpret_cast<const unsigned char*>("abc"), 3),
            1);
  EVP_MD_CTX_free(ctx);
}

}  // namespace
}  // namespace wydtest
