; Allocates a 16-byte pool block, writes "$PCIDATA" into it, and installs a
; record whose PCI field points there and whose other fields are 0: the
; volumes are never read.
%include "Image.inc"
%include "RecordData.inc"
  push rsi
  sub rsp, 0x30
  mov rsi, [rdx + SystemTable.BootServices]
  mov ecx, EfiBootServicesData
  mov edx, 16
  lea r8, [DataRecordPci]
  call [rsi + BootServices.AllocatePool]
  mov rax, [DataRecordPci]
  mov rcx, '$PCIDATA'
  mov [rax], rcx
  lea rcx, [DataHandle]
  lea rdx, [DataGuid]
  lea r8, [DataRecord]
  xor r9d, r9d
  call [rsi + BootServices.InstallMultipleProtocolInterfaces]
  add rsp, 0x30
  pop rsi
  ret
