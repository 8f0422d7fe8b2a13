; SlotCount times AllocatePool(EfiBootServicesData, SlotSize, &local), never
; freed, then return EFI_SUCCESS.
%include "Image.inc"
  EnterFrame
  mov rsi, [rdx + SystemTable.BootServices]
  mov ebx, 0
  slot32 SlotCount
.loop:
  mov ecx, EfiBootServicesData
  mov edx, 0
  slot32 SlotSize
  lea r8, [rsp + 0x30]
  call [rsi + BootServices.AllocatePool]
  dec ebx
  jnz .loop
  xor eax, eax
  LeaveFrame
