// Declarations of the smart-key token interface (GM/T 0016) and the algorithm
// ids it uses (GM/T 0006): base types, handles, blobs, result codes and the
// function types a caller resolves from a module.
#pragma once

#include <cstdint>

extern "C" {

using SKF_BYTE = uint8_t;
using SKF_ULONG = uint32_t;
using SKF_BOOL = int32_t;
using SKF_HANDLE = void*;
using SKF_DEVHANDLE = SKF_HANDLE;
using SKF_HAPPLICATION = SKF_HANDLE;
using SKF_HCONTAINER = SKF_HANDLE;

// Result codes.
inline constexpr SKF_ULONG SAR_OK = 0x00000000;
// The failure codes listed here start at 0x0A000001, which is 167772161 and still positive in an
// int32_t, while the XUTIL_SKF_ERR_ values are negative. The two sets therefore can't collide, but
// a test for "less than zero" doesn't catch a raw token code; compare with SAR_OK instead.
inline constexpr SKF_ULONG SAR_FAIL = 0x0A000001;
inline constexpr SKF_ULONG SAR_UNKNOWNERR = 0x0A000002;
inline constexpr SKF_ULONG SAR_NOTSUPPORTYETERR = 0x0A000003;
inline constexpr SKF_ULONG SAR_FILEERR = 0x0A000004;
inline constexpr SKF_ULONG SAR_INVALIDHANDLEERR = 0x0A000005;
inline constexpr SKF_ULONG SAR_INVALIDPARAMERR = 0x0A000006;
inline constexpr SKF_ULONG SAR_READFILEERR = 0x0A000007;
inline constexpr SKF_ULONG SAR_WRITEFILEERR = 0x0A000008;
inline constexpr SKF_ULONG SAR_NAMELENERR = 0x0A000009;
inline constexpr SKF_ULONG SAR_KEYUSAGEERR = 0x0A00000A;
inline constexpr SKF_ULONG SAR_MODULUSLENERR = 0x0A00000B;
inline constexpr SKF_ULONG SAR_NOTINITIALIZEERR = 0x0A00000C;
inline constexpr SKF_ULONG SAR_OBJERR = 0x0A00000D;
inline constexpr SKF_ULONG SAR_MEMORYERR = 0x0A00000E;
inline constexpr SKF_ULONG SAR_TIMEOUTERR = 0x0A00000F;
inline constexpr SKF_ULONG SAR_INDATALENERR = 0x0A000010;
inline constexpr SKF_ULONG SAR_INDATAERR = 0x0A000011;
inline constexpr SKF_ULONG SAR_GENRANDERR = 0x0A000012;
inline constexpr SKF_ULONG SAR_HASHOBJERR = 0x0A000013;
inline constexpr SKF_ULONG SAR_HASHERR = 0x0A000014;
// The values jump from 0x14 to 0x1B here and have further gaps below, so the low byte can't index
// a dense table.
inline constexpr SKF_ULONG SAR_KEYNOTFOUNTERR = 0x0A00001B;
inline constexpr SKF_ULONG SAR_CERTNOTFOUNTERR = 0x0A00001C;
inline constexpr SKF_ULONG SAR_BUFFER_TOO_SMALL = 0x0A000020;
inline constexpr SKF_ULONG SAR_DEVICE_REMOVED = 0x0A000023;
// xutil_skf_verifyPin reports a refused PIN and any other token failure as different errors, so
// the PIN codes must stay distinct from the general ones.
inline constexpr SKF_ULONG SAR_PIN_INCORRECT = 0x0A000024;
inline constexpr SKF_ULONG SAR_PIN_LOCKED = 0x0A000025;
inline constexpr SKF_ULONG SAR_PIN_INVALID = 0x0A000026;
inline constexpr SKF_ULONG SAR_PIN_LEN_RANGE = 0x0A000027;
inline constexpr SKF_ULONG SAR_USER_PIN_NOT_INITIALIZED = 0x0A000029;
inline constexpr SKF_ULONG SAR_USER_TYPE_INVALID = 0x0A00002A;
inline constexpr SKF_ULONG SAR_APPLICATION_NOT_EXISTS = 0x0A00002E;
// This value, 0x2D, comes after 0x2E, so the list isn't in strictly ascending order and a search
// that relies on sorting would go wrong.
inline constexpr SKF_ULONG SAR_USER_NOT_LOGGED_IN = 0x0A00002D;
inline constexpr SKF_ULONG SAR_FILE_ALREADY_EXIST = 0x0A00002F;
inline constexpr SKF_ULONG SAR_FILE_NOT_EXIST = 0x0A000031;

// Algorithm ids.
inline constexpr SKF_ULONG SGD_SM3 = 0x00000001;
// The three hash ids are single, separate bits (1, 2 and 4), so a set of them fits in one word:
// SM3 with SHA-256 gives 5.
inline constexpr SKF_ULONG SGD_SHA1 = 0x00000002;
inline constexpr SKF_ULONG SGD_SHA256 = 0x00000004;
inline constexpr SKF_ULONG SGD_RSA = 0x00010000;
// Two bits are set here, 0x00020000 and 0x00000100, so test for the whole value; a nonzero result
// from a bitwise AND may mean that just one of them matched.
inline constexpr SKF_ULONG SGD_SM2_1 = 0x00020100;

// PIN types and container types.
inline constexpr SKF_ULONG SKF_ADMIN_TYPE = 0;
// This goes in as ulPINType. The administrator type is 0, so a zeroed variable selects the
// administrator PIN rather than meaning "not set".
inline constexpr SKF_ULONG SKF_USER_TYPE = 1;
inline constexpr SKF_ULONG SKF_CONTAINER_EMPTY = 0;
// The RSA and ECC values equal the 1 and 2 documented for xutil_skf_cert::containerType, so the
// type a token reports needs no translation. Changing either one breaks that match.
inline constexpr SKF_ULONG SKF_CONTAINER_RSA = 1;
inline constexpr SKF_ULONG SKF_CONTAINER_ECC = 2;

// In bytes, so the limit is 2048 bits; a 3072-bit modulus would need 384 bytes and doesn't fit the
// blob.
inline constexpr int SKF_MAX_RSA_MODULUS_LEN = 256;
inline constexpr int SKF_MAX_RSA_EXPONENT_LEN = 4;
// This is the width of the field, not of the value: a 256-bit SM2 number fills 32 of the 64 bytes.
inline constexpr int SKF_ECC_MAX_COORDINATE_LEN = 64;  // 512 bits

#pragma pack(push, 1)

struct SKF_VERSION {
  SKF_BYTE major;
  SKF_BYTE minor;
};

// The module writes this struct through a pointer, so its layout is a binary contract. Packed, it
// takes 294 bytes: 198 up to FirmwareVersion, 32 for the eight SKF_ULONG fields and 64 reserved.
// Default alignment would insert two bytes before AlgSymCap and shift everything after it.
struct SKF_DEVINFO {
  SKF_VERSION Version;
  // The type doesn't promise a terminating zero in these character arrays, so limit reads to the
  // array size.
  char Manufacturer[64];
  char Issuer[64];
  char Label[32];
  char SerialNumber[32];
  SKF_VERSION HWVersion;
  SKF_VERSION FirmwareVersion;
  // At offset 198 this field isn't 4-byte aligned, nor are the seven after it. Read them by value
  // through the struct; an ordinary SKF_ULONG pointer to one may fault on some processors.
  SKF_ULONG AlgSymCap;
  SKF_ULONG AlgAsymCap;
  SKF_ULONG AlgHashCap;
  SKF_ULONG DevAuthAlgId;
  SKF_ULONG TotalSpace;
  SKF_ULONG FreeSpace;
  SKF_ULONG MaxECCBufferSize;
  SKF_ULONG MaxBufferSize;
  // Keep this even though it carries no named data: without it the struct is 64 bytes shorter than
  // what the module may fill.
  SKF_BYTE Reserved[64];
};

struct SKF_FILEATTRIBUTE {
  // Holds at most 31 characters plus a terminator.
  char FileName[32];
  SKF_ULONG FileSize;
  SKF_ULONG ReadRights;
  SKF_ULONG WriteRights;
};

// SKF_ExportPublicKey takes a plain byte pointer and a length, so the caller must choose the blob
// from the container type: 268 bytes for this one, 132 for the ECC one.
struct SKF_RSAPUBLICKEYBLOB {
  SKF_ULONG AlgID;
  // The array below has a fixed size, so the key's real length comes from here: 1024 bits means
  // 128 significant bytes of the 256.
  SKF_ULONG BitLen;
  SKF_BYTE Modulus[SKF_MAX_RSA_MODULUS_LEN];
  SKF_BYTE PublicExponent[SKF_MAX_RSA_EXPONENT_LEN];
};

// Coordinates and signature halves are right-aligned in their 64-byte fields.
struct SKF_ECCPUBLICKEYBLOB {
  // Also locates the coordinates: for 256 bits the value takes 32 bytes and starts at index 64 -
  // 32 = 32.
  SKF_ULONG BitLen;
  SKF_BYTE XCoordinate[SKF_ECC_MAX_COORDINATE_LEN];
  SKF_BYTE YCoordinate[SKF_ECC_MAX_COORDINATE_LEN];
};

// SKF_ECCSignData gets no length for this, so the buffer must be the full 128 bytes.
// xutil_skf_sm2SignatureDer expects 32-byte halves, so pass r + 32 and s + 32. Passing r itself
// would encode the zero padding: PutInteger would stop at the last byte and emit 02 01 00, a
// well-formed INTEGER of value 0, with no error to show for it.
struct SKF_ECCSIGNATUREBLOB {
  SKF_BYTE r[SKF_ECC_MAX_COORDINATE_LEN];
  SKF_BYTE s[SKF_ECC_MAX_COORDINATE_LEN];
};

#pragma pack(pop)

// Function types, named after the exported functions.
using SKF_EnumDev_fn = SKF_ULONG (*)(SKF_BOOL bPresent, char* szNameList, SKF_ULONG* pulSize);
using SKF_ConnectDev_fn = SKF_ULONG (*)(const char* szName, SKF_DEVHANDLE* phDev);
using SKF_DisConnectDev_fn = SKF_ULONG (*)(SKF_DEVHANDLE hDev);
using SKF_GetDevInfo_fn = SKF_ULONG (*)(SKF_DEVHANDLE hDev, SKF_DEVINFO* pDevInfo);
using SKF_ChangePIN_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, SKF_ULONG ulPINType,
                                       const char* szOldPin, const char* szNewPin,
                                       SKF_ULONG* pulRetryCount);
