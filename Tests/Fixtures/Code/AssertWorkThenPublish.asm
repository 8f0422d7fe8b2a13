; Sends an ASSERT text, works for SlotSpins turns of an empty loop without a
; call, then does as PciFromOwnPool: a driver that goes on past its ASSERT
; and publishes.
%include "Image.inc"
%include "Services.inc"
%include "RecordData.inc"
  push rbx
  push rsi
  push rdi
  sub rsp, 0x30
  mov rbx, [rdx + SystemTable.BootServices]
  LocateStatusCode DataStatusGuid, DataProtocol
  lea rax, [DataText]
  mov [DataStringAddress], rax
  ReportString DataProtocol, DataStringRecord
  mov rax, strict qword 0
  slot64 SlotSpins
.spin:
  dec rax
  jnz .spin
  AllocatePciBlock DataRecordPci
  InstallOne DataHandle, DataGuid, DataRecord
  xor eax, eax
  add rsp, 0x30
  pop rdi
  pop rsi
  pop rbx
  ret
