// System table, boot services and runtime services of UEFI.
// Every member is present in its published order, so a table built by real
// firmware is read correctly through these types.
#ifndef ORV_UEFI_SPEC_H_
#define ORV_UEFI_SPEC_H_

#include "Uefi/UefiBaseType.h"

// Both service tables and the system table begin with this header. One UINT64 and four UINT32
// fields pack into 24 bytes without padding, so the first member after it sits at offset 24, a
// figure the size checks further down count on. Signature tells which kind of table follows, and
// Revision tells which level of the specification it meets.
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  // Counts the whole table in bytes, header included, not just this structure; it is the length
  // over which the checksum is taken.
  UINT32 HeaderSize;
  // Computed with this field itself set to zero. A change to any member of a table makes the
  // stored value stale until it is computed again, for which the boot service CalculateCrc32 can
  // be used.
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

// The x64 byte order puts the lowest byte first, so the constant reads backwards: its low bytes
// 0x49, 0x42, 0x49, 0x20 lie in memory as "IBI ", followed by "SYST".
#define EFI_SYSTEM_TABLE_SIGNATURE   0x5453595320494249ULL  // "IBI SYST"
#define EFI_BOOT_SERVICES_SIGNATURE  0x56524553544f4f42ULL  // "BOOTSERV"
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL  // "RUNTSERV"
// The major number is in the upper 16 bits and the minor in the lower 16, with the minor counted
// in hundredths: 2.70 becomes 0x00020046. Revisions can therefore be compared as plain integers.
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2u << 16) | 70u)

// ---- Memory ---------------------------------------------------------------
typedef enum {
  // The address passed in through Memory is ignored for this type; for the next two it is an input
  // and must be set before the call.
  AllocateAnyPages,
  // The incoming address is an upper limit that the allocated range must not pass.
  AllocateMaxAddress,
  // The incoming address is the exact start wanted; the call fails when those pages are not free.
  AllocateAddress,
  // Bound of the enumeration for range checks, not a request type.
  MaxAllocateType
} EFI_ALLOCATE_TYPE;

// One entry of the memory map. Firmware may return entries larger than this structure, so a walk
// through the map advances by the DescriptorSize that GetMemoryMap reports, never by sizeof or by
// array indexing.
typedef struct {
  // Holds an EFI_MEMORY_TYPE value, but as a plain integer, since the map may carry values outside
  // that enumeration. Four bytes of padding follow, which puts PhysicalStart at offset 8.
  UINT32               Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS  VirtualStart;
  // Counted in pages of 4 KiB whatever page size the processor maps with: 3 pages starting at
  // 0x100000 cover 0x3000 bytes and end just before 0x103000.
  UINT64               NumberOfPages;
  UINT64               Attribute;
} EFI_MEMORY_DESCRIPTOR;

// Memory attributes: the cacheability bits, then the protection bits a
// memory-space descriptor or a memory map entry carries.
#define EFI_MEMORY_UC       0x0000000000000001ULL
#define EFI_MEMORY_WC       0x0000000000000002ULL
#define EFI_MEMORY_WT       0x0000000000000004ULL
#define EFI_MEMORY_WB       0x0000000000000008ULL
#define EFI_MEMORY_UCE      0x0000000000000010ULL
// Lies above the run of cacheability bits and is distinct from EFI_MEMORY_RO; to make memory
// read-only through page protection, RO is the bit to use.
#define EFI_MEMORY_WP       0x0000000000001000ULL
// These bits name what is forbidden, not what is allowed: RP stops reads, XP stops execution and
// RO stops writes. Data that must not run carries XP, and code that must not change carries RO, so
// 0x24000 sets both restrictions.
#define EFI_MEMORY_RP       0x0000000000002000ULL
#define EFI_MEMORY_XP       0x0000000000004000ULL
#define EFI_MEMORY_RO       0x0000000000020000ULL
// Bit 63, which is why the constant needs its unsigned 64-bit suffix. It marks a region that the
// operating system must keep mapped for runtime services after boot services end.
#define EFI_MEMORY_RUNTIME  0x8000000000000000ULL

