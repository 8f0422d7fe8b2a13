; System call SlotNumber with SlotFirst and SlotSecond (RDI, RSI), then a
; return; the syscall instruction lies at offset 15.
%include "Image.inc"
  mov eax, 0
  slot32 SlotNumber
  mov edi, 0
  slot32 SlotFirst
  mov esi, 0
  slot32 SlotSecond
  syscall
  ret
