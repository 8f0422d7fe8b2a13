; Sends an ASSERT text, then goes on: DataSpins turns of an empty loop (work,
; no call), then plain debug messages, SlotReports reports in all, then
; returns EFI_SUCCESS.
%include "Image.inc"
%include "Services.inc"
DataStatusGuid    equ Data + 0x20
DataProtocol      equ Data + 0x38
DataSpins         equ Data + 0x50
DataStringRecord  equ Data + 0x100
DataStringAddress equ DataStringRecord + 24
DataText          equ DataStringRecord + 40
  push rbx
  push rsi
  push rdi
  sub rsp, 0x30
  mov rbx, [rdx + SystemTable.BootServices]
  LocateStatusCode DataStatusGuid, DataProtocol
  lea rax, [DataText]
  mov [DataStringAddress], rax
  mov edi, 0
  slot32 SlotReports
.report:
  ReportString DataProtocol, DataStringRecord
  ; After the ASSERT, the text is a plain message, and the work comes once.
  mov byte [DataText], '-'
  mov rax, [DataSpins]
  test rax, rax
  jz .worked
.spin:
  dec rax
  jnz .spin
.worked:
  mov qword [DataSpins], 0
  dec edi
  jnz .report
  xor eax, eax
  add rsp, 0x30
  pop rdi
  pop rsi
  pop rbx
  ret