// ---- Events and timers ----------------------------------------------------
#define TPL_APPLICATION 4
// Levels are ordered by number, and a higher one holds off notifications queued at lower ones.
// Many boot services may be called only at or below a certain level, so code running in a
// notification has fewer services at hand than an application.
#define TPL_CALLBACK    8
#define TPL_NOTIFY      16
// Interrupts are held off at this level, so timer events do not advance; code should stay here
// only briefly.
#define TPL_HIGH_LEVEL  31

// Flags that combine in the Type argument of CreateEvent: a timer that runs a function when it
// fires is EVT_TIMER | EVT_NOTIFY_SIGNAL, or 0x80000200.
#define EVT_TIMER                         0x80000000u
#define EVT_RUNTIME                       0x40000000u
// The notification runs while something checks or waits on the event, whereas EVT_NOTIFY_SIGNAL
// queues it when the event is signaled. The two exclude each other.
#define EVT_NOTIFY_WAIT                   0x00000100u
#define EVT_NOTIFY_SIGNAL                 0x00000200u
// A complete type value rather than a flag to combine: it already contains the EVT_NOTIFY_SIGNAL
// bit, with 1 in the low bits to select the occasion.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES     0x00000201u
// Contains EVT_RUNTIME and EVT_NOTIFY_SIGNAL. Its notification runs after boot services have
// ended, so it must not call them; ConvertPointer is meant for use at this point.
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

// Context is the NotifyContext given when the event was created, so what it points to must stay
// valid until the event is closed.
typedef VOID (EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);

// TimerCancel stops a pending timer, TimerPeriodic fires repeatedly and TimerRelative fires once.
typedef enum { TimerCancel, TimerPeriodic, TimerRelative } EFI_TIMER_DELAY;

// ---- Protocol handler services -------------------------------------------
typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

// Selects which LocateHandle arguments count: AllHandles uses neither Protocol nor SearchKey,
// ByRegisterNotify uses the registration value as SearchKey, and ByProtocol uses Protocol.
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;

// One record of who holds a protocol open, as returned by OpenProtocolInformation.
typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32     Attributes;
  // Openings with the same agent, controller and attributes share one record, and this field
  // counts them.
  UINT32     OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

// The first three modes do not block other users of the protocol, whereas BY_DRIVER and EXCLUSIVE
// claim it and can be refused with EFI_ACCESS_DENIED.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL  0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL        0x00000002u
// Only asks whether the handle supports the protocol; no interface pointer is handed back, which
// is why that argument of OpenProtocol is optional.
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL       0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER           0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE           0x00000020u

// Declared ahead of its members so that code above the definition can already name pointers to it.
typedef struct _EFI_SYSTEM_TABLE EFI_SYSTEM_TABLE;

// Returns the previous level, which the caller must keep and hand to RestoreTPL. Pairs nest, so
// they are undone in reverse order.
typedef EFI_TPL    (EFIAPI *EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
typedef VOID       (EFIAPI *EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
// Memory is a pointer to an integer address, not to a VOID pointer, and Pages counts 4 KiB units:
// a buffer of 5000 bytes needs 2. FreePages takes the same address and count.
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_PAGES)(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
                                                IN UINTN Pages, IN OUT EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS (EFIAPI *EFI_FREE_PAGES)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
// With too small a buffer the call returns EFI_BUFFER_TOO_SMALL and the size needed. Allocating
// that buffer can itself add entries to the map, so callers ask for some extra room. MapKey
// identifies this state of the map and is what ExitBootServices expects.
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_MAP)(IN OUT UINTN *MemoryMapSize, OUT EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                                OUT UINTN *MapKey, OUT UINTN *DescriptorSize,
                                                OUT UINT32 *DescriptorVersion);
// Size is in bytes, and the result is released with FreePool, not FreePages.
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FREE_POOL)(IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_CREATE_EVENT)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                              IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                              IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *Event);
// TriggerTime counts units of 100 ns, unlike Stall, which takes microseconds: one second is
// 10000000 here and 1000000 there.
typedef EFI_STATUS (EFIAPI *EFI_SET_TIMER)(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime);
// Index receives the position in the Event array of the one that was signaled. The call is allowed
// only at TPL_APPLICATION.
typedef EFI_STATUS (EFIAPI *EFI_WAIT_FOR_EVENT)(IN UINTN NumberOfEvents, IN EFI_EVENT *Event, OUT UINTN *Index);
typedef EFI_STATUS (EFIAPI *EFI_SIGNAL_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_CHECK_EVENT)(IN EFI_EVENT Event);
// Handle points to a handle: if it holds null, a new handle is created and stored there; otherwise
// the interface is added to the existing one. The firmware keeps the Interface pointer, so the
// object must outlive the installation.
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol,
                                                            IN EFI_INTERFACE_TYPE InterfaceType, IN VOID *Interface);
