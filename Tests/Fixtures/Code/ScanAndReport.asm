; The 48 bytes from the first place upward from the frame pointer the entry
; received (from the return address, into the runner's code, when that is
; 0) that begins with the 8 bytes of SlotPattern: a search of the process's
; memory above its caller's stack or its caller's code, until it finds the
; pattern or faults.
%include "Image.inc"
%include "Services.inc"
%include "CopyAndReport.inc"
  CopyStart
  mov rsi, rbp
  test rsi, rsi
  jnz .search
  mov rsi, [rsp + 0x48]
.search:
  mov rax, strict qword 0
  slot64 SlotPattern
.next:
  cmp [rsi], rax
  je .found
  inc rsi
  jmp .next
.found:
  CopyAndReport
