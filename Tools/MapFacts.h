// The one place the map reads the parsed volumes: VolumeSet's facts in, the
// map's own plain strips out.
#ifndef ORV_TOOLS_MAP_FACTS_H_
#define ORV_TOOLS_MAP_FACTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host/VolumeSet.h"
#include "Tools/FlashMap.h"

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

map::Facts MapFactsOf(const host::VolumeSet &Set, const std::vector<MapInput> &Inputs,
                      const std::vector<RecordField> &Fields);

}  // namespace orv::tools

#endif