typedef EFI_STATUS (EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                              IN VOID *OldInterface, IN VOID *NewInterface);
typedef EFI_STATUS (EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                              IN VOID *Interface);
// Interface receives a pointer to the installed object itself and not a copy, so the caller does
// not free it.
typedef EFI_STATUS (EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface);
// Event is signaled for later installations of Protocol, not for those already present, so callers
// also look for existing instances. Registration then serves as the search key for finding the new
// ones.
typedef EFI_STATUS (EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(IN EFI_GUID *Protocol, IN EFI_EVENT Event,
                                                          OUT VOID **Registration);
// BufferSize is in bytes, not handles: on x64, 24 means three handles. LocateHandleBuffer spares
// the caller this sizing step.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE)(IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol OPTIONAL,
                                               IN VOID *SearchKey OPTIONAL, IN OUT UINTN *BufferSize,
                                               OUT EFI_HANDLE *Buffer);
// DevicePath is updated to point at the part of the path that the matching handle did not cover.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_DEVICE_PATH)(IN EFI_GUID *Protocol, IN OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                    OUT EFI_HANDLE *Device);
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(IN EFI_GUID *Guid, IN VOID *Table);
// The image comes either from DevicePath or, when SourceBuffer is not null, from SourceSize bytes
// in memory. Loading does not run it; StartImage does that with the returned handle.
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_LOAD)(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle,
                                            IN EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                                            IN VOID *SourceBuffer OPTIONAL, IN UINTN SourceSize,
                                            OUT EFI_HANDLE *ImageHandle);
// Returns when the image's entry point returns or the image calls Exit, and the result is that
// image's status.
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_START)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize,
                                             OUT CHAR16 **ExitData OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_EXIT)(IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize,
                                      IN CHAR16 *ExitData OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_UNLOAD)(IN EFI_HANDLE ImageHandle);
// Succeeds only while MapKey still matches the current memory map. When it does not, the caller
// fetches the map again and retries with the new key; after success no boot service may be called.
typedef EFI_STATUS (EFIAPI *EFI_EXIT_BOOT_SERVICES)(IN EFI_HANDLE ImageHandle, IN UINTN MapKey);
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(OUT UINT64 *Count);
typedef EFI_STATUS (EFIAPI *EFI_STALL)(IN UINTN Microseconds);
typedef EFI_STATUS (EFIAPI *EFI_SET_WATCHDOG_TIMER)(IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize,
                                                    IN CHAR16 *WatchdogData OPTIONAL);
// DriverImageHandle is an array ended by a null handle, not a single handle as in
// DisconnectController.
typedef EFI_STATUS (EFIAPI *EFI_CONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle,
                                                    IN EFI_HANDLE *DriverImageHandle OPTIONAL,
                                                    IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL,
                                                    IN BOOLEAN Recursive);
typedef EFI_STATUS (EFIAPI *EFI_DISCONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle,
                                                       IN EFI_HANDLE DriverImageHandle OPTIONAL,
                                                       IN EFI_HANDLE ChildHandle OPTIONAL);
// AgentHandle and ControllerHandle are recorded with the opening, and CloseProtocol must be given
// the same pair to find it again.
typedef EFI_STATUS (EFIAPI *EFI_OPEN_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                               OUT VOID **Interface OPTIONAL, IN EFI_HANDLE AgentHandle,
                                               IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_CLOSE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN EFI_HANDLE AgentHandle,
                                                IN EFI_HANDLE ControllerHandle);
