; Sends frames down the channel itself, then, when DataWait is not 0, reads
; an 8-byte answer into DataAnswer (blocking there, as the runner does after
; a frame that ends the run), and then spins: an image that found the
; channel's system-call instruction.
;
; The frames are in the data, listed by a table at SlotTable bytes into it:
; per frame its offset in the data, its size and how many times in a row it
; goes (three 32-bit words), ended by a size of 0.
%include "Image.inc"
DataAnswer equ Data + 0x10
DataWait   equ Data + 0x18
DataFrames equ Data + 0x20

; Leaves in R12 the address of the channel's system-call code in the runner,
; found as an image would find it: back from the entry's return address (at
; [rsp + %1]) by its 14 bytes (mov rax, rdi; mov rdi, rsi; mov rsi, rdx;
; mov rdx, rcx; syscall, compared as 8 bytes from 0 and 8 from 6). Called as
; the runner calls it: (number, descriptor 3, buffer, length). Uses RAX, RCX
; and RDX.
%macro FindChannelCall 1
  mov rax, [rsp + %1]
  mov rdx, `\x48\x89\xF8\x48\x89\xF7\x48\x89`
  mov rcx, `\x48\x89\xD6\x48\x89\xCA\x0F\x05`
%%back:
  dec rax
  cmp [rax], rdx
  jne %%back
  cmp [rax + 6], rcx
  jne %%back
  mov r12, rax
%endmacro

  sub rsp, 8
  FindChannelCall 0x08
  lea r14, [Data]
  mov eax, 0
  slot32 SlotTable
  add r14, rax
.frame:
  cmp dword [r14 + 4], 0
  je .sent
  mov r13d, [r14 + 8]
.again:
  mov edi, 1                  ; write
  mov esi, 3
  lea rdx, [Data]
  mov eax, [r14]
  add rdx, rax
  mov ecx, [r14 + 4]
  call r12
  dec r13d
  jnz .again
  add r14, 12
  jmp .frame
.sent:
  cmp byte [DataWait], 0
  je .spin
  xor edi, edi                ; read
  mov esi, 3
  lea rdx, [DataAnswer]
  mov ecx, 8
  call r12
.spin:
  jmp .spin
