; A driver that locates both PCD protocols (returning LocateProtocol's
; status when either is absent), sets token 1 to 0xA5A5 through
; PCD_PROTOCOL, asks EFI_PCD_PROTOCOL the size of token space A's 0x30001,
; and returns what PCD_PROTOCOL's member at SlotLastGet (a displacement
; below 0x80: Get32 at 0x18) answers for token 1. SlotGuids, after the code:
; the GUIDs of PCD_PROTOCOL, EFI_PCD_PROTOCOL and token space A.
%include "Image.inc"
PcdProtocol.Set32        equ 0x88
EfiPcdProtocol.GetSize   equ 0x38
  push rbx
  push rsi
  push rdi
  sub rsp, 0x40
  mov rbx, [rdx + SystemTable.BootServices]
  lea rcx, [SlotGuids]
  xor edx, edx
  lea r8, [rsp + 0x30]
  call [rbx + BootServices.LocateProtocol]
  test rax, rax
  jnz .done
  lea rcx, [SlotGuids + 16]
  xor edx, edx
  lea r8, [rsp + 0x38]
  call [rbx + BootServices.LocateProtocol]
  test rax, rax
  jnz .done
  mov rsi, [rsp + 0x30]
  mov rdi, [rsp + 0x38]
  mov ecx, 1
  mov edx, 0xA5A5
  call [rsi + PcdProtocol.Set32]
  lea rcx, [SlotGuids + 32]
  mov edx, 0x30001
  call [rdi + EfiPcdProtocol.GetSize]
  mov ecx, 1
  call [byte rsi + 0x18]
  SlotLastGet equ $ - 1
.done:
  add rsp, 0x40
  pop rdi
  pop rsi
  pop rbx
  ret
  align 16, db 0xCC
SlotGuids:
  times 48 db 0