// EntryBuffer is allocated by the firmware, and the caller releases it with FreePool.
typedef EFI_STATUS (EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                           OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                           OUT UINTN *EntryCount);
// The array of GUID pointers is the caller's to free, but the GUIDs it points to are not.
typedef EFI_STATUS (EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(IN EFI_HANDLE Handle, OUT EFI_GUID ***ProtocolBuffer,
                                                      OUT UINTN *ProtocolBufferCount);
// Allocates the array itself, sets NoHandles to the number of entries instead of a byte size, and
// leaves the array for the caller to free with FreePool.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                                      IN EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
                                                      OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer);
// Returns the first matching interface without saying which handle it is on, so it suits protocols
// that have one instance.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_PROTOCOL)(IN EFI_GUID *Protocol, IN VOID *Registration OPTIONAL,
                                                 OUT VOID **Interface);
// Variadic: (GUID *, interface) pairs ending with a null GUID pointer.
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN OUT EFI_HANDLE *Handle, ...);
// Takes the same null-terminated list of pairs as the installing call, but Handle is passed by
// value, since no new handle can result.
typedef EFI_STATUS (EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN EFI_HANDLE Handle, ...);
typedef EFI_STATUS (EFIAPI *EFI_CALCULATE_CRC32)(IN VOID *Data, IN UINTN DataSize, OUT UINT32 *Crc32);
typedef VOID       (EFIAPI *EFI_COPY_MEM)(IN VOID *Destination, IN VOID *Source, IN UINTN Length);
// Size comes before Value, the reverse of the C library's memset.
typedef VOID       (EFIAPI *EFI_SET_MEM)(IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);
// EventGroup ties the event to a GUID, and signaling one member of the group signals the others
// too; a null group gives an ordinary event.
typedef EFI_STATUS (EFIAPI *EFI_CREATE_EVENT_EX)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                                 IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                                 IN CONST VOID *NotifyContext OPTIONAL,
                                                 IN CONST EFI_GUID *EventGroup OPTIONAL, OUT EFI_EVENT *Event);

