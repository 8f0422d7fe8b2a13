// The inputs as the command line names them: a path, or "-" for standard
// input, read once. Every room reads its inputs through these, so the
// refusals are worded alike wherever an input is read.
#ifndef ORV_TOOLS_INPUTS_H_
#define ORV_TOOLS_INPUTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/InputFile.h"
#include "Base/Result.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

// The options that raise the limits an input is read and decoded within;
// the refusals of a limit name them, since only the tool knows its options.
inline constexpr const char *kInputLimitOption = "--max-input";
inline constexpr const char *kDecodeBudgetOption = "--max-decoded";

// One regular file, whole, in one read: devices, FIFOs and files past the
// limit are refused with a message naming the option that raises it. "-" is
// standard input, read within the same limit; it can be read once.
base::Result<std::shared_ptr<const std::vector<uint8_t>>> ReadInputFile(const std::string &Path, uint64_t Limit);
// The same input mapped instead of copied (base::MapInputFile); standard
// input is read as above. A command that maps its inputs checks
// base::MappedInputsUnchanged before it reports.
base::Result<base::InputBytes> MapInputFile(const std::string &Path, uint64_t Limit);
// The name an input goes by in reports: "standard input" for "-".
std::string InputName(const std::string &Path);

// Why a section cannot be read, as the tool says it: fv::SectionFaultText,
// and for a section refused for the run's decode limits the option that
// raises them. AdvisedFault is the fault alone, for JSON's "fault".
std::string AdvisedFaultText(const fv::SectionFault &F);
std::string AdvisedFault(const fv::SectionFault &F);

}  // namespace orv::tools

#endif
