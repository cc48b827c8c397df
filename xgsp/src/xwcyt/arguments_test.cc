// Every xwcyt function refuses a missing argument before doing anything and
// reports it with its own name and the argument's.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/der_fixtures.h"
#include "tests/support/test_certs.h"
#include "xcore/codes.h"
#include "xcore/unique_free.h"
#include "xwcyt/cert.h"
#include "xwcyt/cert_provider.h"
#include "xwcyt/certstore.h"
#include "xwcyt/dn.h"
#include "xwcyt/misc.h"
#include "xwcyt/signctx.h"

namespace wydtest {
namespace {

// Runs a table of calls that each lack one argument and compares both the answer and the report.
// Three kinds of answer occur: XCORE_ERR_ARG from functions that give codes, null from those that
// give pointers, and 0 from the yes/no questions and the property count, where a negative code
// could be taken for true. A new function with arguments to check needs one row for each of them.
TEST(XwcytArguments, MissingArgumentsAreReportedAndRefused) {
  TestCert made = MakeCert(CertOptions{});
  // The certificate goes in as raw DER, which xwcyt_cert_load takes as well as text. The owner
  // releases the context when the test ends.
  CertContextOwner owner(xwcyt_cert_load(static_cast<int32_t>(made.der.size()),
                                         reinterpret_cast<const char*>(made.der.data())));
  // The table passes this context wherever the certificate is not the missing argument, so going
  // on without it would be pointless.
  ASSERT_NE(owner, nullptr);
  PCCERT_CONTEXT cert = owner.get();
  // Serves as the valid list in many cases and is checked at the end: one value in it would mean
  // that a refused call had gone ahead.
  StringList* strings = xcore_strlist_new();
  // Passed by address as the place for a result, so it must still be null after the table. The
  // xwcyt_certlist_find case passes it as the list itself, and there only the missing certificate
  // is reported.
  PtrList* certs = nullptr;
  StringList* providers = nullptr;
  // Stays without a certificate throughout. The signing cases still expect an argument error, so
  // the arguments have to be checked before the context's state.
  xwcyt_signctx* ctx = xwcyt_signctx_new();
  // Valid buffers for the cases in which another argument is missing; their content is not looked
  // at.
  uint8_t bytes[1024] = {};
  char text[1024] = {};
  constexpr int64_t kNone = 0;  // what a function that answers with a pointer gives
  // Widened to 64 bits so that the codes and the pointers of the table share one type.
  const int64_t kArg = XCORE_ERR_ARG;
  // Turns a returned pointer into a number, so that null compares equal to kNone.
  auto ptr = [](const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); };

