// Writes the built-in sample's board data, holding the three board tables.
// The build runs this and compiles Dsdt.asl with iasl, then `boardinfo mkfv`
// packs both into the sample volume.
//
//   make-sample-data BOARD_DATA_OUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

bool Write(const char *Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return static_cast<bool>(Out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample-data BOARD_DATA_OUT\n");
    return 2;
  }
  if (!Write(argv[1], BoardData())) {
    std::fprintf(stderr, "make-sample-data: cannot write the board data\n");
    return 2;
  }
  return 0;
}