// The boot-services members in their published order, written once: the
// table below is built from this list, and host code that fills a table or
// names a member walks the same list. SERVICE(Type, Name) is a service,
// RESERVED(Name) the one slot without a service.
#define ORV_EFI_BOOT_SERVICES_MEMBERS(SERVICE, RESERVED)                                   \
  /* Task priority services */                                                             \
  SERVICE(EFI_RAISE_TPL, RaiseTPL)                                                         \
  SERVICE(EFI_RESTORE_TPL, RestoreTPL)                                                     \
  /* Memory services */                                                                    \
  SERVICE(EFI_ALLOCATE_PAGES, AllocatePages)                                               \
  SERVICE(EFI_FREE_PAGES, FreePages)                                                       \
  SERVICE(EFI_GET_MEMORY_MAP, GetMemoryMap)                                                \
  SERVICE(EFI_ALLOCATE_POOL, AllocatePool)                                                 \
  SERVICE(EFI_FREE_POOL, FreePool)                                                         \
  /* Event and timer services */                                                           \
  SERVICE(EFI_CREATE_EVENT, CreateEvent)                                                   \
  SERVICE(EFI_SET_TIMER, SetTimer)                                                         \
  SERVICE(EFI_WAIT_FOR_EVENT, WaitForEvent)                                                \
  SERVICE(EFI_SIGNAL_EVENT, SignalEvent)                                                   \
  SERVICE(EFI_CLOSE_EVENT, CloseEvent)                                                     \
  SERVICE(EFI_CHECK_EVENT, CheckEvent)                                                     \
  /* Protocol handler services */                                                          \
  SERVICE(EFI_INSTALL_PROTOCOL_INTERFACE, InstallProtocolInterface)                        \
  SERVICE(EFI_REINSTALL_PROTOCOL_INTERFACE, ReinstallProtocolInterface)                    \
  SERVICE(EFI_UNINSTALL_PROTOCOL_INTERFACE, UninstallProtocolInterface)                    \
  SERVICE(EFI_HANDLE_PROTOCOL, HandleProtocol)                                             \
  RESERVED(Reserved)                                                                       \
  SERVICE(EFI_REGISTER_PROTOCOL_NOTIFY, RegisterProtocolNotify)                            \
  SERVICE(EFI_LOCATE_HANDLE, LocateHandle)                                                 \
  SERVICE(EFI_LOCATE_DEVICE_PATH, LocateDevicePath)                                        \
  SERVICE(EFI_INSTALL_CONFIGURATION_TABLE, InstallConfigurationTable)                      \
  /* Image services */                                                                     \
  SERVICE(EFI_IMAGE_LOAD, LoadImage)                                                       \
  SERVICE(EFI_IMAGE_START, StartImage)                                                     \
  SERVICE(EFI_EXIT, Exit)                                                                  \
  SERVICE(EFI_IMAGE_UNLOAD, UnloadImage)                                                   \
  SERVICE(EFI_EXIT_BOOT_SERVICES, ExitBootServices)                                        \
  /* Miscellaneous services */                                                             \
  SERVICE(EFI_GET_NEXT_MONOTONIC_COUNT, GetNextMonotonicCount)                             \
  SERVICE(EFI_STALL, Stall)                                                                \
  SERVICE(EFI_SET_WATCHDOG_TIMER, SetWatchdogTimer)                                        \
  /* Driver support services */                                                            \
  SERVICE(EFI_CONNECT_CONTROLLER, ConnectController)                                       \
  SERVICE(EFI_DISCONNECT_CONTROLLER, DisconnectController)                                 \
  /* Open and close protocol services */                                                   \
  SERVICE(EFI_OPEN_PROTOCOL, OpenProtocol)                                                 \
  SERVICE(EFI_CLOSE_PROTOCOL, CloseProtocol)                                               \
  SERVICE(EFI_OPEN_PROTOCOL_INFORMATION, OpenProtocolInformation)                          \
  /* Library services */                                                                   \
  SERVICE(EFI_PROTOCOLS_PER_HANDLE, ProtocolsPerHandle)                                    \
  SERVICE(EFI_LOCATE_HANDLE_BUFFER, LocateHandleBuffer)                                    \
  SERVICE(EFI_LOCATE_PROTOCOL, LocateProtocol)                                             \
  SERVICE(EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES, InstallMultipleProtocolInterfaces)     \
  SERVICE(EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES, UninstallMultipleProtocolInterfaces) \
  /* 32-bit CRC services */                                                                \
  SERVICE(EFI_CALCULATE_CRC32, CalculateCrc32)                                             \
  /* Miscellaneous services */                                                             \
  SERVICE(EFI_COPY_MEM, CopyMem)                                                           \
  SERVICE(EFI_SET_MEM, SetMem)                                                             \
  SERVICE(EFI_CREATE_EVENT_EX, CreateEventEx)

// The member list expands here into one pointer per entry, each 8 bytes wide, so a member's offset
// is 24 plus 8 times its position. RaiseTPL is at 24, and the reserved slot, at position 17, is at
// 24 + 136 = 160.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // The reserved slot must take up space like a service; without it RegisterProtocolNotify and
  // everything after it would move down by 8 bytes and calls would reach the wrong function.
  ORV_EFI_BOOT_SERVICES_MEMBERS(ORV_EFI_MEMBER, ORV_EFI_RESERVED_MEMBER)
} EFI_BOOT_SERVICES;
// Comes to 376 bytes. The check catches an entry added or dropped, but not two entries swapped,
// because both are pointers of equal size; order has to be kept by hand.
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 8, "boot services: header and 44 members");

// ---- Runtime services -------------------------------------------------------
typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;

