// DXE services table of UEFI PI (volume 2): global coherency
// domain services, dispatcher services and firmware-volume processing. Every
// member is present in its published order; the table is found in the system
// table's configuration table under DXE_SERVICES_TABLE_GUID.
#ifndef ORV_PI_DXE_SERVICES_H_
#define ORV_PI_DXE_SERVICES_H_

#include "Uefi/UefiSpec.h"

// Declares the binary interface through which a driver reaches the DXE services: the GUID to find
// the table by, the enums and descriptors its calls exchange, one function-pointer type per
// service, and the table itself. The member list is a macro that EFI_DXE_SERVICES expands into its
// fields after the common header. Position alone identifies a service to a caller built elsewhere,
// so the order of that list and the numbering of the enums are part of the interface; the
// assertions at the end pin the table's size and two offsets.
#define DXE_SERVICES_TABLE_GUID \
  {0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}}
// Stored little-endian, so the low byte 0x44 ('D') comes first in memory and the text reads
// forwards there.
#define DXE_SERVICES_SIGNATURE 0x565245535f455844ULL  // "DXE_SERV"

// Values count up from 0 and cross the interface as numbers, so a new type can only go just before
// the Maximum entry, which is a bound (7 here) and not a type.
typedef enum {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  EfiGcdMemoryTypeMaximum
} EFI_GCD_MEMORY_TYPE;

// Numbered apart from the memory types: value 2 is I/O here but system memory there, so the two
// enums must not be mixed.
typedef enum {
  EfiGcdIoTypeNonExistent,
  EfiGcdIoTypeReserved,
  EfiGcdIoTypeIo,
  EfiGcdIoTypeMaximum
} EFI_GCD_IO_TYPE;

// Selects how an allocation reads its BaseAddress argument: ignored on input for the two "any"
// searches, an upper limit for the two "max address" ones, the exact address wanted for
// EfiGcdAllocateAddress.
typedef enum {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
} EFI_GCD_ALLOCATE_TYPE;

// One range of the memory map. With 8-byte pointers the 4-byte type at offset 32 is followed by 4
// bytes of padding, so ImageHandle is at 40 and the structure takes 56 bytes; a caller walking a
// returned map steps by that size.
typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64               Length;
  // Capabilities are the attributes the range could take, Attributes those in force now; the
  // second is to stay a subset of the first.
  UINT64               Capabilities;
  UINT64               Attributes;
  EFI_GCD_MEMORY_TYPE  GcdMemoryType;
  EFI_HANDLE           ImageHandle;
  EFI_HANDLE           DeviceHandle;
} EFI_GCD_MEMORY_SPACE_DESCRIPTOR;

// Like the memory descriptor but without capabilities and attributes, so GcdIoType is at 16,
// ImageHandle at 24 and the size is 40 bytes.
typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64               Length;
  EFI_GCD_IO_TYPE      GcdIoType;
  EFI_HANDLE           ImageHandle;
  EFI_HANDLE           DeviceHandle;
} EFI_GCD_IO_SPACE_DESCRIPTOR;

// Takes capabilities only; the attributes in force are set by a separate call,
// EFI_SET_MEMORY_SPACE_ATTRIBUTES.
typedef EFI_STATUS (EFIAPI *EFI_ADD_MEMORY_SPACE)(IN EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                  IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length,
                                                  IN UINT64 Capabilities);
