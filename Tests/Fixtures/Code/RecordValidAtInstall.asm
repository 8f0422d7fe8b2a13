; The record's PCI block is there at the install and cleared after it.
%include "Image.inc"
%include "Services.inc"
%include "RecordData.inc"
%include "RecordRewritten.inc"
  RecordRewritten 1