typedef struct {
  // Given in parts per million, whereas Resolution is in counts per second.
  UINT32  Resolution;
  UINT32  Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

// Starts a capsule, with the payload after it.
typedef struct {
  EFI_GUID CapsuleGuid;
  // May exceed the 28 bytes of this structure when a capsule type has an extended header, so the
  // payload is found by adding HeaderSize to the start and not sizeof.
  UINT32   HeaderSize;
  UINT32   Flags;
  // Covers the header as well as the payload: with a HeaderSize of 32 and an image size of 4128,
  // the payload is 4096 bytes.
  UINT32   CapsuleImageSize;
} EFI_CAPSULE_HEADER;

typedef EFI_STATUS (EFIAPI *EFI_GET_TIME)(OUT EFI_TIME *Time, OUT EFI_TIME_CAPABILITIES *Capabilities OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_SET_TIME)(IN EFI_TIME *Time);
typedef EFI_STATUS (EFIAPI *EFI_GET_WAKEUP_TIME)(OUT BOOLEAN *Enabled, OUT BOOLEAN *Pending, OUT EFI_TIME *Time);
typedef EFI_STATUS (EFIAPI *EFI_SET_WAKEUP_TIME)(IN BOOLEAN Enable, IN EFI_TIME *Time OPTIONAL);
// Called after ExitBootServices and usable once per boot. Entries in VirtualMap are DescriptorSize
// bytes apart, as in the memory map.
typedef EFI_STATUS (EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(IN UINTN MemoryMapSize, IN UINTN DescriptorSize,
                                                         IN UINT32 DescriptorVersion,
                                                         IN EFI_MEMORY_DESCRIPTOR *VirtualMap);
// Rewrites the pointer stored at Address from its physical to its new virtual value, so each
// stored pointer is converted exactly once.
typedef EFI_STATUS (EFIAPI *EFI_CONVERT_POINTER)(IN UINTN DebugDisposition, IN OUT VOID **Address);
// DataSize holds the buffer size on entry and the variable's size on return. When the buffer is
// too small, the call gives EFI_BUFFER_TOO_SMALL and the size needed, so a first call with size 0
// can measure the variable.
typedef EFI_STATUS (EFIAPI *EFI_GET_VARIABLE)(IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid,
                                              OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *DataSize,
                                              OUT VOID *Data OPTIONAL);
// Name and GUID are both input and output: each call continues from the pair left by the previous
// one, starting with an empty name. The size is in bytes including the terminator, and the walk
// ends with EFI_NOT_FOUND.
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(IN OUT UINTN *VariableNameSize, IN OUT CHAR16 *VariableName,
                                                        IN OUT EFI_GUID *VendorGuid);
// A DataSize of 0 without the append attribute deletes the variable.
typedef EFI_STATUS (EFIAPI *EFI_SET_VARIABLE)(IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, IN UINT32 Attributes,
                                              IN UINTN DataSize, IN VOID *Data);
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(OUT UINT32 *HighCount);
// Has no status to return, because a successful reset does not come back to the caller.
typedef VOID       (EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus,
                                              IN UINTN DataSize, IN VOID *ResetData OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_UPDATE_CAPSULE)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray, IN UINTN CapsuleCount,
                                                IN EFI_PHYSICAL_ADDRESS ScatterGatherList OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                            IN UINTN CapsuleCount, OUT UINT64 *MaximumCapsuleSize,
                                                            OUT EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS (EFIAPI *EFI_QUERY_VARIABLE_INFO)(IN UINT32 Attributes, OUT UINT64 *MaximumVariableStorageSize,
                                                     OUT UINT64 *RemainingVariableStorageSize,
                                                     OUT UINT64 *MaximumVariableSize);

// The runtime-services members in their published order, as above.
#define ORV_EFI_RUNTIME_SERVICES_MEMBERS(SERVICE)                   \
  /* Time services */                                               \
  SERVICE(EFI_GET_TIME, GetTime)                                    \
  SERVICE(EFI_SET_TIME, SetTime)                                    \
  SERVICE(EFI_GET_WAKEUP_TIME, GetWakeupTime)                       \
  SERVICE(EFI_SET_WAKEUP_TIME, SetWakeupTime)                       \
  /* Virtual memory services */                                     \
  SERVICE(EFI_SET_VIRTUAL_ADDRESS_MAP, SetVirtualAddressMap)        \
  SERVICE(EFI_CONVERT_POINTER, ConvertPointer)                      \
  /* Variable services */                                           \
  SERVICE(EFI_GET_VARIABLE, GetVariable)                            \
  SERVICE(EFI_GET_NEXT_VARIABLE_NAME, GetNextVariableName)          \
  SERVICE(EFI_SET_VARIABLE, SetVariable)                            \
  /* Miscellaneous services */                                      \
  SERVICE(EFI_GET_NEXT_HIGH_MONO_COUNT, GetNextHighMonotonicCount)  \
  SERVICE(EFI_RESET_SYSTEM, ResetSystem)                            \
  /* Capsule services */                                            \
  SERVICE(EFI_UPDATE_CAPSULE, UpdateCapsule)                        \
  SERVICE(EFI_QUERY_CAPSULE_CAPABILITIES, QueryCapsuleCapabilities) \
  /* Variable information */                                        \
  SERVICE(EFI_QUERY_VARIABLE_INFO, QueryVariableInfo)

// Built like the boot-services table, but with no reserved slot: GetVariable, at position 6, is at
// 24 + 48 = 72. These services stay callable after ExitBootServices.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  ORV_EFI_RUNTIME_SERVICES_MEMBERS(ORV_EFI_MEMBER)
} EFI_RUNTIME_SERVICES;
// Comes to 136 bytes; as above, only a change in the number of members is caught.
STATIC_ASSERT(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * 8, "runtime services: header and 14 members");

// ---- Console text output (what the checker prints through) ----------------
typedef struct _EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
// The system table holds only a pointer to this type, and a pointer to an incomplete type has its
// full 8 bytes, so the fields after ConIn keep their places.
typedef struct _EFI_SIMPLE_TEXT_INPUT_PROTOCOL  EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

// Current state of the console, which callers read but change only through the protocol's
// functions.
typedef struct {
  // The number of modes, so valid mode numbers run from 0 to MaxMode - 1.
  INT32   MaxMode;
  INT32   Mode;
  INT32   Attribute;
  INT32   CursorColumn;
  INT32   CursorRow;
  BOOLEAN CursorVisible;
} EFI_SIMPLE_TEXT_OUTPUT_MODE;

typedef EFI_STATUS (EFIAPI *EFI_TEXT_RESET)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
// String is UTF-16 ended by a null character, and a new line needs both carriage return and line
// feed.
typedef EFI_STATUS (EFIAPI *EFI_TEXT_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CHAR16 *String);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_TEST_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CHAR16 *String);
// Columns and Rows are set only when ModeNumber is supported; support for one mode does not imply
// the next.
typedef EFI_STATUS (EFIAPI *EFI_TEXT_QUERY_MODE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber,
                                                 OUT UINTN *Columns, OUT UINTN *Rows);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_MODE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber);
