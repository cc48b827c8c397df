/*
 * Gives the OID sets for RSA and SM2 SignedData, which the encoder writes and the parser can be
 * told to expect. For RSA the digest follows kid, with SHA-1 for a kid the switch does not list.
 */
#include "xopl/def.h"
#include "xopl/p7sign.h"

xopl_p7_oids xopl_def_rsaOids(int32_t kid) {
  const char* digest = "1.3.14.3.2.26";
  switch (kid) {
    case XCORE_KID_MD5:
      digest = "1.2.840.113549.2.5";
      break;
    case XCORE_KID_SHA256:
      digest = "2.16.840.1.101.3.4.2.1";
      break;
    case XCORE_KID_SHA512:
      digest = "2.16.840.1.101.3.4.2.3";
      break;
    case XCORE_KID_SHA384:
      digest = "2.16.840.1.101.3.4.2.2";
      break;
    default:
      break;
  }
  return {digest, "1.2.840.113549.1.1.1", nullptr, "1.2.840.113549.1.7.1", "1.2.840.113549.1.7.2"};
}

xopl_p7_oids xopl_def_sm2Oids() {
  return {"1.2.156.10197.1.401", "1.2.156.10197.1.301.1", nullptr, "1.2.156.10197.6.1.4.2.1",
          "1.2.156.10197.6.1.4.2.2"};
}
