; Calls itself until the stack runs out.
%include "Image.inc"
.again:
  call .again