using SKF_VerifyPIN_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, SKF_ULONG ulPINType,
                                       const char* szPIN, SKF_ULONG* pulRetryCount);
using SKF_UnblockPIN_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, const char* szAdminPIN,
                                        const char* szNewUserPIN, SKF_ULONG* pulRetryCount);
using SKF_EnumApplication_fn = SKF_ULONG (*)(SKF_DEVHANDLE hDev, char* szAppName,
                                             SKF_ULONG* pulSize);
using SKF_OpenApplication_fn = SKF_ULONG (*)(SKF_DEVHANDLE hDev, const char* szAppName,
                                             SKF_HAPPLICATION* phApplication);
using SKF_CloseApplication_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication);
using SKF_CreateFile_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, const char* szFileName,
                                        SKF_ULONG ulFileSize, SKF_ULONG ulReadRights,
                                        SKF_ULONG ulWriteRights);
using SKF_DeleteFile_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, const char* szFileName);
using SKF_EnumFiles_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, char* szFileList,
                                       SKF_ULONG* pulSize);
using SKF_GetFileInfo_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, const char* szFileName,
                                         SKF_FILEATTRIBUTE* pFileInfo);
using SKF_ReadFile_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, const char* szFileName,
                                      SKF_ULONG ulOffset, SKF_ULONG ulSize, SKF_BYTE* pbOutData,
                                      SKF_ULONG* pulOutLen);
