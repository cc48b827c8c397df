// Chain text: what is written reads back, and every damaged form is refused.
#include "wyd_acx_svr_v3/tls/chain_text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "tests/support/test_certs.h"

namespace {

using wydtest::Base64;
using wydtest::CertOptions;
using wydtest::MakeCert;

// Works out the expected digest from the X509 object, independently of Thumbprint. The high half
// of each byte comes first, so 0x3a becomes "3a".
std::string Sha1Hex(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha1(), md, &n);
  std::string hex;
  for (unsigned i = 0; i < n; ++i)
    hex += "0123456789abcdef"[md[i] >> 4], hex += "0123456789abcdef"[md[i] & 15];
  return hex;
}

TEST(ChainTextTest, WrittenChainReadsBackWithItsThumbprints) {
  wydtest::TestCert ca = MakeCert({});
  CertOptions leafOptions;
  leafOptions.issuer = ca.x509;
  leafOptions.issuerKey = ca.key;
  wydtest::TestCert leaf = MakeCert(leafOptions);

  // The leaf goes first and its issuer second; the text, the chain read back and the thumbprint
  // list must all keep that order.
  std::string text = MakeChainText({leaf.der, ca.der});
  EXPECT_EQ(text, "<certChainCount>2</certChainCount><certChain0>" + Base64(leaf.der) +
                      "</certChain0><certChain1>" + Base64(ca.der) + "</certChain1>");
  std::vector<CertDer> chain;
  ASSERT_EQ(ReadChainText(text, &chain), 2);
  EXPECT_EQ(chain[0], leaf.der);
  EXPECT_EQ(chain[1], ca.der);
  std::string list = ThumbprintList(chain);
  EXPECT_EQ(list, Sha1Hex(leaf.x509.get()) + ":" + Sha1Hex(ca.x509.get()));
  // Two digests of 40 digits and one colon: 40 + 1 + 40 = 81.
  EXPECT_EQ(list.size(), 81u);
}

TEST(ChainTextTest, DamagedTextIsRefused) {
  wydtest::TestCert ca = MakeCert({});
  std::string cert = Base64(ca.der);
  // A whole certificate followed by one zero byte, which breaks the rule that an entry holds
  // exactly one certificate.
  std::vector<uint8_t> trailing = ca.der;
  trailing.push_back(0);
  // A valid entry, so in the cases that reuse it the damage lies in the count or the tags around
  // it.
  std::string entry = "<certChain0>" + cert + "</certChain0>";
  // Several inputs sit just past a limit: 17 is one more than CHAIN_MAX_COUNT, and 4097 bytes is
  // one more than CHAIN_MAX_CERT_DER. 99999999999 does not fit in 32 bits. "AAAA" is well-formed
  // Base64, so it has to be refused as a certificate, while the "*" case replaces a single
  // character and is refused as Base64.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no count", entry},
      {"count not closed", "<certChainCount>1" + entry},
      {"tags out of order", "</certChainCount>1<certChainCount>" + entry},
      {"count 0", "<certChainCount>0</certChainCount>" + entry},
      {"count -1", "<certChainCount>-1</certChainCount>" + entry},
      {"count not a number", "<certChainCount>1x</certChainCount>" + entry},
      {"count too large", "<certChainCount>17</certChainCount>" + entry},
      {"count beyond int", "<certChainCount>99999999999</certChainCount>" + entry},
      {"entry missing", "<certChainCount>2</certChainCount>" + entry},
      {"entry empty", "<certChainCount>1</certChainCount><certChain0></certChain0>"},
      {"entry not closed", "<certChainCount>1</certChainCount><certChain0>" + cert},
      {"not Base64",
       "<certChainCount>1</certChainCount><certChain0>*" + cert.substr(1) + "</certChain0>"},
      {"not a certificate", "<certChainCount>1</certChainCount><certChain0>AAAA</certChain0>"},
      {"bytes after the certificate",
       "<certChainCount>1</certChainCount><certChain0>" + Base64(trailing) + "</certChain0>"},
      {"longer than 4096 bytes", "<certChainCount>1</certChainCount><certChain0>" +
                                     Base64(std::vector<uint8_t>(4097, 0x30)) + "</certChain0>"},
  };
  for (const Case& c : cases) {
    // Starts with a dummy certificate, so the emptiness check below proves that a failed read
    // clears the caller's vector.
    std::vector<CertDer> chain = {{1}};
    EXPECT_EQ(ReadChainText(c.text, &chain), -1) << c.what;
    EXPECT_TRUE(chain.empty()) << c.what;
  }
  // The count decides: later entries are not read.
  std::vector<CertDer> chain;
  // With a count of 1, reading stops after certChain0, so the junk in certChain1 does no harm.
  EXPECT_EQ(
      ReadChainText("<certChainCount>1</certChainCount>" + entry + "<certChain1>junk</certChain1>",
                    &chain),
      1);
}

}  // namespace
