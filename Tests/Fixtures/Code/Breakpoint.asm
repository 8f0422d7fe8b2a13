; A breakpoint trap on the second instruction.
%include "Image.inc"
  nop
  int3
  ret
