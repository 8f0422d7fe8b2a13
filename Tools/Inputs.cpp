#include "Tools/Inputs.h"

namespace orv::tools {

namespace {

// Read(&OverLimit)'s result, its refusal with the option that raises the
// limit when the input was over it (the message ends with the limit's figure).
template <typename ReadWithin>
auto Advised(ReadWithin Read) -> decltype(Read(nullptr)) {
  bool OverLimit = false;
  auto Got = Read(&OverLimit);
  if (Got || !OverLimit) return Got;
  return base::Err(Got.Error() + " (raise it with " + kInputLimitOption + ")");
}

}  // namespace

base::Result<std::shared_ptr<const std::vector<uint8_t>>> ReadInputFile(const std::string &Path, uint64_t Limit) {
  if (Path.empty()) return base::Err("an input is named by an empty file name");
  if (Path != "-") return Advised([&](bool *OverLimit) { return base::ReadInputFile(Path, Limit, OverLimit); });
  static bool Read = false;
  if (Read) return base::Err("standard input (-) is named twice; it can be read once");
  Read = true;
  return Advised([&](bool *OverLimit) { return base::ReadStandardInput(Limit, OverLimit); });
}

base::Result<base::InputBytes> MapInputFile(const std::string &Path, uint64_t Limit) {
  if (Path.empty() || Path == "-") {
    base::Result<std::shared_ptr<const std::vector<uint8_t>>> Read = ReadInputFile(Path, Limit);
    if (!Read) return Read.AsFailure();
    const std::vector<uint8_t> &Bytes = **Read;
    return base::InputBytes{*Read, Bytes.data(), Bytes.size()};
  }
  return Advised([&](bool *OverLimit) { return base::MapInputFile(Path, Limit, OverLimit); });
}

std::string InputName(const std::string &Path) { return Path == "-" ? "standard input" : Path; }

std::string AdvisedFault(const fv::SectionFault &F) {
  if (!F.OverLimit) return F.Fault;
  std::string Said = F.Fault;
  const std::string Advice = std::string("raise it with ") + kDecodeBudgetOption;
  // Inside the figures' parentheses; a fault whose clause is not where it is
  // said to close still gets the advice, at its end.
  if (const size_t At = F.OverLimit->FiguresEnd; At < Said.size() && Said[At] == ')')
    Said.insert(At, "; " + Advice);
  else
    Said += " (" + Advice + ")";
  return Said;
}

std::string AdvisedFaultText(const fv::SectionFault &F) {
  fv::SectionFault Said = F;
  Said.Fault = AdvisedFault(F);
  return fv::SectionFaultText(Said);
}

}  // namespace orv::tools
