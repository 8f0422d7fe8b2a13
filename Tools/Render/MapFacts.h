// The one place the map reads the parsed volumes: VolumeSet's facts in, the
// map's own plain strips out.
#ifndef ORV_TOOLS_MAP_FACTS_H_
#define ORV_TOOLS_MAP_FACTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VolumeLib/VolumeSet.h"
#include "Tools/Render/FlashMap.h"

namespace orv::tools {

// One input as it was given to the set, in the same order: its bytes locate
// the set's volumes in the file.
struct MapInput {
  std::string Name;
  std::shared_ptr<const std::vector<uint8_t>> Bytes;
};

// A field of the published record, resolved to (volume, offset) of the set.
struct RecordField {
  std::string Name;  // "PCI", "SIO", "IOAPIC", "DSDT"
  size_t Volume = 0, Offset = 0;
  uint64_t Size = 0;
};

// A volume the DXE core would not install, as the map draws it: where its
// bytes are (in its input, or in the bytes of the volume whose file holds it)
// and why it is left out.
struct LeftOutPlace {
  int Parent = -1;                    // the volume whose file holds it, or -1 for one of the input's own
  const fv::FileNode *File = nullptr;        // with a parent: the file holding it
  const fv::SectionNode *Section = nullptr;  // and the section there
  uint64_t Offset = 0;                // with no parent: in the input
  uint64_t Length = 0;                // as its header gives it, cut to the bytes there are
  std::string Why;                    // "file ... at 0x48: data checksum is wrong (0x12 expected, 0x34 found)"
  uint64_t FaultOffset = 0;           // in the volume
  bool FaultInFile = false;           // at a file's header
};

// The one place the map reads the set's notes of left-out volumes: those of
// input Input, with bytes Bytes.
std::vector<LeftOutPlace> LeftOutVolumes(const fv::VolumeSet &Set, size_t Input, const std::vector<uint8_t> &Bytes);

map::Facts MapFactsOf(const fv::VolumeSet &Set, const std::vector<MapInput> &Inputs,
                      const std::vector<RecordField> &Fields);

}  // namespace orv::tools

#endif
