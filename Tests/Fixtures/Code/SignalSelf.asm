; kill(getpid(), SlotSignal); AtCall, getpid, is the first system call.
%include "Image.inc"
  mov eax, 39
AtCall:
  syscall
  mov edi, eax
  mov esi, 0
  slot32 SlotSignal
  mov eax, 62
  syscall
  ret
