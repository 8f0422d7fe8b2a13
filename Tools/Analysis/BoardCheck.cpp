// What `check` finds wrong with a board whose driver published a record:
// an optional table missing or present against the board's declared shape,
// a DSDT that is not one, a board-data signature present twice, a field the
// driver changed after installing the record.
#include <cstdio>

#include "Tools/Analysis/VolumeSurvey.h"
#include "Tools/Analysis/RunReport.h"

namespace orv::tools {

// The one judgement of what the DSDT field points at: its first fault as a
// finding, or none when it is a sound DSDT.
std::optional<Finding> JudgeDsdt(const Report &R) {
  const DsdtFacts &D = R.DsdtInfo;
  const FindingPlace At = FieldPlace("DSDT", R.Dsdt);
  const std::string Length = std::to_string(R.DsdtLength) + " bytes";
  // Where opens the text of each finding returned below, so every fault text continues it with a
  // space or a colon. The volume and offset go in only when the record's pointer resolved to a
  // volume; otherwise the length stands alone.
  const std::string Where = "the DSDT the record points at (" + Length +
                            (R.Dsdt.Resolved ? ", volume " + std::to_string(R.Dsdt.Volume) + " offset " + Hex(R.Dsdt.Offset) : "") +
                            ")";
  auto Fault = [&](FindingKind Kind, std::optional<std::string> Expected, std::optional<std::string> Found,
                   const std::string &Text) { return Finding{Kind, At, std::move(Expected), std::move(Found), Where + Text}; };
  // Tested first because source text also fails the signature test further down, which could only
  // quote its first bytes. Here the finding can say what to compile, and names the output file
  // when the source gives one.
  if (!D.IsDsdt && LooksLikeAslSource(R.DsdtBytes.data(), R.DsdtBytes.size())) {
    const std::string Aml = AslOutputName(R.DsdtBytes.data(), R.DsdtBytes.size());
    return Fault(FindingKind::NotADsdt, "DSDT", D.Signature,
                 " is ASL source text, not a compiled table: compile the source with iasl, which writes " +
                     (Aml.empty() ? std::string("a .aml file named after it") : Printable(Aml) + ", as its DefinitionBlock names") +
                     ", and pack that file as the DSDT");
  }
  // An empty section is told apart before the test for one too short to hold a signature, so that
  // it gets its own wording.
  if (R.DsdtLength == 0)
    return Fault(FindingKind::NotADsdt, "DSDT", Length,
                 " is empty: the first raw section of the ACPI table storage file holds no bytes");
  if (!D.Read) return Fault(FindingKind::NotADsdt, "DSDT", Length, " is too short to hold a table signature");
  if (!D.IsDsdt)
    return Fault(FindingKind::NotADsdt, "DSDT", D.Signature,
                 " begins with \"" + Printable(D.Signature) + "\", not the signature DSDT: the first raw section of the "
                 "ACPI table storage file is not a DSDT");
  // From here the signature is DSDT. A header that claims 200 bytes in a 120-byte section is
  // reported as "at most 120 bytes" expected and "200 bytes" found, before the checksum is judged
  // at all.
  if (D.TableLength > R.DsdtLength)
    return Fault(FindingKind::LengthPastSection, "at most " + Length, std::to_string(D.TableLength) + " bytes",
                 ": its checksum " + ChecksumText(D));
  // ChecksumHolds has no value when there was no sum to judge, so this test must stay ahead of the
  // dereference that follows.
  if (!D.ChecksumHolds) return Fault(FindingKind::CutTable, "a 36-byte table header", Length, ": its checksum " + ChecksumText(D));
  if (!*D.ChecksumHolds) {
    char Sum[8];
    std::snprintf(Sum, sizeof Sum, "0x%02x", D.Sum);
    return Fault(FindingKind::Checksum, "0x00", Sum,
                 std::string(": its checksum fails: its bytes sum to ") + Sum + ", not 0x00");
  }
  return std::nullopt;
}

// Findings come out in a fixed order: optional tables against the declared shape, the DSDT,
// repeated signatures, then changed fields. Required tables are passed over in the first loop, so
// a null required field yields no finding here.
std::vector<Finding> CheckBoard(const Report &R, const fv::VolumeSet &Set, const VolumeSurvey &Survey, const BoardShape &Shape) {
  std::vector<Finding> Out;
  for (const BoardTable &T : kBoardTables) {
    if (T.Required) continue;
    const FieldTarget &Field = R.*T.Field;
    if (Shape.DeclaresAbsent(T)) {
      if (Field.Set)
        Out.push_back({FindingKind::DeclaredAbsent, FieldPlace(T.Name, Field), std::nullopt, Place(R, Field),
                       std::string("the board declares no ") + T.Name + " table, yet the record points at one, at " +
                           Place(R, Field)});
      // Leaves the loop body whether or not the field was set, so a table declared absent is never
      // also reported as missing.
      continue;
    }
    if (!Field.Set)
      Out.push_back({FindingKind::MissingTable, FieldPlace(T.Name, Field), T.Signature, std::nullopt,
                     std::string("the ") + T.Name + " table is missing: the record's field is null (declare it " +
                         "absent if the board has none)"});
  }
  // A null DSDT field is not judged, since JudgeDsdt describes the bytes the record points at.
  if (R.Dsdt.Set)
    if (std::optional<Finding> Dsdt = JudgeDsdt(R)) Out.push_back(*Dsdt);
  if (Survey.BoardData)
    for (const BoardTable &T : kBoardTables) {
      if (!T.InBoardData) continue;
      std::vector<size_t> At = SignatureOffsets(*Survey.BoardData, T.Signature);
      if (At.size() < 2) continue;
      // The place given is the second occurrence, At[1], because the first is the one the driver
      // uses.
      Out.push_back({FindingKind::DuplicateSignature, BoardDataPlace(Set, *Survey.BoardData, At[1]), std::string("one ") + T.Signature, std::to_string(At.size()),
                     BoardDataText(*Survey.BoardData) + " holds " + T.Signature + " " + std::to_string(At.size()) +
                         " times, at volume offsets " + OffsetList(*Survey.BoardData, At) + "; the driver takes the first"});
    }
  // Each change carries both values, the installed one as expected and the later one as found.
  for (const RecordChange &C : R.Changes) {
    FindingPlace P;
    P.Field = C.Field;
    Out.push_back({FindingKind::RecordChanged, P, Hex(C.Installed), Hex(C.Now),
                   "the driver changed the " + C.Field + " field after installing the record"});
  }
  return Out;
}

}  // namespace orv::tools
