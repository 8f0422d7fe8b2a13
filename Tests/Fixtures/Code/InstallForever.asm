; InstallMultipleProtocolInterfaces(&Handle = NULL, Guid, Interface, NULL)
; until it fails, a new handle each time (the GUID and interface are the
; code's own bytes), then return its status.
%include "Image.inc"
  push rbx
  push rsi
  push rdi
  sub rsp, 0x30
  mov rbx, [rdx + SystemTable.BootServices]
.loop:
  mov qword [rsp + 0x28], 0
  lea rcx, [rsp + 0x28]
  lea rdx, [Start]
  mov r8, rdx
  xor r9d, r9d
  call [rbx + BootServices.InstallMultipleProtocolInterfaces]
  test rax, rax
  jz .loop
  add rsp, 0x30
  pop rdi
  pop rsi
  pop rbx
  ret