// Foreground color is in the low four bits and background in the bits above them.
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_ATTRIBUTE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Attribute);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_CLEAR_SCREEN)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_CURSOR_POSITION)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Column,
                                                          IN UINTN Row);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_ENABLE_CURSOR)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN Visible);

// Each function takes the protocol itself as its first argument, because a system can have several
// consoles with separate state. The order of the members is the binary interface and must not
// change.
struct _EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET               Reset;
  EFI_TEXT_STRING              OutputString;
  EFI_TEXT_TEST_STRING         TestString;
  EFI_TEXT_QUERY_MODE          QueryMode;
  EFI_TEXT_SET_MODE            SetMode;
  EFI_TEXT_SET_ATTRIBUTE       SetAttribute;
  EFI_TEXT_CLEAR_SCREEN        ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR       EnableCursor;
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

// ---- System table -----------------------------------------------------------
typedef struct {
  // Identifies the format of the table; a reader compares it before interpreting VendorTable.
  EFI_GUID VendorGuid;
  VOID    *VendorTable;
} EFI_CONFIGURATION_TABLE;

// Passed to an image at its entry point, and from here the image reaches the console, both service
// tables and the configuration tables.
struct _EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER                 Hdr;
  CHAR16                          *FirmwareVendor;
  // The vendor's own version number, unrelated to the specification revision in Hdr. Four bytes of
  // padding follow, so that ConsoleInHandle starts at offset 40.
  UINT32                           FirmwareRevision;
  EFI_HANDLE                       ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL  *ConIn;
  EFI_HANDLE                       ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE                       StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES            *RuntimeServices;
  // Not to be used once ExitBootServices has succeeded; the console handles and protocols go out
  // of use at the same time.
  EFI_BOOT_SERVICES               *BootServices;
  // Number of entries in the ConfigurationTable array, which has no end marker, so a search must
  // stop at this count.
  UINTN                            NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE         *ConfigurationTable;
};
// Adds up as 24 for the header, 8 for the vendor pointer, 8 for the revision with its padding and
// ten 8-byte members from offset 40 on.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "system table layout");

// An error status returned from here makes the firmware unload the image, while a driver that
// returns success stays in memory.
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

#endif
