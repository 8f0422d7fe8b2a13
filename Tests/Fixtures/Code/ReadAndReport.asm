; The 48 bytes at the address in DataAddress, in the run's messages.
%include "Image.inc"
%include "Services.inc"
%include "CopyAndReport.inc"
  CopyStart
  mov rsi, [DataAddress]
  CopyAndReport