// Alignment is a power of two given as its exponent: 12 asks for a 4 KiB boundary. BaseAddress is
// read or ignored according to GcdAllocateType and receives the address allocated.
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_MEMORY_SPACE)(IN EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                       IN EFI_GCD_MEMORY_TYPE GcdMemoryType, IN UINTN Alignment,
                                                       IN UINT64 Length, IN OUT EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                       IN EFI_HANDLE ImageHandle,
                                                       IN EFI_HANDLE DeviceHandle OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_FREE_MEMORY_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
// Free gives back an allocation and leaves the range in the map; remove takes the range out of the
// map. Both types have the same signature, so the compiler does not notice one used for the other.
typedef EFI_STATUS (EFIAPI *EFI_REMOVE_MEMORY_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
// The caller provides the descriptor and the service fills it in, unlike the map call below.
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                             OUT EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS (EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length,
                                                             IN UINT64 Attributes);
// The service allocates the array from pool and the caller frees it with FreePool.
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_SPACE_MAP)(OUT UINTN *NumberOfDescriptors,
                                                      OUT EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS (EFIAPI *EFI_ADD_IO_SPACE)(IN EFI_GCD_IO_TYPE GcdIoType, IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                              IN UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_IO_SPACE)(IN EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                   IN EFI_GCD_IO_TYPE GcdIoType, IN UINTN Alignment,
                                                   IN UINT64 Length, IN OUT EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                   IN EFI_HANDLE ImageHandle, IN EFI_HANDLE DeviceHandle OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_FREE_IO_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_REMOVE_IO_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                         OUT EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
// Same ownership as the memory map: the caller frees the returned array.
typedef EFI_STATUS (EFIAPI *EFI_GET_IO_SPACE_MAP)(OUT UINTN *NumberOfDescriptors,
                                                  OUT EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
// Returns EFI_NOT_FOUND when there was no driver to start, which a caller that merely wants the
// queue emptied need not treat as a failure.
typedef EFI_STATUS (EFIAPI *EFI_DISPATCH)(VOID);
// Only makes a file that waits for an explicit request eligible; it runs at a later Dispatch.
typedef EFI_STATUS (EFIAPI *EFI_SCHEDULE)(IN EFI_HANDLE FirmwareVolumeHandle, IN CONST EFI_GUID *FileName);
typedef EFI_STATUS (EFIAPI *EFI_TRUST)(IN EFI_HANDLE FirmwareVolumeHandle, IN CONST EFI_GUID *FileName);
// The volume must stay in memory for as long as the firmware may read it.
typedef EFI_STATUS (EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(IN CONST VOID *FirmwareVolumeHeader, IN UINTN Size,
                                                         OUT EFI_HANDLE *FirmwareVolumeHandle);
typedef EFI_STATUS (EFIAPI *EFI_SET_MEMORY_SPACE_CAPABILITIES)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                               IN UINT64 Length, IN UINT64 Capabilities);

// The members after the header, in published order: global coherency domain
// services, dispatcher services, processing of a volume that is not in the
// boot-time flash, and the extension of the coherency domain services.
#define ORV_EFI_DXE_SERVICES_MEMBERS(SERVICE)                           \
  SERVICE(EFI_ADD_MEMORY_SPACE, AddMemorySpace)                         \
  SERVICE(EFI_ALLOCATE_MEMORY_SPACE, AllocateMemorySpace)               \
  SERVICE(EFI_FREE_MEMORY_SPACE, FreeMemorySpace)                       \
  SERVICE(EFI_REMOVE_MEMORY_SPACE, RemoveMemorySpace)                   \
  SERVICE(EFI_GET_MEMORY_SPACE_DESCRIPTOR, GetMemorySpaceDescriptor)    \
  SERVICE(EFI_SET_MEMORY_SPACE_ATTRIBUTES, SetMemorySpaceAttributes)    \
  SERVICE(EFI_GET_MEMORY_SPACE_MAP, GetMemorySpaceMap)                  \
  SERVICE(EFI_ADD_IO_SPACE, AddIoSpace)                                 \
  SERVICE(EFI_ALLOCATE_IO_SPACE, AllocateIoSpace)                       \
  SERVICE(EFI_FREE_IO_SPACE, FreeIoSpace)                               \
  SERVICE(EFI_REMOVE_IO_SPACE, RemoveIoSpace)                           \
  SERVICE(EFI_GET_IO_SPACE_DESCRIPTOR, GetIoSpaceDescriptor)            \
  SERVICE(EFI_GET_IO_SPACE_MAP, GetIoSpaceMap)                          \
  SERVICE(EFI_DISPATCH, Dispatch)                                       \
  SERVICE(EFI_SCHEDULE, Schedule)                                       \
  SERVICE(EFI_TRUST, Trust)                                             \
  SERVICE(EFI_PROCESS_FIRMWARE_VOLUME, ProcessFirmwareVolume)           \
  SERVICE(EFI_SET_MEMORY_SPACE_CAPABILITIES, SetMemorySpaceCapabilities)

// Each list entry becomes one 8-byte pointer, in list order.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  ORV_EFI_DXE_SERVICES_MEMBERS(ORV_EFI_MEMBER)
} EFI_DXE_SERVICES;
// 24 + 18 * 8 = 168 bytes. This catches a member added or dropped, but not two that changed
// places.
static_assert(sizeof(EFI_DXE_SERVICES) == 24 + 18 * 8, "DXE services: header and 18 members");
// Thirteen members precede it, so it sits at 128; a member moved across this point breaks the
// build.
static_assert(__builtin_offsetof(EFI_DXE_SERVICES, Dispatch) == 24 + 13 * 8, "Dispatch is the 14th member");
// Sixteen members precede it: 24 + 128 = 152.
static_assert(__builtin_offsetof(EFI_DXE_SERVICES, ProcessFirmwareVolume) == 24 + 16 * 8,
              "ProcessFirmwareVolume is the 17th member");

#endif