  struct Case {
    // The exact wording after the log's own prefix: function, argument, and what is wrong with it.
    // Strings that may be neither null nor empty share one wording, so a case may pass either.
    const char* report;
    int64_t want;
    // Deferred so that each call runs inside its own capture in the loop. The closures refer to
    // the locals above, which outlive the table's use.
    std::function<int64_t()> call;
  } cases[] = {
      {"xwcyt_cert_load arg text is NULL", kNone,
       [&] { return ptr(xwcyt_cert_load(10, nullptr)); }},
      {"xwcyt_cert_load arg length is <= 0", kNone, [&] { return ptr(xwcyt_cert_load(0, "MII")); }},
      {"xwcyt_cert_toBase64 arg cert is NULL", kArg,
       [&] { return xwcyt_cert_toBase64(text, nullptr); }},
      {"xwcyt_cert_getSnData arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getSnData(nullptr, bytes, 4); }},
      {"xwcyt_cert_getSnData arg out is NULL", kArg,
       [&] { return xwcyt_cert_getSnData(cert, nullptr, 4); }},
      {"xwcyt_cert_getSnData arg size is <= 0", kArg,
       [&] { return xwcyt_cert_getSnData(cert, bytes, 0); }},
      {"xwcyt_cert_nameToText arg name is NULL", kArg,
       [&] { return xwcyt_cert_nameToText(X509_ASN_ENCODING, nullptr, text, 10); }},
      {"xwcyt_cert_getDn arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getDn(nullptr, 10, text); }},
      {"xwcyt_cert_getIssuerDn arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getIssuerDn(nullptr, text); }},
      {"xwcyt_cert_getRdnValues arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getRdnValues(nullptr, strings, "CN"); }},
      {"xwcyt_cert_getRdnValues arg list is NULL", kArg,
       [&] { return xwcyt_cert_getRdnValues(cert, nullptr, "CN"); }},
      {"xwcyt_cert_getRdnValues arg attrName is NULL or length 0", kArg,
       [&] { return xwcyt_cert_getRdnValues(cert, strings, ""); }},
      {"xwcyt_cert_getRdn arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getRdn("CN", nullptr, text); }},
      {"xwcyt_cert_getRdn arg out is NULL", kArg,
       [&] { return xwcyt_cert_getRdn("CN", cert, nullptr); }},
      {"xwcyt_cert_getRdn arg attrName is NULL or length 0", kArg,
       [&] { return xwcyt_cert_getRdn(nullptr, cert, text); }},
      {"xwcyt_cert_rdnContains arg cert is NULL", 0,
       [&] { return xwcyt_cert_rdnContains("CN", nullptr, "x"); }},
      {"xwcyt_cert_rdnContains arg text is NULL", 0,
       [&] { return xwcyt_cert_rdnContains("CN", cert, nullptr); }},
      {"xwcyt_cert_rdnContains arg attrName is NULL or length 0", 0,
       [&] { return xwcyt_cert_rdnContains(nullptr, cert, "x"); }},
      {"xwcyt_cert_getValidity arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getValidity(nullptr, text, nullptr); }},
      {"xwcyt_cert_checkValidity arg cert is NULL", kArg,
       [&] { return xwcyt_cert_checkValidity(nullptr); }},
      {"xwcyt_cert_isSignCert arg cert is NULL", 0, [&] { return xwcyt_cert_isSignCert(nullptr); }},
      {"xwcyt_cert_isRsa arg cert is NULL", 0, [&] { return xwcyt_cert_isRsa(nullptr); }},
      {"xwcyt_cert_isSm2 arg cert is NULL", 0, [&] { return xwcyt_cert_isSm2(nullptr); }},
      {"xwcyt_cert_getKeyAlg arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getKeyAlg(nullptr); }},
      {"xwcyt_cert_getProviderName arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getProviderName(nullptr, text); }},
      {"xwcyt_cert_getProviderName arg out is NULL", kArg,
       [&] { return xwcyt_cert_getProviderName(cert, nullptr); }},
      {"xwcyt_cert_countProperties arg cert is NULL", 0,
       [&] { return xwcyt_cert_countProperties(nullptr); }},
      {"xwcyt_cert_addProperty arg cert is NULL", kArg,
       [&] { return xwcyt_cert_addProperty(nullptr, "x", 2); }},
      {"xwcyt_cert_addProperty arg data is NULL", kArg,
       [&] { return xwcyt_cert_addProperty(cert, nullptr, 2); }},
      {"xwcyt_cert_addProperty arg size is <= 0", kArg,
       [&] { return xwcyt_cert_addProperty(cert, "x", 0); }},
      {"xwcyt_cert_getProperty arg cert is NULL", kArg,
       [&] { return xwcyt_cert_getProperty(nullptr, 0, bytes); }},
      {"xwcyt_cert_getProperty arg index is < 0", kArg,
       [&] { return xwcyt_cert_getProperty(cert, -1, bytes); }},
      {"xwcyt_certstore_findBySysStore arg retCerts is NULL", kArg,
       [&] { return xwcyt_certstore_findBySysStore("MY", 0, nullptr); }},
      {"xwcyt_certstore_findBySysStore arg strStoreName is NULL or length 0", kArg,
       [&] { return xwcyt_certstore_findBySysStore("", 0, &certs); }},
      {"xwcyt_certstore_findAll arg list is NULL", kArg,
       [&] { return xwcyt_certstore_findAll(0, nullptr); }},
      {"xwcyt_keycontainer_fuzzyFind arg providerNames is NULL or length 0", kArg,
       [&] { return xwcyt_keycontainer_fuzzyFind("", 0, &certs); }},
      {"xwcyt_keycontainer_fuzzyFind arg list is NULL", kArg,
       [&] { return xwcyt_keycontainer_fuzzyFind("SM2", 0, nullptr); }},
      {"xwcyt_keycontainer_findInProvider arg providerName is NULL or length 0", kArg,
       [&] { return xwcyt_keycontainer_findInProvider(nullptr, 0, 1, &certs); }},
      {"xwcyt_keycontainer_findInProvider arg list is NULL", kArg,
       [&] { return xwcyt_keycontainer_findInProvider("CSP", 0, 1, nullptr); }},
      {"xwcyt_certlist_find arg cert is NULL", kNone,
       [&] { return ptr(xwcyt_certlist_find(certs, nullptr)); }},
      {"xwcyt_signctx_setCert arg ctx is NULL", kArg,
       [&] { return xwcyt_signctx_setCert(nullptr, cert); }},
      {"xwcyt_signctx_setCert arg cert is NULL", kArg,
       [&] { return xwcyt_signctx_setCert(ctx, nullptr); }},
      {"xwcyt_signctx_sign arg ctx is NULL", kArg,
       [&] { return xwcyt_signctx_sign(nullptr, bytes, 1, bytes); }},
      {"xwcyt_signctx_sign arg data is NULL", kArg,
       [&] { return xwcyt_signctx_sign(ctx, nullptr, 1, bytes); }},
      {"xwcyt_signctx_sign arg length is <= 0", kArg,
       [&] { return xwcyt_signctx_sign(ctx, bytes, 0, bytes); }},
      {"xwcyt_signctx_signHash arg ctx is NULL", kArg,
       [&] { return xwcyt_signctx_signHash(nullptr, bytes, 20, bytes); }},
      {"xwcyt_signctx_signHash arg hash is NULL", kArg,
       [&] { return xwcyt_signctx_signHash(ctx, nullptr, 20, bytes); }},
      {"xwcyt_signctx_signHash arg length is <= 0", kArg,
       [&] { return xwcyt_signctx_signHash(ctx, bytes, -1, bytes); }},
      {"xwcyt_digest arg data is NULL", kArg, [&] { return xwcyt_digest(nullptr, 3, 102, bytes); }},
      {"xwcyt_misc_listProviders arg list is NULL", kArg,
       [&] { return xwcyt_misc_listProviders(nullptr); }},
      {"xwcyt_misc_reverseSm2Signature arg signature is NULL", kArg,
       [&] { return xwcyt_misc_reverseSm2Signature(nullptr, 64); }},
      {"xwcyt_cert_isMicrosoftProvider arg cert is NULL", 0,
       [&] { return xwcyt_cert_isMicrosoftProvider(nullptr); }},
      {"xwcyt_cert_setProvider arg pcert is NULL", kArg,
       [&] { return xwcyt_cert_setProvider(nullptr); }},
      {"xwcyt_dn_split arg dnText is NULL", kArg, [&] { return xwcyt_dn_split(nullptr, strings); }},
      {"xwcyt_dn_split arg list is NULL", kArg, [&] { return xwcyt_dn_split("CN=a", nullptr); }},
      {"xwcyt_dn_getValues arg dnText is NULL", kArg,
       [&] { return xwcyt_dn_getValues(nullptr, "CN", strings); }},
      {"xwcyt_dn_getValues arg attrName is NULL", kArg,
       [&] { return xwcyt_dn_getValues("CN=a", nullptr, strings); }},
      {"xwcyt_dn_getValues arg list is NULL", kArg,
       [&] { return xwcyt_dn_getValues("CN=a", "CN", nullptr); }},
      {"xwcyt_dn_compare arg dnA is NULL or length 0", kArg,
       [&] { return xwcyt_dn_compare("", "CN=a"); }},
      {"xwcyt_dn_compare arg dnB is NULL or length 0", kArg,
       [&] { return xwcyt_dn_compare("CN=a", nullptr); }},
      {"xwcyt_cert_compareDn arg dnA is NULL or length 0", kArg,
       [&] { return xwcyt_cert_compareDn(nullptr, "CN=a"); }},
      {"xwcyt_cert_compareDn arg dnB is NULL or length 0", kArg,
       [&] { return xwcyt_cert_compareDn("CN=a", ""); }},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the count below covers this call only.
    ReportCapture reports;
    EXPECT_EQ(c.call(), c.want) << c.report;
    // Exactly one report means that the outer function refused the argument itself. If
    // xwcyt_cert_isRsa passed its null on to xwcyt_cert_getKeyAlg, for example, the report would
    // carry the wrong name, and if both checked there would be two. It is an ASSERT because the
    // next check reads the first line.
    ASSERT_EQ(reports.lines().size(), 1u) << c.report;
    // The bracket ends what the log puts before a message, so the function's name has to stand at
    // the very start of the message and not somewhere inside it.
    EXPECT_TRUE(reports.Contains(std::string(")") + c.report)) << reports.lines()[0];
  }
  // Nothing was made or changed on the way.
  EXPECT_EQ(certs, nullptr);
  EXPECT_EQ(providers, nullptr);
  // Still empty although xwcyt_dn_split, xwcyt_dn_getValues and xwcyt_cert_getRdnValues were all
  // given it as their output.
  EXPECT_EQ(xcore_list_count(strings), 0);
  // The certificate was passed to two refused xwcyt_cert_addProperty calls, one without data and
  // one of size 0; neither may have stored anything.
  EXPECT_EQ(xwcyt_cert_countProperties(cert), 0);
  // The refused xwcyt_signctx_setCert must leave the context as it was made.
  EXPECT_EQ(ctx->certificate, nullptr);
  // The context and the list have no owner object and are freed by hand; the certificate is left
  // to its owner.
  xwcyt_signctx_free(ctx);
  xcore_strlist_free(strings);
}

}  // namespace
}  // namespace wydtest
