; write(SlotDescriptor, the SlotSize bytes at DataText, SlotSize), then
; exit_group(0). AtCall is the first system call.
%include "Image.inc"
DataText equ Data + 0x10
  mov edi, 0
  slot32 SlotDescriptor
  lea rsi, [DataText]
  mov edx, 0
  slot32 SlotSize
  mov eax, 1
AtCall:
  syscall
  xor edi, edi
  mov eax, 231
  syscall
  ret
