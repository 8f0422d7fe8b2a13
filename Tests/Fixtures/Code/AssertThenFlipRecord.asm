; Installs a record, sends an ASSERT text through the status-code protocol,
; then flips the record's DSDT field for ever: a halt loop that changes
; what a reader of the live record would see.
%include "Image.inc"
%include "Services.inc"
DataGuid          equ Data + 0x10
DataStatusGuid    equ Data + 0x20
DataHandle        equ Data + 0x30
DataProtocol      equ Data + 0x38
DataRecord        equ Data + 0x40
DataRecordDsdt    equ DataRecord + 40
DataStringRecord  equ Data + 0x100
DataStringAddress equ DataStringRecord + 24
DataText          equ DataStringRecord + 40
  EnterFrame
  mov rbx, [rdx + SystemTable.BootServices]
  InstallOne DataHandle, DataGuid, DataRecord
  LocateStatusCode DataStatusGuid, DataProtocol
  lea rax, [DataText]
  mov [DataStringAddress], rax
  ReportString DataProtocol, DataStringRecord
.flip:
  xor qword [DataRecordDsdt], 0x1000
  jmp .flip
