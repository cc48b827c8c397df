// Hashing and signing of the software CryptoAPI.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "xcore/unique_free.h"
#include "xplat/capi_internal.h"

namespace capi {

namespace {

// Implements the CryptoAPI hash calls on top of OpenSSL digests and keys. CryptCreateHash makes a
// HashHandle, CryptHashData feeds its digest context, and the first request for the value or a
// signature closes the digest through Finish and keeps the result in the handle. CryptSetHashParam
// can put a ready value there instead. Once finished, a handle takes no more data but can still be
// read and signed. It only borrows its provider handle, which must outlive it for signing, and
// CryptDestroyHash frees the rest.
struct HashHandle {
  ProvHandle* prov;
  ALG_ID alg;
  const EVP_MD* md;
  EVP_MD_CTX* ctx;
  std::vector<uint8_t> value;  // set once the hash is finished
  bool finished;
};

// The handle value is the object's address, so callers must rule out 0 before using the result.
HashHandle* Hash(HCRYPTHASH handle) {
  return reinterpret_cast<HashHandle*>(handle);
}

// Null marks an algorithm without a digest here. CryptCreateHash refuses it, so md in a HashHandle
// is never null.
const EVP_MD* MdOf(ALG_ID alg) {
  switch (alg) {
    case CALG_MD5:
      return EVP_md5();
    case CALG_SHA1:
      return EVP_sha1();
    case CALG_SHA_256:
      return EVP_sha256();
    case CALG_SHA_384:
      return EVP_sha384();
    case CALG_SHA_512:
      return EVP_sha512();
    case CALG_SM3:
      return EVP_sm3();
    default:
      return nullptr;
  }
}

// What the provider offers: the Microsoft PROV_RSA_FULL provider knows no
// SHA-2, no Microsoft provider knows SM3.
bool Supports(const Provider& provider, ALG_ID alg) {
  if (!provider.microsoft) return true;
  if (alg == CALG_SM3) return false;
  bool sha2 = alg == CALG_SHA_256 || alg == CALG_SHA_384 || alg == CALG_SHA_512;
  // MD5 and SHA-1 pass for every Microsoft type; SHA-256 passes for PROV_RSA_AES but not for
  // PROV_RSA_FULL.
  return !sha2 || provider.type == PROV_RSA_AES;
}

// The container's SM2 key (signature key first), if it has one.
PkeyPtr ContainerSm2Key(ProvHandle& prov) {
  for (DWORD keySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
    PkeyPtr key = LoadKey(prov, keySpec);
    // The first key found decides: if the signature key is RSA, the result is null and the
    // exchange key is not looked at.
    if (key != nullptr) return EVP_PKEY_is_a(key.get(), "SM2") ? std::move(key) : nullptr;
  }
  return nullptr;
}

// ENTL || ID || a || b || xG || yG with the default identity
// "1234567812345678": the part of Z that is the same for every key, made
// once (a curve group costs more to make than the digest).
struct Sm2ZPrefix {
  uint8_t bytes[2 + 16 + 32 * 4];
  bool ok;
};

Sm2ZPrefix MakeSm2ZPrefix() {
  static const uint8_t kId[] = "1234567812345678";
  Sm2ZPrefix prefix{};
  prefix.bytes[0] = 0x00;
  // The identity has 16 characters, so 16 * 8 = 128 = 0x80 bits, stored as two bytes with the high
  // one first.
  prefix.bytes[1] = 0x80;  // ENTL: the identity's length in bits
  std::memcpy(prefix.bytes + 2, kId, 16);
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  BnPtr p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
  bool ok = group != nullptr &&
            EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr) == 1 &&
            EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx.get(),
                                            gy.get(), nullptr) == 1;
  uint8_t* pos = prefix.bytes + 18;
  for (const BIGNUM* n : {a.get(), b.get(), gx.get(), gy.get()}) {
    // Padding to 32 bytes keeps every field at its fixed place: a number with leading zero bytes
    // would otherwise come out shorter and change Z.
    ok = ok && BN_bn2binpad(n, pos, 32) == 32;
    pos += 32;
  }
  EC_GROUP_free(group);
  prefix.ok = ok;
  return prefix;
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
bool Sm2Z(EVP_PKEY* key, uint8_t z[32]) {
  // Built on the first call and shared by later ones; a failed build is kept too, through
  // prefix.ok.
  static const Sm2ZPrefix prefix = MakeSm2ZPrefix();
  // Room for an uncompressed point: the byte 0x04, then 32 bytes each of xA and yA. Other
  // encodings are refused below, as the copy takes the 64 bytes after the first.
  uint8_t point[65];
  size_t pointLen = 0;
  if (!prefix.ok ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                      &pointLen) != 1 ||
      pointLen != 65 || point[0] != 0x04) {
    return false;
  }
  uint8_t buffer[sizeof prefix.bytes + 64];
  std::memcpy(buffer, prefix.bytes, sizeof prefix.bytes);
  std::memcpy(buffer + sizeof prefix.bytes, point + 1, 64);
  unsigned int zLen = 0;
  return EVP_Digest(buffer, sizeof buffer, z, &zLen, EVP_sm3(), nullptr) == 1;
}

