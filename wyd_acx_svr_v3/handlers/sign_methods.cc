/*
 * Runs the signing requests a page makes: the public handlers at the bottom hold little more than
 * their log texts and pass control to one of four shared helpers. A helper reads its fields, logs
 * the start line, checks that required fields are given, decodes them, and picks raw or PKCS#7
 * output. SignData, SignFile and SignFileDigest then sign a message through SignBytes, while
 * SignDigest hands an existing digest to SignHash. Every way out of a helper goes through Finish,
 * so an early failure is closed off like a success, and the resulting code is what the handler
 * returns.
 */
#include "wyd_acx_svr_v3/handlers/sign_methods.h"

#include <cstring>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/flow.h"
#include "wyd_acx/src/hash_verify.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"
#include "xcore/file.h"

namespace {

// The start text is logged through "%s" and printed as it stands, but failure and end are handed
// on as formats. Their conversions must therefore stay within what the two field comments allow.
struct LogLines {
  const char* start;
  const char* failure;  // takes the code twice, or once for Xii_P7_Sign
  const char* end;      // may take lastError
};

// Helpers return through here even on a missing field, so a start line is followed by its end line
// and the outcome is recorded in one place.
int32_t Finish(const LogLines& lines, int32_t result) {
  return FinishMethod(result, lines.end);
}

// Signs with Sign and logs its failure.
int32_t SignBytes(const LogLines& lines, const uint8_t* data, const char* algFilter, int32_t len,
                  int32_t mode) {
  // Runs as an argument of Finish in the callers, so the failure line is logged before the end
  // line of the same request.
  return CheckCall(Sign(data, algFilter, len, mode), lines.failure);
}

// Xii_Sign and Xii_P7_Sign: the decoded data up to its first zero byte, with
// the key algorithm filter algType ("ALL": any).
int32_t SignData(ParamList* fields, bool p7, const LogLines& lines) {
  const char* oriData = paramlist_find(fields, "oriData");
  const char* algType = paramlist_find(fields, "algType");
  const char* isDetached = paramlist_find(fields, "isDetached");
  wyd_acx_logInfo("%s", lines.start);
  // An empty field counts as missing, and only the PKCS#7 form insists on isDetached.
  if (p7 ? !AllGiven({isDetached, oriData, algType}) : !AllGiven({algType, oriData}))
    return Finish(lines, WYD_ERR_ARG);
  TextOwner data = DecodeField(oriData);
  if (data == nullptr) return Finish(lines, WYD_ERR_DECODE);
  // Data and files read isDetached through different functions, which disagree: "2" gives an
  // attached signature here but a detached one in SignFile. Don't merge the two.
  int32_t mode = p7 ? P7DataSignMode(isDetached) : WYD_SIGN_RAW;
  // The length comes from strlen, so four decoded bytes "ab\0c" are signed as the two bytes "ab".
  // A null filter lets any key algorithm match.
  return Finish(lines, SignBytes(lines, reinterpret_cast<const uint8_t*>(data.get()),
                                 IsAnyAlgorithm(algType) ? nullptr : algType,
                                 static_cast<int32_t>(std::strlen(data.get())), mode));
}

// Xii_FileSign and Xii_P7_FileSign: the whole file, zero bytes included, up
// to SVR_MAX_SIGNED_FILE.
int32_t SignFile(ParamList* fields, bool p7, const LogLines& lines) {
  const char* filePath = paramlist_find(fields, "filePath");
  const char* isDetached = paramlist_find(fields, "isDetached");
  wyd_acx_logInfo("%s", lines.start);
  if (p7 ? !AllGiven({filePath, isDetached}) : !AllGiven({filePath}))
    return Finish(lines, WYD_ERR_ARG);
  TextOwner path;
  PageFile file;
  int32_t result = OpenFileField(filePath, &path, &file);
  // These two codes reach the caller unchanged. Another negative result falls through to the size
  // check and is reported as WYD_ERR_FILE.
  if (result == WYD_ERR_DECODE || result == WYD_ERR_CODEPAGE) return Finish(lines, result);
  // A file the gate refused counts as unreadable.
  uint8_t* loaded = nullptr;
  // A negative open result skips the load, which leaves loaded null, and then stands in for the
  // size.
  int32_t size =
      result < 0 ? result : xcore_file_loadAtMost(file.path(), SVR_MAX_SIGNED_FILE, &loaded);
  // Takes the buffer over before the size is looked at, so the error return below needs no cleanup
  // of its own.
  BytesOwner content(loaded);
  // Zero is a failure too: an empty file is not signed, and is logged as "failed 0 (-1013)".
  if (size <= 0) {
    wyd_acx_logError("read file %s failed %d (%d)", path.get(), size, WYD_ERR_FILE);
    return Finish(lines, WYD_ERR_FILE);
  }
  int32_t mode = p7 ? P7FileSignMode(isDetached) : WYD_SIGN_RAW;
  return Finish(lines, SignBytes(lines, content.get(), nullptr, size, mode));
}

// The file-hash methods: the raw digest of the file (signHashAlg, or the
// digest algType names) signed as the message.
int32_t SignFileDigest(ParamList* fields, bool withAlgType, int32_t mode, const LogLines& lines) {
  const char* filePath = paramlist_find(fields, "filePath");
  const char* algType = paramlist_find(fields, "algType");
  wyd_acx_logInfo("%s", lines.start);
  if (!AllGiven({filePath})) return Finish(lines, WYD_ERR_ARG);
  TextOwner path;
  PageFile file;
  int32_t result = OpenFileField(filePath, &path, &file);
  char digest[WYD_HASH_OUT_SIZE] = {};
  if (result == 0) {
    // Without withAlgType the algType field is ignored even if the page sent one. With it, a name
    // that is missing or unknown, such as "SHA-1" with its dash, falls back to signHashAlg.
    int32_t id = withAlgType ? DigestIdOfName(algType) : GetDispatchState()->signHashAlg;
    // On success the result becomes the digest's length in bytes, 32 for SHA-256, and serves below
    // as the length of the message to sign.
    result = wyd_acx_hash_file(file.path(), digest, id, 0);
  }
  if (result < 0) {
    // Unlike SignFile, this keeps the code it got instead of turning it into WYD_ERR_FILE. Field
    // errors return without this log line.
    if (result != WYD_ERR_DECODE && result != WYD_ERR_CODEPAGE)
      wyd_acx_logError("hash file %s failed %d (%d)", path.get(), result, result);
    return Finish(lines, result);
  }
  // The digest is treated as an ordinary message, so a raw signature digests it once more. A
  // verifier must hash the file and then verify over those digest bytes.
  return Finish(lines,
                SignBytes(lines, reinterpret_cast<const uint8_t*>(digest), nullptr, result, mode));
}

// Xii_Sign_Hash and Xii_P7_Sign_Hash: oriData is the URL-safe Base64 of the
// standard Base64 text of a digest made with the digest of the index algType.
int32_t SignDigest(ParamList* fields, bool p7, const LogLines& lines) {
  const char* oriData = paramlist_find(fields, "oriData");
  const char* algType = paramlist_find(fields, "algType");
  const char* sn = paramlist_find(fields, "SN");
  const char* provName = paramlist_find(fields, "provName");
  wyd_acx_logInfo("%s", lines.start);
  if (!AllGiven({oriData, algType})) return Finish(lines, WYD_ERR_ARG);
  int32_t id = DigestIdOfIndex(algType);
  // The PKCS#7 form decodes before it checks the index.
  if (id < 0 && !p7) return Finish(lines, id);
  TextOwner hash = DecodeField(oriData);
  if (hash == nullptr) return Finish(lines, WYD_ERR_DECODE);
  if (id < 0) return Finish(lines, id);
  // SignHash gets the inner Base64 text and its length, not the digest bytes. Empty SN and
  // provName become null, meaning no restriction. The PKCS#7 form is detached because only a
  // digest is at hand, with no content to embed.
  int32_t result = SignHash(
      hash.get(), AllGiven({sn}) ? sn : nullptr, static_cast<int32_t>(std::strlen(hash.get())), id,
      AllGiven({provName}) ? provName : nullptr, p7 ? WYD_SIGN_P7_DETACHED : WYD_SIGN_RAW);
  return Finish(lines, CheckCall(result, lines.failure));
}

}  // namespace

