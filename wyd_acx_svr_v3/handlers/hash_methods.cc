/*
 * Computes digests of a file or of data sent in the request, each with the preset signHashAlg or
 * with a digest the request chooses. The four public methods only pick a variant and its log
 * lines; HashFile and HashData do the work. Both collect the outcome in result and leave through
 * one exit that stores it in lastError and logs it. The digest itself is handed on in the
 * DispatchState's hashData.
 */
#include "wyd_acx_svr_v3/handlers/hash_methods.h"

#include <cstring>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/hash_verify.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/url_base64.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"

namespace {

// The digest of the file named by the field filePath into hashData, with
// signHashAlg or, withAlgType, the digest algType names.
int32_t HashFile(ParamList* fields, bool withAlgType, const char* startLine, const char* endLine) {
  DispatchState* s = GetDispatchState();
  const char* filePath = paramlist_find(fields, "filePath");
  const char* algType = paramlist_find(fields, "algType");
  // startLine is printed as plain text, whereas endLine is itself the format and takes the result.
  wyd_acx_logInfo("%s", startLine);
  int32_t result = 0;
  TextOwner path;
  PageFile file;
  if (withAlgType ? !AllGiven({filePath, algType}) : !AllGiven({filePath})) {
    result = WYD_ERR_ARG;
  } else if ((result = OpenFileField(filePath, &path, &file)) < 0) {
    // Past the decoding, a failure leaves no digest behind.
    if (result != WYD_ERR_DECODE) std::memset(s->hashData, 0, sizeof s->hashData);
    // Decoding and code page failures are not logged here; only the end line shows their code.
    if (result == WYD_ERR_FILE)
      wyd_acx_logError("Xii_CreatHash wyd_acx_hash_file failed %d (%d)", result, result);
  } else {
    // A name that is not a known digest falls back to signHashAlg instead of failing, unlike the
    // index in HashData.
    int32_t id = withAlgType ? DigestIdOfName(algType) : s->signHashAlg;
    std::memset(s->hashData, 0, sizeof s->hashData);
    // file.path() names the open descriptor, so the digest covers the very file that was checked.
    // file must therefore live until this call returns.
    result = wyd_acx_hash_file(file.path(), s->hashData, id, 1);
    if (result < 0) {
      wyd_acx_logError("Xii_CreatHash wyd_acx_hash_file failed %d (%d)", result, result);
    } else {
      Base64ToUrlSafe(s->hashData);
      result = 0;
    }
  }
  s->lastError = result;
  wyd_acx_logInfo(endLine, result);
  return result;
}

// The digest of the decoded field oriData into hashData, with signHashAlg or,
// withAlgType, the digest of the index algType (checked before decoding).
int32_t HashData(ParamList* fields, bool withAlgType, const char* startLine, const char* endLine) {
  DispatchState* s = GetDispatchState();
  const char* oriData = paramlist_find(fields, "oriData");
  const char* algType = paramlist_find(fields, "algType");
  wyd_acx_logInfo("%s", startLine);
  int32_t result = 0;
  // A missing algType reads as index 0, which is SHA1, so the presence check below must come
  // before id is used. "3" selects SHA384; "6" gives -2035.
  int32_t id = withAlgType ? DigestIdOfIndex(algType) : s->signHashAlg;
  TextOwner data;
  if (withAlgType ? !AllGiven({oriData, algType}) : !AllGiven({oriData})) {
    result = WYD_ERR_ARG;
  } else if (id < 0) {
    result = id;
  } else if ((data = DecodeField(oriData)) == nullptr) {
    // This and the two failures above leave an earlier digest in hashData.
    result = WYD_ERR_DECODE;
  } else {
    std::memset(s->hashData, 0, sizeof s->hashData);
    // The length stops at the first zero byte: data decoding to "ab", a zero byte and "cd" is
    // hashed as the 2 bytes "ab".
    result = wyd_acx_hash(reinterpret_cast<const uint8_t*>(data.get()),
                          static_cast<int32_t>(std::strlen(data.get())), id);
    if (result < 0) {
      wyd_acx_logError("Xii_CreateHashData wyd_acx_hash failed %d (%d)", result, result);
    } else {
      Base64ToUrlSafe(s->hashData);
      result = 0;
    }
  }
  s->lastError = result;
  wyd_acx_logInfo(endLine, result);
  return result;
}

}  // namespace

int32_t Xii_CreatHash(ParamList* fields) {
  return HashFile(fields, false, "------------Xii_CreatHash start-------------------\n",
                  "------------Xii_CreatHash end  err=%d-------------------\n");
}

// algType is a name here, such as "SHA256".
int32_t Xii_CreatHashEx(ParamList* fields) {
  return HashFile(fields, true, "------------Xii_CreatHashEx start-------------------\n",
                  "------------Xii_CreatHashEx end err=%d-------------------\n");
}

int32_t Xii_CreateHashData(ParamList* fields) {
  return HashData(fields, false, "------------Xii_CreateHashData start-------------------\n",
                  "------------Xii_CreateHashData end err=%d-------------------\n");
}

// algType is an index here, such as "1" for SHA256.
int32_t Xii_CreateHashDataEx(ParamList* fields) {
  return HashData(fields, true, "------------Xii_CreateHashDataEx start-------------------\n",
                  "------------Xii_CreateHashDataEx end err=%d-------------------\n");
}
