; One system call, SlotNumber: RDI, RSI, RDX and R10 from SlotArgument0 to 3
; (RSI the address of DataBytes when DataHasBytes is not 0), R8 -1, R9 0;
; then a null read when DataFaultAfter is not 0, and a return. AtCall is the
; system call.
%include "Image.inc"
DataFaultAfter equ Data + 0x08
DataHasBytes   equ Data + 0x09
DataBytes      equ Data + 0x10
  mov rdi, strict qword 0
  slot64 SlotArgument0
  mov rsi, strict qword 0
  slot64 SlotArgument1
  cmp byte [DataHasBytes], 0
  je .arguments
  lea rsi, [DataBytes]
.arguments:
  mov rdx, strict qword 0
  slot64 SlotArgument2
  mov r10, strict qword 0
  slot64 SlotArgument3
  mov r8, -1
  xor r9, r9
  mov eax, 0
  slot32 SlotNumber
AtCall:
  syscall
  cmp byte [DataFaultAfter], 0
  je .done
  mov rax, [abs 0]
.done:
  ret
