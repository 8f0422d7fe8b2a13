// Reading an input file (volume, flash image, driver image) whole, bounded:
// one regular file, at most a limit of bytes, in one bulk read. Devices,
// FIFOs, sockets and directories are refused before anything is read, so
// /dev/zero or a FIFO with no writer can neither hang the tool nor fill its
// memory; a file past the limit is refused from its size.
#ifndef ORV_BASE_INPUT_FILE_H_
#define ORV_BASE_INPUT_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Result.h"

namespace orv::base {

// Real flash images are 64 MiB at most; the limit leaves room above that.
inline constexpr uint64_t kDefaultInputLimit = 256u << 20;

// The file's bytes, or a refusal in one line that names the file and what
// was wrong ("board.rom: 3221225472 bytes, more than the input limit of
// 256 MiB"). OverLimit, when given, is set for that refusal alone: the limit
// is the caller's to raise, and the caller knows how it is raised.
Result<std::shared_ptr<const std::vector<uint8_t>>> ReadInputFile(const std::string &Path, uint64_t Limit,
                                                                  bool *OverLimit = nullptr);

// An input's bytes and what keeps them alive: a view the volume parser
// takes without a copy.
struct InputBytes {
  std::shared_ptr<const void> Keep;
  const uint8_t *Data = nullptr;
  size_t Size = 0;
};

// The same checks and refusals as ReadInputFile, but the file is mapped
// (private, read-only) rather than copied: no page to allocate and fill. A
// file that shrinks under the map does not kill the tool with SIGBUS: the
// bytes gone read as zeros and MappedInputsUnchanged says so. An empty file,
// or one the kernel will not map, is read instead.
Result<InputBytes> MapInputFile(const std::string &Path, uint64_t Limit, bool *OverLimit = nullptr);

// Success while every file MapInputFile mapped, and still kept, is as it was
// when mapped (size, modification and status-change times, no page gone);
// otherwise one line naming the first that changed. A command checks it after
// its last read of the inputs' bytes (the parse, and a run's diagnosis and
// board check) and before it reports, since a map sees later writes.
Result<void> MappedInputsUnchanged();

// What to say of a refused parse: MappedInputsUnchanged's refusal when a
// mapped input changed (the bytes refused may be the zeros of a file that
// shrank under its map), Refusal otherwise.
Result<void> ChangedInputOr(Result<void> Refusal);

// Standard input read to its end, refused as soon as more than Limit bytes
// arrive (a pipe has no size to check first) and when it is a terminal.
// Messages name it "standard input".
Result<std::shared_ptr<const std::vector<uint8_t>>> ReadStandardInput(uint64_t Limit, bool *OverLimit = nullptr);

// What a file that is not a regular one is, for messages ("a FIFO").
const char *FileKind(mode_t Mode);

}  // namespace orv::base

#endif
