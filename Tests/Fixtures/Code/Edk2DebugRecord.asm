; A DEBUG() as EDK II's status-code DebugLib sends it: the debug record at
; DataRecord through the status-code protocol, its argument slots 0 and 2
; filled in with the addresses of DataWorld and DataGuidArgument.
%include "Image.inc"
%include "Services.inc"
DataStatusGuid   equ Data + 0x20
DataProtocol     equ Data + 0x38
DataWorld        equ Data + 0x40
DataGuidArgument equ Data + 0x50
DataRecord       equ Data + 0x100
DataSlots        equ DataRecord + 24
  EnterFrame
  mov rbx, [rdx + SystemTable.BootServices]
  LocateStatusCode DataStatusGuid, DataProtocol
  lea rax, [DataWorld]
  mov [DataSlots], rax
  lea rax, [DataGuidArgument]
  mov [DataSlots + 16], rax
  ReportString DataProtocol, DataRecord
  xor eax, eax
  LeaveFrame