int32_t Xii_Sign(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_Sign start-------------------\n",
                                   "Xii_Sign Sign failed %d (%d)",
                                   "------------Xii_Sign end err=%d-------------------\n"};
  return SignData(fields, false, kLines);
}

// The failure text has a single conversion, unlike its siblings, and the log test expects exactly
// that form.
int32_t Xii_P7_Sign(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_P7_Sign start-------------------\n",
                                   "Xii_P7_Sign Sign failed %d ",
                                   "------------Xii_P7_Sign end-------------------\n"};
  return SignData(fields, true, kLines);
}

int32_t Xii_FileSign(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_FileSign start-------------------\n",
                                   "Xii_FileSign Sign failed %d (%d)",
                                   "------------Xii_FileSign end-------------------\n"};
  return SignFile(fields, false, kLines);
}

int32_t Xii_P7_FileSign(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_P7_FileSign start-------------------\n",
                                   "Xii_P7_FileSign Sign failed %d (%d)",
                                   "------------Xii_P7_FileSign end-------------------\n"};
  return SignFile(fields, true, kLines);
}

int32_t Xii_FileHashSign(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_FileHashSign start-------------------\n",
                                   "Xii_FileHashSign Sign failed %d (%d)",
                                   "------------Xii_FileHashSign end-------------------\n"};
  return SignFileDigest(fields, false, WYD_SIGN_RAW, kLines);
}

int32_t Xii_FileHashSignEx(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_FileHashSignEx start-------------------\n",
                                   "Xii_FileHashSignEx Sign failed %d (%d)",
                                   "------------Xii_FileHashSignEx end-------------------\n"};
  return SignFileDigest(fields, true, WYD_SIGN_RAW, kLines);
}

// The PKCS#7 content is the file's digest, not the file, so the signature stays small whatever the
// file's size.
int32_t Xii_P7_FileHashSign(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_P7_FileHashSign start-------------------\n",
                                   "Xii_P7_FileHashSign Sign failed %d (%d)",
                                   "------------Xii_P7_FileHashSign end-------------------\n"};
  return SignFileDigest(fields, false, WYD_SIGN_P7_ATTACHED, kLines);
}

int32_t Xii_P7_FileHashSignEx(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_P7_FileHashSignEx start-------------------\n",
                                   "Xii_P7_FileHashSign Sign failed %d (%d)",
                                   "------------Xii_P7_FileHashSignEx end-------------------\n"};
  return SignFileDigest(fields, true, WYD_SIGN_P7_ATTACHED, kLines);
}

int32_t Xii_Sign_Hash(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_Sign_Hash start-------------------\n",
                                   "Xii_Sign_Hash SignHash failed %d (%d)",
                                   "------------Xii_Sign_Hash end-------------------\n"};
  return SignDigest(fields, false, kLines);
}

int32_t Xii_P7_Sign_Hash(ParamList* fields) {
  static constexpr LogLines kLines{"------------Xii_P7_Sign_Hash start-------------------\n",
                                   "Xii_Sign Sign failed %d (%d)",
                                   "------------Xii_P7_Sign_Hash end-------------------\n"};
  return SignDigest(fields, true, kLines);
}
