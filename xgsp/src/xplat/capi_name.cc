// CertNameToStrW with CERT_X500_NAME_STR: "attr=value" items in the order of
// the encoded name, RDNs joined by ", ", the attributes of one multi-valued RDN
// by " + ", X.500 key names where CryptoAPI has one and "OID.n.n..." otherwise.
// A value is put in double quotes when it begins or ends with white space or
// holds one of , + = " \r \n < > # ; and a quote inside is doubled.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "xopl/owners.h"
#include "xplat/capi_internal.h"

namespace {

struct X500Key {
  const char* oid;
  const char* key;
};

// CryptoAPI's X.500 key names.
constexpr X500Key kKeys[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "T"},
    {"2.5.4.13", "Description"},
    {"2.5.4.17", "PostalCode"},
    {"2.5.4.18", "POBox"},
    {"2.5.4.20", "Phone"},
    {"2.5.4.24", "X21Address"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.46", "dnQualifier"},
    {"1.2.840.113549.1.9.1", "E"},
    {"1.2.840.113549.1.9.2", "UnstructuredName"},
    {"1.2.840.113549.1.9.8", "UnstructuredAddress"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
};

std::string KeyName(const ASN1_OBJECT* obj) {
  char oid[128] = {};
  OBJ_obj2txt(oid, sizeof oid, obj, 1);
  for (const X500Key& k : kKeys) {
    if (std::strcmp(k.oid, oid) == 0) return k.key;
  }
  return std::string("OID.") + oid;
}

std::string ValueText(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, value);
  OpensslBytesPtr owner(utf8);
  if (len >= 0) {
    return std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  }
  // Not a string type: its bytes in hexadecimal, as "#..." in this form.
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "#";
  const unsigned char* data = ASN1_STRING_get0_data(value);
  for (int i = 0; i < ASN1_STRING_length(value); ++i) {
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 15];
  }
  return text;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string Quoted(const std::string& value) {
  bool quote = !value.empty() && (IsSpace(value.front()) || IsSpace(value.back()));
  quote = quote || value.find_first_of(",+=\"\r\n<>#;") != std::string::npos;
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

DWORD CertNameToStrW(DWORD, const CERT_NAME_BLOB* name, DWORD strType, WCHAR* out, DWORD outChars) {
  std::string text;
  if (name != nullptr && name->pbData != nullptr && (strType & 0xFF) == CERT_X500_NAME_STR) {
    const unsigned char* p = name->pbData;
    X509_NAME* decoded = d2i_X509_NAME(nullptr, &p, name->cbData);
    int previousSet = -1;
    for (int i = 0; decoded != nullptr && i < X509_NAME_entry_count(decoded); ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(decoded, i);
      int set = X509_NAME_ENTRY_set(entry);
      if (i > 0) text += set == previousSet ? " + " : ", ";
      previousSet = set;
      text += KeyName(X509_NAME_ENTRY_get_object(entry)) + "=" +
              Quoted(ValueText(X509_NAME_ENTRY_get_data(entry)));
    }
    X509_NAME_free(decoded);
  }
  std::u16string wide = capi::Utf8ToU16(text);
  DWORD needed = static_cast<DWORD>(wide.size() + 1);
  if (out == nullptr || outChars == 0) return needed;
  DWORD n = std::min<DWORD>(needed - 1, outChars - 1);
  std::memcpy(out, wide.data(), n * sizeof(WCHAR));
  out[n] = 0;
  return n + 1;
}
