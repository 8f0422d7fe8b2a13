; SlotCount zero-byte AllocatePool calls, then a read of the board-data
; file's (its GUID at DataBoardGuid) first freeform section from the first
; volume LocateProtocol finds, and a return without installing anything.
%include "Image.inc"
DataVolumeGuid equ Data + 0x20
DataBoardGuid  equ Data + 0x30
FirmwareVolume2.ReadSection       equ 0x18
EFI_SECTION_FREEFORM_SUBTYPE_GUID equ 0x18
  push rbx
  push rsi
  push rdi
  sub rsp, 0x60
  mov rsi, [rdx + SystemTable.BootServices]
  mov ebx, 0
  slot32 SlotCount
.allocate:
  mov ecx, EfiBootServicesData
  xor edx, edx
  lea r8, [rsp + 0x50]
  call [rsi + BootServices.AllocatePool]
  dec ebx
  jnz .allocate
  lea rcx, [DataVolumeGuid]
  xor edx, edx
  lea r8, [rsp + 0x58]
  call [rsi + BootServices.LocateProtocol]
  mov rcx, [rsp + 0x58]
  lea rdx, [DataBoardGuid]
  mov r8d, EFI_SECTION_FREEFORM_SUBTYPE_GUID
  xor r9d, r9d
  mov qword [rsp + 0x48], 0   ; Buffer
  lea rax, [rsp + 0x48]       ; &Buffer, the fifth argument
  mov [rsp + 0x20], rax
  lea rax, [rsp + 0x40]       ; &Size, the sixth
  mov [rsp + 0x28], rax
  lea rax, [rsp + 0x38]       ; &AuthenticationStatus, the seventh
  mov [rsp + 0x30], rax
  mov rax, [rsp + 0x58]
  call [rax + FirmwareVolume2.ReadSection]
  xor eax, eax
  add rsp, 0x60
  pop rdi
  pop rsi
  pop rbx
  ret
