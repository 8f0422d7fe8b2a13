; AllocatePool(EfiBootServicesData, 1 MiB, &local) until it fails, then
; return its status.
%include "Image.inc"
  EnterFrame
  mov rbx, [rdx + SystemTable.BootServices]
.loop:
  mov ecx, EfiBootServicesData
  mov edx, 0x100000
  lea r8, [rsp + 0x30]
  call [rbx + BootServices.AllocatePool]
  test rax, rax
  jz .loop
  LeaveFrame
