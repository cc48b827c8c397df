// Declarations of the PKCS#11 2.40 interface as far as this system and its
// test tokens use it: base types, structures, constants and the function types
// resolved from a module. Unix layout: CK_ULONG is unsigned long, no packing.
#pragma once

extern "C" {

using CK_BYTE = unsigned char;
using CK_CHAR = unsigned char;
using CK_UTF8CHAR = unsigned char;
using CK_BBOOL = CK_BYTE;
using CK_ULONG = unsigned long;
using CK_FLAGS = CK_ULONG;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_KEY_TYPE = CK_ULONG;
using CK_CERTIFICATE_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_NOTIFICATION = CK_ULONG;
using CK_NOTIFY = CK_RV (*)(CK_SESSION_HANDLE, CK_NOTIFICATION, void*);

// One byte wide, because CK_BBOOL is CK_BYTE: a template entry that points at CK_TRUE carries
// ulValueLen 1, not the size of a CK_ULONG.
inline constexpr CK_BBOOL CK_TRUE = 1;
inline constexpr CK_BBOOL CK_FALSE = 0;
// All bits set. C_GetAttributeValue stores this in ulValueLen for an attribute it can't give, so a
// length has to be compared with it before it sizes a buffer; narrowed to int32_t it reads as -1.
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~0UL;

// The minor number counts hundredths, so interface 2.40 is major 2, minor 40.
struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
};

// Serves both directions: a search template or new object passes values in, C_GetAttributeValue
// writes them out. In the second case a null pValue asks only for the length, which comes back in
// ulValueLen; a second call with a buffer of that size fetches the value. The struct owns nothing,
// so the memory behind pValue must outlive the call.
struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  void* pValue;
  CK_ULONG ulValueLen;
};

// The RSA PKCS#1 v1.5 mechanisms declared below take no parameter: pParameter is null and
// ulParameterLen 0.
struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  void* pParameter;
  CK_ULONG ulParameterLen;
};

// The text fields are padded with blanks and have no terminating zero, so they must be read by
// their fixed width and not as C strings.
struct CK_SLOT_INFO {
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
};

// Text here is blank-padded too: a label "first" fills 5 of the 32 bytes and 27 blanks follow,
// which a comparison has to allow for.
struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serialNumber[16];
  CK_FLAGS flags;
  // The session counts and memory sizes from here on may hold CK_UNAVAILABLE_INFORMATION when the
  // token doesn't disclose them.
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  // Sixteen digits without a terminator, meaningful only for a token that has its own clock.
  CK_CHAR utcTime[16];
};

// Results.
inline constexpr CK_RV CKR_OK = 0x000;
inline constexpr CK_RV CKR_GENERAL_ERROR = 0x005;
inline constexpr CK_RV CKR_FUNCTION_FAILED = 0x006;
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 0x007;
inline constexpr CK_RV CKR_DEVICE_ERROR = 0x030;
// Printed in hexadecimal, which is why a refused login is logged as A0.
inline constexpr CK_RV CKR_PIN_INCORRECT = 0x0A0;
// Login state belongs to the token and is shared by the application's sessions, so a second
// session can get this after an earlier login. It means the login is in place, not that it failed.
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
// Comes back when something else in the process has initialised the same module; the module is
// usable all the same.
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;

// Session flags, users, token flags.
inline constexpr CK_FLAGS CKF_RW_SESSION = 0x2;
// Required in the flags of each C_OpenSession call; a session request without it is refused.
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x4;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
inline constexpr CK_USER_TYPE CKU_SO = 0;
inline constexpr CK_USER_TYPE CKU_USER = 1;

// Object classes, key and certificate types.
inline constexpr CK_OBJECT_CLASS CKO_CERTIFICATE = 1;
inline constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 2;
inline constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 3;
inline constexpr CK_KEY_TYPE CKK_RSA = 0;
// Zero is a real value here, as it is for CKK_RSA, so a zero-filled variable looks like a valid
// answer unless the call's result is checked first.
inline constexpr CK_CERTIFICATE_TYPE CKC_X_509 = 0;

// Attributes.
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x000;
inline constexpr CK_ATTRIBUTE_TYPE CKA_TOKEN = 0x001;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE = 0x002;
inline constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x003;
inline constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x011;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x080;
inline constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x100;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SUBJECT = 0x101;
// The link between a certificate and its private key: both objects on the token carry the same
// bytes here.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SENSITIVE = 0x103;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SIGN = 0x108;
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS = 0x120;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PUBLIC_EXPONENT = 0x122;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE_EXPONENT = 0x123;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIME_1 = 0x124;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIME_2 = 0x125;
inline constexpr CK_ATTRIBUTE_TYPE CKA_EXPONENT_1 = 0x126;
inline constexpr CK_ATTRIBUTE_TYPE CKA_EXPONENT_2 = 0x127;
inline constexpr CK_ATTRIBUTE_TYPE CKA_COEFFICIENT = 0x128;

// Mechanisms.
inline constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS = 0x001;
// The mechanisms from here on hash the data on the token, wrap the hash in a DigestInfo and pad
// it. CKM_RSA_PKCS only pads the bytes it is given, so it suits input that is already hashed.
inline constexpr CK_MECHANISM_TYPE CKM_MD5_RSA_PKCS = 0x005;
inline constexpr CK_MECHANISM_TYPE CKM_SHA1_RSA_PKCS = 0x006;
inline constexpr CK_MECHANISM_TYPE CKM_SHA256_RSA_PKCS = 0x040;
inline constexpr CK_MECHANISM_TYPE CKM_SHA384_RSA_PKCS = 0x041;
inline constexpr CK_MECHANISM_TYPE CKM_SHA512_RSA_PKCS = 0x042;

// Function types, named after the exported functions.
using CK_C_Initialize = CK_RV (*)(void* pInitArgs);
using CK_C_Finalize = CK_RV (*)(void* pReserved);
using CK_C_GetSlotList = CK_RV (*)(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList,
                                   CK_ULONG* pulCount);
using CK_C_GetSlotInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo);
using CK_C_GetTokenInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo);
using CK_C_OpenSession = CK_RV (*)(CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication,
                                   CK_NOTIFY Notify, CK_SESSION_HANDLE* phSession);
using CK_C_CloseSession = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_Login = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin,
                             CK_ULONG ulPinLen);
using CK_C_Logout = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_FindObjectsInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                       CK_ULONG ulCount);
using CK_C_FindObjects = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                                   CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount);
using CK_C_FindObjectsFinal = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_GetAttributeValue = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                         CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount);
using CK_C_CreateObject = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                    CK_ULONG ulCount, CK_OBJECT_HANDLE* phObject);
using CK_C_SignInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                CK_OBJECT_HANDLE hKey);
using CK_C_Sign = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                            CK_BYTE* pSignature, CK_ULONG* pulSignatureLen);

}  // extern "C"
