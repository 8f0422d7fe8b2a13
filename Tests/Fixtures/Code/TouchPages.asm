; Writes one byte in each of SlotPages pages from SlotAddress on, then
; returns EFI_SUCCESS.
%include "Image.inc"
  mov rax, strict qword 0
  slot64 SlotAddress
  mov ecx, 0
  slot32 SlotPages
.page:
  mov byte [rax], 1
  add rax, 4096
  dec ecx
  jnz .page
  xor eax, eax
  ret
