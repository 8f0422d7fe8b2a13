; SlotCount times FreePool(1), an address AllocatePool never returned, then
; return EFI_SUCCESS.
%include "Image.inc"
  EnterFrame
  mov rsi, [rdx + SystemTable.BootServices]
  mov ebx, 0
  slot32 SlotCount
.loop:
  mov ecx, 1
  call [rsi + BootServices.FreePool]
  dec ebx
  jnz .loop
  xor eax, eax
  LeaveFrame
