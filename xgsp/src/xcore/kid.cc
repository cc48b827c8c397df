/*
 * Maps a key filter name to its algorithm id, keeping a missing name distinct from an unknown one.
 */
#include "xcore/kid.h"

#include "xcore/text.h"

int32_t xcore_keyAlgFromName(const char* name) {
  if (name == nullptr || *name == '\0') return XCORE_KID_ANYKEY;
  if (xcore_equalsNoCase(name, "RSA")) return XCORE_KID_RSA;
  if (xcore_equalsNoCase(name, "SM2")) return XCORE_KID_SM2;
  return XCORE_ERR_KEYALG_NAME;
}
