// Writes the built-in sample: board data holding the three board tables, and
// a small DSDT assembled from AML bytes. The build runs this, then
// `boardinfo mkfv` packs both into the sample volume.
//
//   make-sample-data BOARD_DATA_OUT DSDT_OUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Fixtures/AcpiTable.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes &B, uint16_t V) { B.insert(B.end(), {uint8_t(V), uint8_t(V >> 8)}); }
void Put32(Bytes &B, uint32_t V) { B.insert(B.end(), {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)}); }
void PutText(Bytes &B, const char *S, size_t N) { B.insert(B.end(), S, S + N); }

// One board table: its 8-byte signature, its length (signature included),
// the number of entries, then the entries.
Bytes Table(const char *Signature, uint16_t Entries, const Bytes &Body) {
  Bytes T;
  PutText(T, Signature, 8);
  Put16(T, static_cast<uint16_t>(8 + 4 + Body.size()));
  Put16(T, Entries);
  T.insert(T.end(), Body.begin(), Body.end());
  return T;
}

Bytes BoardData() {
  Bytes Data;
  PutText(Data, "ORVBOARD", 8);  // header: magic, version 1, three tables
  Put16(Data, 1);
  Put16(Data, 3);
  Put32(Data, 0);

  // PCI: bus, device, function, interrupt pin, IRQ.
  Bytes Pci = {0, 0x1F, 2, 1, 11, 0, 0x02, 0, 1, 10, 0, 0x03, 0, 1, 11};
  // SIO: device type, I/O base, IRQ: COM1, COM2, PS/2 keyboard.
  struct SioDevice {
    uint8_t Type;
    uint16_t Base;
    uint8_t Irq;
  };
  Bytes Sio;
  for (const SioDevice &D : {SioDevice{1, 0x3F8, 4}, SioDevice{1, 0x2F8, 3}, SioDevice{2, 0x60, 1}}) {
    Sio.push_back(D.Type);
    Put16(Sio, D.Base);
    Sio.push_back(D.Irq);
  }
  Bytes Apic;  // I/O APIC id, address, first global system interrupt
  Apic.push_back(0);
  Put32(Apic, 0xFEC00000);
  Put32(Apic, 0);

  for (const Bytes &T : {Table("$PCIDATA", 3, Pci), Table("$SIODATA", 3, Sio), Table("$APIDATA", 1, Apic)})
    Data.insert(Data.end(), T.begin(), T.end());
  return Data;
}

// AML package length: one byte below 64, else a lead byte with the count of
// following bytes in bits 6-7 and the low four bits of the length.
Bytes Package(uint8_t Op, const Bytes &Body, bool Extended = false) {
  Bytes Out;
  if (Extended) Out.push_back(0x5B);
  Out.push_back(Op);
  size_t Length = Body.size() + 1;
  if (Length < 0x40) {
    Out.push_back(static_cast<uint8_t>(Length));
  } else {
    Length += 1;  // two length bytes cover up to 4095
    Out.push_back(static_cast<uint8_t>(0x40 | (Length & 0x0F)));
    Out.push_back(static_cast<uint8_t>(Length >> 4));
  }
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes Name(const char *Seg, const Bytes &Value) {
  Bytes Out = {0x08};
  PutText(Out, Seg, 4);
  Out.insert(Out.end(), Value.begin(), Value.end());
  return Out;
}

Bytes DWord(uint32_t V) {
  Bytes Out = {0x0C};
  Put32(Out, V);
  return Out;
}

// DefinitionBlock ("", "DSDT", 2, "ORVSMP", "ORVBOARD", 1)
// {
//   Scope (\_SB)
//   {
//     Device (PCI0)
//     {
//       Name (_HID, EisaId ("PNP0A08"))
//       Name (_CID, EisaId ("PNP0A03"))
//       Name (_UID, Zero)
//     }
//   }
// }
Bytes Dsdt() {
  Bytes Device = {};
  PutText(Device, "PCI0", 4);
  for (const Bytes &N : {Name("_HID", DWord(0x080AD041)), Name("_CID", DWord(0x030AD041)), Name("_UID", {0x00})})
    Device.insert(Device.end(), N.begin(), N.end());
  Bytes Scope = {0x5C};
  PutText(Scope, "_SB_", 4);
  Bytes Dev = Package(0x82, Device, true);
  Scope.insert(Scope.end(), Dev.begin(), Dev.end());
  Bytes Aml = Package(0x10, Scope);

  return orv::test::AcpiTable({"DSDT", 2, "ORVSMP", "ORVBOARD", 1, "ORVH", 1}, Aml);
}

bool Write(const char *Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return static_cast<bool>(Out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-sample-data BOARD_DATA_OUT DSDT_OUT\n");
    return 2;
  }
  if (!Write(argv[1], BoardData()) || !Write(argv[2], Dsdt())) {
    std::fprintf(stderr, "make-sample-data: cannot write the sample files\n");
    return 2;
  }
  return 0;
}
