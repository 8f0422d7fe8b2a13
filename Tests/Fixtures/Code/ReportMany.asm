; SlotCount times ReportStatusCode(EFI_DEBUG_CODE, 0, 0, NULL, NULL) through
; the status-code protocol LocateProtocol gives (its GUID, at SlotGuid, 8-byte
; aligned as a GUID argument must be), then return EFI_SUCCESS.
%include "Image.inc"
  EnterFrame
  mov rax, [rdx + SystemTable.BootServices]
  lea rcx, [SlotGuid]
  xor edx, edx
  lea r8, [rsp + 0x30]
  call [rax + BootServices.LocateProtocol]
  mov ebx, 0
  slot32 SlotCount
.loop:
  mov rsi, [rsp + 0x30]
  mov ecx, EFI_DEBUG_CODE
  xor edx, edx
  xor r8d, r8d
  xor r9d, r9d
  mov qword [rsp + 0x20], 0
  call [rsi]
  dec ebx
  jnz .loop
  xor eax, eax
  LeaveFrame
  align 8, db 0xCC
SlotGuid:
  times 16 db 0
