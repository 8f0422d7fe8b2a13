// What every command's JSON shares: the schema version (docs/boardinfo.schema.json
// describes every shape it names), the refusal object, and host addresses
// left out unless asked for, so one input gives the same bytes run after run.
#ifndef ORV_TOOLS_JSON_CONTRACT_H_
#define ORV_TOOLS_JSON_CONTRACT_H_

#include <string>

#include "Tools/Text.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

// Raised when a shape changes in a way a reader of the old one would misread.
inline constexpr int kJsonSchemaVersion = 1;

// The start of every command's object: {"schema_version": 1, "command": C}.
inline Json JsonHead(const std::string &Command) {
  return Json{{"schema_version", kJsonSchemaVersion}, {"command", Command}};
}

// Keys whose values are addresses in this process (pool blocks, handles,
// interfaces, where the record and the image were mapped): they change from
// run to run, so they are written only on request (--addresses).
inline constexpr const char *kHostAddressKeys[] = {"address", "handle", "interface", "image_base"};

// Removes every host-address key, at any depth.
inline void DropHostAddresses(Json &J) {
  if (J.is_object()) {
    for (const char *Key : kHostAddressKeys) J.erase(Key);
    for (auto &[Key, Value] : J.items()) DropHostAddresses(Value);
  } else if (J.is_array()) {
    for (Json &V : J) DropHostAddresses(V);
  }
}

// The parsed volumes as `volumes --json` gives them, the same shape wherever
// a command reports them: inputs, volumes (with their files), unopened
// sections, notes.
Json VolumeSetJson(const fv::VolumeSet &Set);

}  // namespace orv::tools

#endif
