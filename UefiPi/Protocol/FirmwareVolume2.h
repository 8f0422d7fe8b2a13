// EFI_FIRMWARE_VOLUME2_PROTOCOL of UEFI PI (volume 3).
#ifndef ORV_PROTOCOL_FIRMWARE_VOLUME2_H_
#define ORV_PROTOCOL_FIRMWARE_VOLUME2_H_

#include "Uefi/UefiBaseType.h"
#include "Pi/PiFirmwareFile.h"

// Declares the interface for reading, writing and listing the files of a firmware volume without
// parsing its stored layout. Files are named by GUID: GetNextFile finds the names, and ReadFile
// and ReadSection fetch contents by them. The member list near the end is kept as a macro, from
// which the protocol structure is generated.
#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID \
  {0x220e73b6, 0x6bdb, 0x4413, {0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a}}

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT32 EFI_FV_WRITE_POLICY;

#define EFI_FV2_READ_DISABLED_CAP  0x0000000000000001ULL
#define EFI_FV2_READ_ENABLED_CAP   0x0000000000000002ULL
#define EFI_FV2_READ_STATUS        0x0000000000000004ULL
#define EFI_FV2_WRITE_DISABLED_CAP 0x0000000000000008ULL
#define EFI_FV2_WRITE_ENABLED_CAP  0x0000000000000010ULL
#define EFI_FV2_WRITE_STATUS       0x0000000000000020ULL
#define EFI_FV2_LOCK_CAP           0x0000000000000040ULL
#define EFI_FV2_LOCK_STATUS        0x0000000000000080ULL
// Without a counterpart among the EFI_FVB2 bits, although many of the others here share their
// positions with that set.
#define EFI_FV2_WRITE_POLICY_RELIABLE 0x0000000000000100ULL
#define EFI_FV2_READ_LOCK_CAP      0x0000000000001000ULL
#define EFI_FV2_READ_LOCK_STATUS   0x0000000000002000ULL
#define EFI_FV2_WRITE_LOCK_CAP     0x0000000000004000ULL
#define EFI_FV2_WRITE_LOCK_STATUS  0x0000000000008000ULL
#define EFI_FV2_ALIGNMENT          0x00000000001F0000ULL

// An exponent from 0 to 31, so 12 means 4096 bytes; it differs from the three-bit code kept in an
// FFS file header's attributes.
#define EFI_FV_FILE_ATTRIB_ALIGNMENT     0x0000001Fu
#define EFI_FV_FILE_ATTRIB_FIXED         0x00000100u
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED 0x00000200u

// Zero, so it cannot be tested as a bit; compare the whole policy value instead.
#define EFI_FV_UNRELIABLE_WRITE 0x00000000u
#define EFI_FV_RELIABLE_WRITE   0x00000001u

// One file of a WriteFile request. A BufferSize of zero asks for the named file to be deleted.
typedef struct {
  EFI_GUID               *NameGuid;
  EFI_FV_FILETYPE         Type;
  EFI_FV_FILE_ATTRIBUTES  FileAttributes;
  VOID                   *Buffer;
  UINT32                  BufferSize;
} EFI_FV_WRITE_FILE_DATA;

typedef EFI_STATUS (EFIAPI *EFI_FV_GET_ATTRIBUTES)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                   OUT EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_ATTRIBUTES)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                   IN OUT EFI_FV_ATTRIBUTES *FvAttributes);
// A null *Buffer makes the service allocate from pool, and the caller frees the result. With a
// caller's buffer, *BufferSize is its capacity on input; if that is too small, the data is cut
// short and a warning status is returned, which EFI_ERROR does not catch.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN CONST EFI_GUID *NameGuid,
                                              IN OUT VOID **Buffer, IN OUT UINTN *BufferSize,
                                              OUT EFI_FV_FILETYPE *FoundType,
                                              OUT EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                              OUT UINT32 *AuthenticationStatus);
// With *Buffer null the service allocates the output from pool and the caller
// frees it; the contents are the section without its common header.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_SECTION)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                 IN CONST EFI_GUID *NameGuid, IN EFI_SECTION_TYPE SectionType,
                                                 IN UINTN SectionInstance, IN OUT VOID **Buffer,
                                                 IN OUT UINTN *BufferSize, OUT UINT32 *AuthenticationStatus);
// FileData points to an array of NumberOfFiles entries; a deletion has to be requested on its own,
// not together with other files.
typedef EFI_STATUS (EFIAPI *EFI_FV_WRITE_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN UINT32 NumberOfFiles,
                                               IN EFI_FV_WRITE_POLICY WritePolicy,
                                               IN EFI_FV_WRITE_FILE_DATA *FileData);
// Key is a caller's buffer of KeySize bytes, zeroed before the first call and left untouched
// between calls. FileType is the filter on input and the type found on output, so set it again
// before each call, or a search for EFI_FV_FILETYPE_ALL narrows to the type last found.
// EFI_NOT_FOUND ends the listing.
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_NEXT_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN OUT VOID *Key,
                                                  IN OUT EFI_FV_FILETYPE *FileType, OUT EFI_GUID *NameGuid,
                                                  OUT EFI_FV_FILE_ATTRIBUTES *Attributes, OUT UINTN *Size);
// When the buffer is too small, *BufferSize receives the size needed, so a caller can ask once for
// the size and again for the data.
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_INFO)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                             IN CONST EFI_GUID *InformationType, IN OUT UINTN *BufferSize,
                                             OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_INFO)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                             IN CONST EFI_GUID *InformationType, IN UINTN BufferSize,
                                             IN CONST VOID *Buffer);

// The protocol's members in their published order: SERVICE(Type, Name) a
// service, FIELD(Type, Name) a data member.
#define ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(SERVICE, FIELD) \
  SERVICE(EFI_FV_GET_ATTRIBUTES, GetVolumeAttributes)    \
  SERVICE(EFI_FV_SET_ATTRIBUTES, SetVolumeAttributes)    \
  SERVICE(EFI_FV_READ_FILE, ReadFile)                    \
  SERVICE(EFI_FV_READ_SECTION, ReadSection)              \
  SERVICE(EFI_FV_WRITE_FILE, WriteFile)                  \
  SERVICE(EFI_FV_GET_NEXT_FILE, GetNextFile)             \
  FIELD(UINT32, KeySize)                                 \
  FIELD(EFI_HANDLE, ParentHandle)                        \
  SERVICE(EFI_FV_GET_INFO, GetInfo)                      \
  SERVICE(EFI_FV_SET_INFO, SetInfo)

// Services and data fields go through the same macro here, so both become members in list order.
// Editing the list changes this structure's layout, which has to match the one the firmware
// provides.
struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(ORV_EFI_MEMBER, ORV_EFI_MEMBER)
};

#endif