bool Finish(HashHandle* h) {
  // The context can be finalized only once, so later calls reuse the stored value. This also keeps
  // a value from CryptSetHashParam from being overwritten.
  if (h->finished) return true;
  uint8_t value[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(h->ctx, value, &len) != 1) return false;
  h->value.assign(value, value + len);
  h->finished = true;
  return true;
}

BOOL GiveBytes(const std::vector<uint8_t>& bytes, BYTE* data, DWORD* length) {
  // The caller's capacity is read before *length is replaced by the size needed. A 20-byte buffer
  // for a 32-byte SHA-256 value gets ERROR_MORE_DATA and 32 in *length; a null buffer just asks
  // for the size.
  DWORD have = *length;
  *length = static_cast<DWORD>(bytes.size());
  if (data == nullptr) return TRUE;
  if (have < bytes.size()) return Fail(ERROR_MORE_DATA);
  std::memcpy(data, bytes.data(), bytes.size());
  return TRUE;
}

// PKCS#1 v1.5 over the DigestInfo of the hash, big-endian.
bool SignRsa(EVP_PKEY* key, const HashHandle& h, std::vector<uint8_t>* sig) {
  // The input is the finished digest, not the message. Setting the signature digest makes OpenSSL
  // wrap it in the DigestInfo that names the algorithm.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t len = static_cast<size_t>(EVP_PKEY_get_size(key));
  sig->resize(len);
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), h.md) != 1 ||
      EVP_PKEY_sign(ctx.get(), sig->data(), &len, h.value.data(), h.value.size()) != 1) {
    return false;
  }
  sig->resize(len);
  return true;
}

// r || s over the hash value, 32 bytes each, big-endian.
bool SignSm2(EVP_PKEY* key, const HashHandle& h, std::vector<uint8_t>* sig) {
  // EVP_PKEY_sign takes the value as it is and adds no Z; that went in when CryptCreateHash
  // started the hash.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::vector<uint8_t> der(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t len = der.size();
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), der.data(), &len, h.value.data(), h.value.size()) != 1) {
    return false;
  }
  const unsigned char* p = der.data();
  ECDSA_SIG* rs = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  if (rs == nullptr) return false;
  // DER integers vary in length, so r and s are each padded to 32 bytes to give a fixed 64.
  sig->assign(64, 0);
  bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(rs), sig->data(), 32) == 32 &&
            BN_bn2binpad(ECDSA_SIG_get0_s(rs), sig->data() + 32, 32) == 32;
  ECDSA_SIG_free(rs);
  return ok;
}

}  // namespace

}  // namespace capi

