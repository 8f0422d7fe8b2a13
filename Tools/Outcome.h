// How a command ended: one table of outcomes, their JSON names, exit
// statuses and meanings. The help text, the JSON writer and the exit status
// are all read from it, and a test holds the table in docs/boardinfo.md to it.
#ifndef ORV_TOOLS_OUTCOME_H_
#define ORV_TOOLS_OUTCOME_H_

#include <cstddef>
#include <string>

namespace orv::tools {

enum class Outcome {
  Published,
  SteppedAside,
  Halted,
  Failed,
  Refused,
  InvalidRecord,
  Faulted,
  TimedOut,
  NotInstalled,
  BoardFaults,
  InternalError,
  OutputFailed,
};

struct OutcomeRow {
  Outcome What;
  const char *Name;  // as `--json` writes it in "outcome"
  int Exit;
  const char *Meaning;
};

// In exit-status order; outcomes that share a status are adjacent.
inline constexpr OutcomeRow kOutcomes[] = {
    {Outcome::Published, "published", 0,
     "the driver installed its record and the record holds up (`check`: and the board has nothing wrong)"},
    {Outcome::SteppedAside, "stepped-aside", 0,
     "a record was installed before the driver started (`--preinstalled`) and the driver returned without "
     "installing one"},
    {Outcome::Halted, "halted", 1,
     "the driver halted at an assertion: after it, no call for 300 ms and only its own code running"},
    {Outcome::Failed, "failed", 1, "the entry call returned an error status"},
    {Outcome::Refused, "refused", 2,
     "bad arguments, or an input was refused (one line on standard error names the file and the fault; nothing is "
     "written)"},
    {Outcome::InvalidRecord, "invalid-record", 3,
     "the driver installed a record that does not hold up (a null PCI field, a field outside every buffer it was "
     "given)"},
    {Outcome::Faulted, "faulted", 4,
     "the driver faulted (bad memory access, breakpoint, illegal instruction, stack overflow, a system call)"},
    {Outcome::TimedOut, "timed-out", 5, "the entry call neither returned nor halted within the time limit (`--timeout`, default 10 s)"},
    {Outcome::NotInstalled, "not-installed", 6,
     "the entry call returned EFI_SUCCESS without installing a record, and none was installed before it"},
    {Outcome::BoardFaults, "board-faults", 7,
     "`check`: the record holds up, but the board would boot with something wrong (each finding is listed)"},
    {Outcome::InternalError, "internal-error", 70, "a fault of boardinfo itself, never caused by an input"},
    {Outcome::OutputFailed, "output-failed", 74,
     "standard output could not be written (a full disk, a closed descriptor); standard error names the error"},
};

constexpr const OutcomeRow &RowOf(Outcome O) {
  for (const OutcomeRow &R : kOutcomes)
    if (R.What == O) return R;
  return kOutcomes[0];
}
constexpr int ExitStatusOf(Outcome O) { return RowOf(O).Exit; }
constexpr const char *NameOf(Outcome O) { return RowOf(O).Name; }

// The exit statuses as `boardinfo help` lists them: "  0   published: ...".
inline std::string ExitStatusHelp() {
  std::string S = "Exit status: outcome (as --json names it): meaning\n";
  int Last = -1;
  for (const OutcomeRow &R : kOutcomes) {
    std::string Code = R.Exit == Last ? "" : std::to_string(R.Exit);
    S += "  " + Code + std::string(4 - Code.size(), ' ') + R.Name + ": " + R.Meaning + "\n";
    Last = R.Exit;
  }
  return S + "  volumes, mkfv and map end in 0 when done, 2 when refused, 70 on an internal error, 74 when "
             "standard output cannot be written. check over several boards ends in the highest status of them.";
}

}  // namespace orv::tools

#endif
