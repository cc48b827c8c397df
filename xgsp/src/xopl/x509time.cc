// Certificate validity: ASN.1 times to broken-down times, local time, and the
// "valid now" question with a tolerance.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xopl/x509cert.h"

namespace {

// Bounds-checked reader over the characters of a time value.
class TimeCursor {
 public:
  // The text is borrowed, not copied, so the ASN.1 value must outlive the cursor.
  TimeCursor(const unsigned char* text, int length) : text_(text), length_(length) {}
  int Remaining() const { return length_ - pos_; }
  bool Peek(char* c) const {
    if (pos_ >= length_) return false;
    *c = static_cast<char>(text_[pos_]);
    return true;
  }
  // Reads `digits` decimal digits; false on a short or non-digit value.
  bool Number(int digits, int* out) {
    if (Remaining() < digits) return false;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
      unsigned char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    // The position moves only after all digits were accepted; a failed read leaves the cursor
    // where it was.
    pos_ += digits;
    *out = value;
    return true;
  }
  void Skip(int n) { pos_ += n; }

 private:
  const unsigned char* text_;
  int length_;
  int pos_ = 0;
};

}  // namespace

int32_t xopl_asn1time_toTm(const ASN1_TIME* time, struct tm* out) {
  if (time == nullptr || out == nullptr) return -1;
  int type = ASN1_STRING_type(time);
  int length = ASN1_STRING_length(time);
  // The shortest accepted form is YYMMDDhhmmZ, 11 characters.
  if (length <= 10) return -1;
  TimeCursor cur(ASN1_STRING_get0_data(time), length);
  std::tm tm{};
  int year = 0;
  if (type == V_ASN1_GENERALIZEDTIME) {
    // Four year digits raise the minimum to 13 characters, as in YYYYMMDDhhmmZ.
    if (length < 13 || !cur.Number(4, &year)) return -1;
    tm.tm_year = year - 1900;
  } else if (type == V_ASN1_UTCTIME) {
    if (!cur.Number(2, &year)) return -1;
    // Two-digit years below 50 belong to the 2000s: 49 becomes 149, that is 2049, and 50 stays 50,
    // that is 1950.
    tm.tm_year = year < 50 ? year + 100 : year;
  } else {
    return -1;
  }
  int month = 0;
  if (!cur.Number(2, &month) || !cur.Number(2, &tm.tm_mday) || !cur.Number(2, &tm.tm_hour) ||
      !cur.Number(2, &tm.tm_min)) {
    return -1;
  }
  tm.tm_mon = month - 1;
  char c = 0;
  if (!cur.Peek(&c)) return -1;
  // Seconds are optional. After "2512312359" a 'Z' or a sign goes straight to the zone check and
  // leaves the seconds at 0; otherwise two more digits are required.
  if (c != '+' && c != '-' && c != 'Z' && cur.Remaining() >= 2) {
    if (!cur.Number(2, &tm.tm_sec)) return -1;
  }
  // Looks again because the seconds may have used up the text; a time without a zone is refused.
  if (!cur.Peek(&c)) return -1;
  if (c == '+' || c == '-') {
    cur.Skip(1);
    int offset = 0;
    if (!cur.Number(4, &offset)) return -1;
    // Certificates carry 'Z'; an offset other than zero is not supported.
    if (offset != 0) return -1;
  } else if (c != 'Z') {
    return -1;
  }
  *out = tm;
  return 0;
}

int32_t xopl_x509cert_getValidity(struct tm* notBefore, X509* cert, struct tm* notAfter) {
  if (cert == nullptr || notBefore == nullptr || notAfter == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_x509cert_getValidity",
                 cert == nullptr ? "cert" : "out");
    return XCORE_ERR_ARG;
  }
  const ASN1_TIME* times[2] = {X509_get0_notBefore(cert), X509_get0_notAfter(cert)};
  struct tm* outs[2] = {notBefore, notAfter};
  if (times[0] == nullptr || times[1] == nullptr) return XCORE_ERR_ARG;
  // Each result is stored as soon as it is ready, so notBefore may already be filled when notAfter
  // fails. Callers must look at the return value first.
  for (int i = 0; i < 2; ++i) {
    std::tm utc{};
    if (xopl_asn1time_toTm(times[i], &utc) != 0) return XOPL_ERR_CERT_DATE;
    // The parsed fields are UTC, so timegm is needed; mktime would read them as local time and
    // shift the result by the zone offset.
    std::time_t t = timegm(&utc);
    std::tm local{};
    if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &local) == nullptr) return -1;
    // Only the calendar fields are handed out.
    std::tm result{};
    result.tm_sec = local.tm_sec;
    result.tm_min = local.tm_min;
    result.tm_hour = local.tm_hour;
    result.tm_mday = local.tm_mday;
    result.tm_mon = local.tm_mon;
    result.tm_year = local.tm_year;
    *outs[i] = result;
  }
  return 0;
}

// Answers 1 or 0 only; a null certificate or an unreadable date counts as not valid.
int32_t xopl_x509cert_checkTime(X509* cert, int64_t tolerance) {
  std::tm notBefore{};
  std::tm notAfter{};
  if (xopl_x509cert_getValidity(&notBefore, cert, &notAfter) != 0) return 0;
  // Let mktime decide daylight saving time for each date.
  notBefore.tm_isdst = -1;
  notAfter.tm_isdst = -1;
  // Undoes the conversion to local time made by getValidity, so the comparison is between absolute
  // seconds.
  int64_t from = mktime(&notBefore);
  int64_t to = mktime(&notAfter);
  int64_t now = std::time(nullptr);
  // The tolerance widens both ends, which are inclusive. With 300, a start at now + 200 passes and
  // one at now + 400 does not.
  return from <= now + tolerance && now - tolerance <= to ? 1 : 0;
}
