; The record's PCI field is 0 at the install and points at the block after it.
%include "Image.inc"
%include "Services.inc"
%include "RecordData.inc"
%include "RecordRewritten.inc"
  RecordRewritten 0