using SKF_WriteFile_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, const char* szFileName,
                                       SKF_ULONG ulOffset, const SKF_BYTE* pbData,
                                       SKF_ULONG ulSize);
using SKF_EnumContainer_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication, char* szContainerName,
                                           SKF_ULONG* pulSize);
using SKF_OpenContainer_fn = SKF_ULONG (*)(SKF_HAPPLICATION hApplication,
                                           const char* szContainerName,
                                           SKF_HCONTAINER* phContainer);
using SKF_CloseContainer_fn = SKF_ULONG (*)(SKF_HCONTAINER hContainer);
using SKF_GetContainerType_fn = SKF_ULONG (*)(SKF_HCONTAINER hContainer,
                                              SKF_ULONG* pulContainerType);
using SKF_ExportCertificate_fn = SKF_ULONG (*)(SKF_HCONTAINER hContainer, SKF_BOOL bSignFlag,
                                               SKF_BYTE* pbCert, SKF_ULONG* pulCertLen);
using SKF_ExportPublicKey_fn = SKF_ULONG (*)(SKF_HCONTAINER hContainer, SKF_BOOL bSignFlag,
                                             SKF_BYTE* pbBlob, SKF_ULONG* pulBlobLen);
using SKF_RSASignData_fn = SKF_ULONG (*)(SKF_HCONTAINER hContainer, const SKF_BYTE* pbData,
                                         SKF_ULONG ulDataLen, SKF_BYTE* pbSignature,
                                         SKF_ULONG* pulSignLen);
using SKF_ECCSignData_fn = SKF_ULONG (*)(SKF_HCONTAINER hContainer, const SKF_BYTE* pbData,
                                         SKF_ULONG ulDataLen, SKF_ECCSIGNATUREBLOB* pSignature);
using SKF_DigestInit_fn = SKF_ULONG (*)(SKF_DEVHANDLE hDev, SKF_ULONG ulAlgID,
                                        const SKF_ECCPUBLICKEYBLOB* pPubKey, const SKF_BYTE* pucID,
                                        SKF_ULONG ulIDLen, SKF_HANDLE* phHash);
using SKF_Digest_fn = SKF_ULONG (*)(SKF_HANDLE hHash, const SKF_BYTE* pbData, SKF_ULONG ulDataLen,
                                    SKF_BYTE* pbHashData, SKF_ULONG* pulHashLen);

}  // extern "C"