using capi::Fail;

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (prov == 0) return Fail(NTE_BAD_UID);
  if (hash == nullptr || key != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  capi::ProvHandle* p = capi::Prov(prov);
  const EVP_MD* md = capi::MdOf(alg);
  if (md == nullptr || !capi::Supports(p->provider, alg)) return Fail(NTE_BAD_ALGID);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return Fail(NTE_FAIL);
  }
  if (alg == CALG_SM3) {
    // An SM2 signature covers SM3(Z || message), so Z must go in before any caller data. Without
    // an SM2 key in the container the result is plain SM3, so the key has to exist before the hash
    // is created.
    PkeyPtr sm2 = capi::ContainerSm2Key(*p);
    uint8_t z[32];
    if (sm2 != nullptr && (!capi::Sm2Z(sm2.get(), z) || EVP_DigestUpdate(ctx, z, sizeof z) != 1)) {
      EVP_MD_CTX_free(ctx);
      return Fail(NTE_BAD_KEY);
    }
  }
  *hash = reinterpret_cast<HCRYPTHASH>(new capi::HashHandle{p, alg, md, ctx, {}, false});
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD) {
  if (hash == 0) return Fail(NTE_BAD_UID);
  if (data == nullptr && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  capi::HashHandle* h = capi::Hash(hash);
  // The digest context is closed or bypassed by now, so more data could not reach the stored
  // value.
  if (h->finished) return Fail(NTE_BAD_HASH);
  if (length > 0 && EVP_DigestUpdate(h->ctx, data, length) != 1) return Fail(NTE_FAIL);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD) {
  if (hash == 0) return Fail(NTE_BAD_UID);
  if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  capi::HashHandle* h = capi::Hash(hash);
  auto word = [](DWORD v) {
    std::vector<uint8_t> bytes(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
  };
  switch (param) {
    case HP_ALGID:
      return capi::GiveBytes(word(h->alg), data, length);
    case HP_HASHSIZE:
      return capi::GiveBytes(word(static_cast<DWORD>(EVP_MD_get_size(h->md))), data, length);
    case HP_HASHVAL:
      // Finishes the hash even when data is null and only the size is wanted. HP_HASHSIZE gives
      // the size and leaves the hash open for more data.
      if (!capi::Finish(h)) return Fail(NTE_FAIL);
      return capi::GiveBytes(h->value, data, length);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD) {
  if (hash == 0) return Fail(NTE_BAD_UID);
  if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (param != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
  capi::HashHandle* h = capi::Hash(hash);
  // The value has the digest's size; CryptoAPI takes no length for it.
  h->value.assign(data, data + EVP_MD_get_size(h->md));
  // From here Finish skips the digest context, so data hashed earlier no longer counts and signing
  // uses the given value unchanged, with no Z added for SM3.
  h->finished = true;
  return TRUE;
}

BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, const WCHAR* description, DWORD flags,
                    BYTE* signature, DWORD* length) {
  if (hash == 0) return Fail(NTE_BAD_UID);
  if (length == nullptr || description != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  capi::HashHandle* h = capi::Hash(hash);
  PkeyPtr key = capi::LoadKey(*h->prov, keySpec);
  // The last error stays as LoadKey left it.
  if (key == nullptr) return FALSE;
  bool sm2 = EVP_PKEY_is_a(key.get(), "SM2");
  if (!sm2 && !EVP_PKEY_is_a(key.get(), "RSA")) return Fail(NTE_BAD_KEY);
  // SM2 keys go only with SM3 and RSA keys only with the other digests; either mix makes the two
  // sides differ.
  if (sm2 != (h->alg == CALG_SM3)) return Fail(NTE_BAD_ALGID);
  // For SM2 the key size from OpenSSL is the DER maximum, not the 64 bytes of r and s given out
  // here.
  DWORD size = sm2 ? 64 : static_cast<DWORD>(EVP_PKEY_get_size(key.get()));
  DWORD have = *length;
  *length = size;
  // Size queries and short buffers return before Finish, so the caller can still add data
  // afterwards.
  if (signature == nullptr) return TRUE;
  if (have < size) return Fail(ERROR_MORE_DATA);
  if (!capi::Finish(h)) return Fail(NTE_FAIL);
  std::vector<uint8_t> sig;
  if (!(sm2 ? capi::SignSm2(key.get(), *h, &sig) : capi::SignRsa(key.get(), *h, &sig))) {
    return Fail(NTE_FAIL);
  }
  // Least significant byte first: the whole number for RSA, each half for SM2.
  if (sm2) {
    // Reversing all 64 bytes at once would also swap r and s; reversing each half keeps r first.
    std::reverse(sig.begin(), sig.begin() + 32);
    std::reverse(sig.begin() + 32, sig.end());
  } else {
    std::reverse(sig.begin(), sig.end());
  }
  std::memcpy(signature, sig.data(), sig.size());
  *length = static_cast<DWORD>(sig.size());
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  if (hash == 0) return Fail(NTE_BAD_UID);
  capi::HashHandle* h = capi::Hash(hash);
  // The provider handle is left alone, as other hashes may still use it.
  EVP_MD_CTX_free(h->ctx);
  delete h;
  return TRUE;
}
