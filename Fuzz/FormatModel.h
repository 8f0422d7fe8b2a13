// A second, deliberately plain implementation of the formatter's rules, for
// differential fuzzing. It shares no code with SupportLib: it works on indexes
// and std::string, builds each piece of text whole and then cuts it at the
// room, so a fault in the shipped formatter's bookkeeping shows up as a
// difference instead of being repeated here.
#ifndef ORV_FUZZ_FORMAT_MODEL_H_
#define ORV_FUZZ_FORMAT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::fuzz {

// What a directive takes its 8-byte argument slot as.
enum class ArgKind { Integer, Text8, Text16, Guid };

// Hands out argument slots in the order the format takes them. Pointer kinds
// must come back as addresses of NUL-terminated text (8- or 16-bit) or of 16
// GUID bytes.
class ArgumentSource {
 public:
  virtual ~ArgumentSource() = default;
  virtual uint64_t Take(ArgKind Kind) = 0;
};

struct ModelWidth {
  int32_t Value;
  size_t End;  // index of the first character not used
};

// The width reader, from Format[Start].
ModelWidth ModelParseWidth(const char *Format, size_t Start);

// The status's name, or null.
const char *ModelStatusName(uint64_t Status);

// Formats into Out (the characters before the NUL; they may include NUL bytes
// from '%c' or '%S') and returns their count. Room must be at least 1.
size_t ModelFormat(size_t Room, const char *Format, ArgumentSource &Args, std::string &Out);

}  // namespace orv::fuzz

#endif
