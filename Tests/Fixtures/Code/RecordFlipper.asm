; Allocates a 64-byte block for its DSDT field (length 64), installs the
; record, sets Reserved[0] to 1, sends an ASSERT, then keeps rewriting the
; DSDT field between 0x10 and the block, for good: a report that read the
; live record twice would follow the bad address.
%include "Image.inc"
%include "RecordData.inc"
  push rbx
  push rsi
  push rdi
  sub rsp, 0x30
  mov rsi, [rdx + SystemTable.BootServices]
  mov ecx, EfiBootServicesData
  mov edx, 64
  lea r8, [DataRecordDsdt]
  call [rsi + BootServices.AllocatePool]
  lea rcx, [DataHandle]
  lea rdx, [DataGuid]
  lea r8, [DataRecord]
  xor r9d, r9d
  call [rsi + BootServices.InstallMultipleProtocolInterfaces]
  mov qword [DataRecordReserved], 1
  lea rcx, [DataStatusGuid]
  xor edx, edx
  lea r8, [DataProtocol]
  call [rsi + BootServices.LocateProtocol]
  lea rax, [DataText]
  mov [DataStringAddress], rax
  mov ecx, EFI_DEBUG_CODE
  xor edx, edx
  xor r8d, r8d
  xor r9d, r9d
  lea rax, [DataStringRecord]
  mov [rsp + 0x20], rax
  mov rax, [DataProtocol]
  call [rax]
  mov rbx, [DataRecordDsdt]
  mov edi, 0x10
.flip:
  mov [DataRecordDsdt], rdi
  mov [DataRecordDsdt], rbx
  jmp .flip
