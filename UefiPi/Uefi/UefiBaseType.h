// Base types, calling convention and status values of UEFI.
#ifndef ORV_UEFI_BASE_TYPE_H_
#define ORV_UEFI_BASE_TYPE_H_

typedef unsigned char      UINT8;
typedef signed char        INT8;
typedef unsigned short     UINT16;
typedef short              INT16;
typedef unsigned int       UINT32;
typedef int                INT32;
typedef unsigned long long UINT64;
typedef long long          INT64;
typedef UINT64             UINTN;   // x64 only
typedef INT64              INTN;
typedef unsigned char      BOOLEAN;
typedef char               CHAR8;
#ifdef __cplusplus
typedef char16_t           CHAR16;
#else
typedef unsigned short     CHAR16;
#endif
typedef void               VOID;

// Compile-time checks in C and C++ alike (the published header is read by
// C consumers too).
#ifdef __cplusplus
#define STATIC_ASSERT static_assert
#else
#define STATIC_ASSERT _Static_assert
#endif
// A table or protocol declared from its member list (an X-macro list such as
// ORV_EFI_BOOT_SERVICES_MEMBERS): each entry becomes a member of that type.
#define ORV_EFI_MEMBER(Type, Name) Type Name;
#define ORV_EFI_RESERVED_MEMBER(Name) VOID *Name;
#define OFFSET_OF(TYPE, Field) ((UINTN)__builtin_offsetof(TYPE, Field))

STATIC_ASSERT(sizeof(void *) == 8, "x64 only");

#define TRUE  ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((VOID *)0)
#endif
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// The UEFI calling convention is the Microsoft x64 one. The image target
// (x86_64-unknown-windows) uses it natively; a Linux host build must ask for
// it, so that host-side firmware tables and the loaded image meet one ABI.
#if defined(_WIN64)
#define EFIAPI
#else
#define EFIAPI __attribute__((ms_abi))
#endif

// Variadic functions use the UEFI convention on every build: each one is
// EFIAPI and walks its arguments with the Microsoft x64 list, as MdePkg's X64
// macros do. VA_START and VA_COPY are valid only inside EFIAPI functions
// (clang refuses VA_START elsewhere; GCC silently reads a System V list, which
// the host tests, built the same way, show as garbage); VA_ARG and VA_END work
// anywhere. Arguments narrower than a slot are read as a whole slot.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) \
  ((sizeof(TYPE) < sizeof(UINTN)) ? (TYPE)(__builtin_va_arg(Marker, UINTN)) : (TYPE)(__builtin_va_arg(Marker, TYPE)))
#define VA_END(Marker)              __builtin_ms_va_end(Marker)
#define VA_COPY(Dest, Start)        __builtin_ms_va_copy(Dest, Start)

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8  Data4[8];
} EFI_GUID;
STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

typedef UINTN  EFI_STATUS;
typedef VOID  *EFI_HANDLE;
typedef VOID  *EFI_EVENT;
typedef UINTN  EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

#define MAX_BIT               0x8000000000000000ULL
#define ENCODE_ERROR(Code)    ((EFI_STATUS)(MAX_BIT | (Code)))
#define ENCODE_WARNING(Code)  ((EFI_STATUS)(Code))
#define EFI_ERROR(Status)     (((INTN)(EFI_STATUS)(Status)) < 0)

#define EFI_SUCCESS               ((EFI_STATUS)0)
#define EFI_LOAD_ERROR            ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER     ENCODE_ERROR(2)
#define EFI_UNSUPPORTED           ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE       ENCODE_ERROR(4)
#define EFI_BUFFER_TOO_SMALL      ENCODE_ERROR(5)
#define EFI_NOT_READY             ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR          ENCODE_ERROR(7)
#define EFI_WRITE_PROTECTED       ENCODE_ERROR(8)
#define EFI_OUT_OF_RESOURCES      ENCODE_ERROR(9)
#define EFI_VOLUME_CORRUPTED      ENCODE_ERROR(10)
#define EFI_VOLUME_FULL           ENCODE_ERROR(11)
#define EFI_NO_MEDIA              ENCODE_ERROR(12)
#define EFI_MEDIA_CHANGED         ENCODE_ERROR(13)
#define EFI_NOT_FOUND             ENCODE_ERROR(14)
#define EFI_ACCESS_DENIED         ENCODE_ERROR(15)
#define EFI_NO_RESPONSE           ENCODE_ERROR(16)
#define EFI_NO_MAPPING            ENCODE_ERROR(17)
#define EFI_TIMEOUT               ENCODE_ERROR(18)
#define EFI_NOT_STARTED           ENCODE_ERROR(19)
#define EFI_ALREADY_STARTED       ENCODE_ERROR(20)
#define EFI_ABORTED               ENCODE_ERROR(21)
#define EFI_ICMP_ERROR            ENCODE_ERROR(22)
#define EFI_TFTP_ERROR            ENCODE_ERROR(23)
#define EFI_PROTOCOL_ERROR        ENCODE_ERROR(24)
#define EFI_INCOMPATIBLE_VERSION  ENCODE_ERROR(25)
#define EFI_SECURITY_VIOLATION    ENCODE_ERROR(26)
#define EFI_CRC_ERROR             ENCODE_ERROR(27)
#define EFI_END_OF_MEDIA          ENCODE_ERROR(28)
#define EFI_END_OF_FILE           ENCODE_ERROR(31)
#define EFI_INVALID_LANGUAGE      ENCODE_ERROR(32)
#define EFI_COMPROMISED_DATA      ENCODE_ERROR(33)

#define EFI_WARN_UNKNOWN_GLYPH     ENCODE_WARNING(1)
#define EFI_WARN_DELETE_FAILURE    ENCODE_WARNING(2)
#define EFI_WARN_WRITE_FAILURE     ENCODE_WARNING(3)
#define EFI_WARN_BUFFER_TOO_SMALL  ENCODE_WARNING(4)
#define EFI_WARN_STALE_DATA        ENCODE_WARNING(5)

// PI-defined codes: bit 61 marks the PI range.
#define PI_ENCODE_ERROR(Code)    ENCODE_ERROR(0x2000000000000000ULL | (Code))
#define PI_ENCODE_WARNING(Code)  ENCODE_WARNING(0x2000000000000000ULL | (Code))
#define EFI_INTERRUPT_PENDING              PI_ENCODE_ERROR(0)
#define EFI_REQUEST_UNLOAD_IMAGE           PI_ENCODE_ERROR(1)
#define EFI_NOT_AVAILABLE_YET              PI_ENCODE_ERROR(2)
#define EFI_WARN_INTERRUPT_SOURCE_PENDING  PI_ENCODE_WARNING(0)
#define EFI_WARN_INTERRUPT_SOURCE_QUIESCED PI_ENCODE_WARNING(1)

typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

typedef struct {
  UINT16 Year;
  UINT8  Month;
  UINT8  Day;
  UINT8  Hour;
  UINT8  Minute;
  UINT8  Second;
  UINT8  Pad1;
  UINT32 Nanosecond;
  INT16  TimeZone;
  UINT8  Daylight;
  UINT8  Pad2;
} EFI_TIME;

typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

#endif
