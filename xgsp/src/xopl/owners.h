// Owners of OpenSSL objects, one alias per type: each frees its object with the
// type's own free function when it goes out of scope (see xcore/unique_free.h).
// Every module that frees an OpenSSL object uses these; none declares its own,
// except EC_KEY's owner, which stays in xopl/sm2_key.cc: OpenSSL 3 deprecates the
// type and that file is the only one that touches it.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "xcore/unique_free.h"

// Frees bytes OpenSSL allocated for the caller (i2d_* output, ASN1_STRING_to_UTF8).
inline void xopl_bytes_free(unsigned char* bytes) {
  OPENSSL_free(bytes);
}
// Frees a stack of PKCS#7 items and the items (PKCS12_unpack_authsafes).
inline void xopl_pkcs7Stack_free(STACK_OF(PKCS7) * stack) {
  sk_PKCS7_pop_free(stack, PKCS7_free);
}
// Frees a stack of PKCS#12 safe bags and the bags (PKCS12_unpack_p7data).
inline void xopl_safeBagStack_free(STACK_OF(PKCS12_SAFEBAG) * stack) {
  sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free);
}
// Frees a stack of certificates and the certificates (PKCS12_parse).
inline void xopl_x509Stack_free(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
}
// Frees a stack of certificates but not the certificates: they have owners of
// their own (a chain handed to PKCS12_create or a verification).
inline void xopl_borrowedX509Stack_free(STACK_OF(X509) * stack) {
  sk_X509_free(stack);
}

using Asn1BitStringPtr = UniqueFree<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using Asn1IntegerPtr = UniqueFree<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1ObjectPtr = UniqueFree<ASN1_OBJECT, ASN1_OBJECT_free>;
using OpensslBytesPtr = UniqueFree<unsigned char, xopl_bytes_free>;
using BioPtr = UniqueFree<BIO, BIO_free>;
using BioChainPtr = UniqueFree<BIO, BIO_free_all>;  // a chain of BIOs, freed whole
using BnCtxPtr = UniqueFree<BN_CTX, BN_CTX_free>;
using BnPtr = UniqueFree<BIGNUM, BN_free>;
using CipherCtxPtr = UniqueFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using CipherPtr = UniqueFree<EVP_CIPHER, EVP_CIPHER_free>;
using EcGroupPtr = UniqueFree<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = UniqueFree<EC_POINT, EC_POINT_free>;
using EcdsaSigPtr = UniqueFree<ECDSA_SIG, ECDSA_SIG_free>;
using MdCtxPtr = UniqueFree<EVP_MD_CTX, EVP_MD_CTX_free>;
using Pkcs12Ptr = UniqueFree<PKCS12, PKCS12_free>;
using Pkcs7Ptr = UniqueFree<PKCS7, PKCS7_free>;
using Pkcs7StackPtr = UniqueFree<STACK_OF(PKCS7), xopl_pkcs7Stack_free>;
using Pkcs8Ptr = UniqueFree<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using PkeyCtxPtr = UniqueFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using PkeyPtr = UniqueFree<EVP_PKEY, EVP_PKEY_free>;
using SafeBagStackPtr = UniqueFree<STACK_OF(PKCS12_SAFEBAG), xopl_safeBagStack_free>;
using SignerInfoPtr = UniqueFree<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using X509AlgorPtr = UniqueFree<X509_ALGOR, X509_ALGOR_free>;
using X509ExtensionPtr = UniqueFree<X509_EXTENSION, X509_EXTENSION_free>;
using X509AttributePtr = UniqueFree<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using X509BorrowedStackPtr = UniqueFree<STACK_OF(X509), xopl_borrowedX509Stack_free>;
using X509Ptr = UniqueFree<X509, X509_free>;
using X509SigPtr = UniqueFree<X509_SIG, X509_SIG_free>;
using X509StackPtr = UniqueFree<STACK_OF(X509), xopl_x509Stack_free>;
using X509StoreCtxPtr = UniqueFree<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509StorePtr = UniqueFree<X509_STORE, X509_STORE_free>;
