// boardinfo volumes: the volumes, files and sections the emulation sees in
// each file, nested volumes indented under the section that holds them, each
// with its offset in the volume and in the input file; with --json the same
// facts as one object.
#include <cstdio>

#include "Base/ByteText.h"
#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Tools/Commands/CommandSupport.h"
#include "Tools/Inputs.h"
#include "Tools/Render/JsonContract.h"
#include "Tools/Analysis/RunReport.h"
#include "Tools/Text.h"
#include "Tools/Analysis/VolumeText.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

using base::Hex;
namespace {

using fv::FileNode;
using fv::SectionNode;
using fv::Volume;

// The two files the driver reads, for a label: a key for JSON, words for text.
const char *DriverReads(const EFI_GUID &Name, bool Words = false) {
  if (base::SameGuid(Name, host::kBoardDataFileGuid)) return Words ? "the board-data file" : "board-data";
  if (base::SameGuid(Name, host::kAcpiTableStorageFileGuid))
    return Words ? "the ACPI table storage file" : "acpi-table-storage";
  return nullptr;
}

std::string At(const Volume &V, size_t Offset) { return Hex(Offset) + " (" + FlashText(V.Locate(Offset)) + ")"; }

void PrintVolume(const fv::VolumeSet &Set, const Volume &V, int Indent);

void PrintSections(const fv::VolumeSet &Set, const Volume &V, const std::vector<SectionNode> &Sections, int Indent) {
  for (const SectionNode &S : Sections) {
    std::string Line = std::string(Indent, ' ') + "section " + fv::SectionTypeName(S.Type) + " at " +
                       At(V, S.Offset) + ", " + Hex(S.Size) + " bytes";
    if (S.Type == EFI_SECTION_FREEFORM_SUBTYPE_GUID || S.Type == EFI_SECTION_GUID_DEFINED)
      Line += ", " + base::FormatGuid(S.Guid);
    if (!S.Text.empty()) Line += ", \"" + Printable(S.Text) + "\"";
    if (S.Open != fv::Opening::None) Line += " (" + OpeningText(S) + ")";
    if (S.NestedVolume >= 0) Line += ": volume " + std::to_string(S.NestedVolume);
    if (S.Broken) Line += ", cannot be read: " + Printable(AdvisedFaultText(*S.Broken));
    std::printf("%s\n", Line.c_str());
    PrintSections(Set, V, S.Children, Indent + 2);
    if (S.NestedVolume >= 0) PrintVolume(Set, Set.Volumes()[S.NestedVolume], Indent + 2);
  }
}

void PrintVolume(const fv::VolumeSet &Set, const Volume &V, int Indent) {
  std::string Pad(Indent, ' ');
  std::printf("%svolume %zu: %s, %s, %s bytes, file system %s%s, %zu file(s)\n", Pad.c_str(), V.Index,
              Printable(V.Source).c_str(), FlashText(V.Origin).c_str(), Hex(V.Length).c_str(),
              base::FormatGuid(V.FileSystem).c_str(), V.Named ? (", name " + base::FormatGuid(V.Name)).c_str() : "",
              V.Files.size());
  for (const FileNode &F : V.Files) {
    std::string Name = fv::UserInterfaceName(F.Sections);
    const char *Reads = DriverReads(F.Name, true);
    std::printf("%s  file %s, %s, at %s, %s bytes%s%s\n", Pad.c_str(), base::FormatGuid(F.Name).c_str(),
                fv::FileTypeName(F.Type), At(V, F.Offset).c_str(), Hex(F.Size).c_str(),
                Name.empty() ? "" : (", \"" + Printable(Name) + "\"").c_str(),
                Reads ? (std::string(", ") + Reads + " the driver reads").c_str() : "");
    PrintSections(Set, V, F.Sections, Indent + 4);
  }
  for (const fv::PadFile &P : V.Pads)
    std::printf("%s  pad file at %s, %s bytes\n", Pad.c_str(), At(V, P.Offset).c_str(), Hex(P.Size).c_str());
}

Json Place(const Volume &V, size_t Offset) {
  fv::FlashLocation L = V.Locate(Offset);
  return {{"offset", Offset}, {"flash", L.Flash}, {"decoded", L.Decoded}};
}

void Merge(Json &Into, const Json &From) {
  for (auto It = From.begin(); It != From.end(); ++It) Into[It.key()] = It.value();
}

Json SectionsJson(const Volume &V, const std::vector<SectionNode> &Sections) {
  Json Out = Json::array();
  for (const SectionNode &S : Sections) {
    Json J = {{"type", S.Type}, {"type_name", fv::SectionTypeName(S.Type)}, {"size", S.Size}};
    Merge(J, Place(V, S.Offset));
    if (S.Type == EFI_SECTION_FREEFORM_SUBTYPE_GUID || S.Type == EFI_SECTION_GUID_DEFINED)
      J["guid"] = base::FormatGuid(S.Guid);
    if (!S.Text.empty()) J["text"] = JsonBytes(S.Text);
    if (S.Open != fv::Opening::None) {
      J["opening"] = OpeningText(S);
      J["opened"] = S.Open != fv::Opening::NotOpened;
    }
    if (S.Open == fv::Opening::Decoded) J["decoded_stream"] = {{"at", S.DecodedAt}, {"size", S.DecodedSize}};
    if (S.NestedVolume >= 0) J["volume"] = S.NestedVolume;
    if (S.Broken) {
      const fv::SectionFault &F = *S.Broken;
      const char *Reach = F.Spoils == fv::SectionFault::Reach::File       ? "file"
                          : F.Spoils == fv::SectionFault::Reach::Contents ? "contents"
                                                                            : "stream";
      J["broken"] = {{"fault", JsonBytes(AdvisedFault(F))}, {"status", StatusName(F.Status)}, {"spoils", Reach}};
      if (F.HasValues) J["broken"]["expected"] = F.Expected, J["broken"]["found"] = F.Found;
    }
    if (!S.Children.empty()) J["sections"] = SectionsJson(V, S.Children);
    Out.push_back(J);
  }
  return Out;
}

Json VolumeJson(const Volume &V) {
  Json Files = Json::array(), Pads = Json::array(), Skipped = Json::array(), Duplicates = Json::array();
  for (const FileNode &F : V.Files) {
    const char *Reads = DriverReads(F.Name);
    Json J = {{"name", base::FormatGuid(F.Name)}, {"type", F.Type}, {"type_name", fv::FileTypeName(F.Type)},
              {"size", F.Size}, {"header_size", F.HeaderSize}, {"pad", false},
              {"read_by_driver", Reads ? Json(Reads) : Json(nullptr)}, {"sections", SectionsJson(V, F.Sections)}};
    Merge(J, Place(V, F.Offset));
    Files.push_back(J);
  }
  for (const fv::PadFile &P : V.Pads) {
    Json J = {{"size", P.Size}, {"pad", true}};
    Merge(J, Place(V, P.Offset));
    Pads.push_back(J);
  }
  for (const fv::SkippedFile &S : V.Skipped) {
    Json J = {{"name", base::FormatGuid(S.Name)}};
    Merge(J, Place(V, S.Offset));
    Skipped.push_back(J);
  }
  for (const fv::DuplicateFile &D : V.Duplicates)
    Duplicates.push_back({{"file", base::FormatGuid(D.Name)}, {"first_offset", D.FirstOffset}, {"offset", D.Offset}});
  return {{"index", V.Index},
          {"source", JsonBytes(V.Source)},
          {"input", JsonBytes(V.Input)},
          {"flash", V.Origin.Flash},
          {"decoded", V.Origin.Decoded},
          {"parent", V.Parent < 0 ? Json(nullptr) : Json(V.Parent)},
          {"length", V.Length},
          {"file_system", base::FormatGuid(V.FileSystem)},
          {"name", V.Named ? Json(base::FormatGuid(V.Name)) : Json(nullptr)},
          {"files", Files},
          {"pad_files", Pads},
          {"skipped", Skipped},
          {"skipped_count", V.SkippedCount},
          {"duplicates", Duplicates}};
}

Json CandidateJson(const fv::VolumeCandidate &C) {
  Json J = {{"offset", C.Offset}, {"reason", JsonBytes(C.Reason)}};
  if (C.HasValues) J["expected"] = C.Expected, J["found"] = C.Found;
  return J;
}

}  // namespace

Json VolumeSetJson(const fv::VolumeSet &Set) {
  Json Inputs = Json::array(), Volumes = Json::array(), Unopened = Json::array(), Notes = Json::array();
  for (const fv::InputFacts &In : Set.Inputs()) {
    Json Refused = Json::array(), Other = Json::array(), LeftOut = Json::array();
    for (const fv::VolumeCandidate &C : In.Refused) Refused.push_back(CandidateJson(C));
    for (const fv::VolumeCandidate &C : In.OtherFileSystems) Other.push_back(CandidateJson(C));
    for (const fv::LeftOutVolume &L : In.LeftOut) {
      Json J = {{"source", JsonBytes(L.Source)}, {"flash", L.At.Flash}, {"decoded", L.At.Decoded},
                {"parent", L.Parent < 0 ? Json(nullptr) : Json(L.Parent)}, {"fault", JsonBytes(L.Why.Fault)},
                {"offset", L.Why.Offset}, {"file", L.Why.InFile ? Json(base::FormatGuid(L.Why.File)) : Json(nullptr)}};
      if (L.Why.HasValues) J["expected"] = L.Why.Expected, J["found"] = L.Why.Found;
      LeftOut.push_back(J);
    }
    Inputs.push_back({{"name", JsonBytes(In.Name)}, {"flash_image", In.FlashImage}, {"volumes", In.Volumes},
                      {"refused", Refused}, {"refused_count", In.RefusedCount}, {"other_file_systems", Other},
                      {"other_file_system_count", In.OtherFileSystemCount}, {"left_out", LeftOut}});
  }
  for (const Volume &V : Set.Volumes()) Volumes.push_back(VolumeJson(V));
  for (const fv::UnopenedSection &U : Set.Unopened())
    Unopened.push_back({{"volume", U.Volume}, {"file", base::FormatGuid(U.File)}, {"offset", U.Offset},
                        {"flash", U.At.Flash}, {"decoded", U.At.Decoded},
                        {"encoding", EncodingText(U.Type, U.CompressionType, U.Guid)}});
  for (const std::string &N : VolumeNotes(Set)) Notes.push_back(JsonBytes(N));
  return {{"inputs", Inputs}, {"volumes", Volumes}, {"unopened", Unopened}, {"notes", Notes}};
}

Command AddVolumesCommand(CLI::App &Root) {
  CLI::App *App = Root.add_subcommand("volumes", "List the volumes, files and sections the emulation sees in each file");
  auto Files = std::make_shared<std::vector<std::string>>();
  App->add_option("FILE", *Files,
                  "A volume file or a flash image (.fd, .rom), told apart by its contents: an FFS volume whose header "
                  "at offset 0 spans the file is a volume file, anything else is scanned for volumes; - is standard "
                  "input")
      ->required()
      ->type_name("");
  auto Limits = std::make_shared<InputLimits>();
  AddInputLimits(*App, *Limits, true);
  auto AsJson = std::make_shared<bool>(false);
  App->add_flag("--json", *AsJson, "The same facts as one JSON object on standard output");
  App->allow_extras();
  App->footer("Nested volumes are listed under the section that holds them; every offset is given in its volume and "
              "in the input file. Exit status 0, or 2 when an input is refused.");
  return {App, [App, Files, Limits, AsJson]() -> base::Result<int> {
            if (base::Result<void> Extras = RefuseExtras(*App); !Extras) return Extras.AsFailure();
            base::Result<uint64_t> Decoded = Limits->Decoded();
            if (!Decoded) return Decoded.AsFailure();
            base::Result<uint64_t> InputLimit = Limits->Input();
            if (!InputLimit) return InputLimit.AsFailure();
            fv::VolumeSet Set(*Decoded);
            if (base::Result<void> Handlers = Limits->ApplyHandlers(Set); !Handlers) return Handlers.AsFailure();
            for (const std::string &Path : *Files) {
              base::Result<base::InputBytes> Data = MapInputFile(Path, *InputLimit);
              if (!Data) return Data.AsFailure();
              const fv::ByteView Bytes{Data->Data, Data->Size};
              base::Result<void> Added = IsVolumeFile(Bytes.Data, Bytes.Size)
                                             ? Set.AddVolumeFile(InputName(Path), Bytes, Data->Keep)
                                             : Set.AddFlashImage(InputName(Path), Bytes, Data->Keep);
              if (!Added) return base::ChangedInputOr(Added).AsFailure();
            }
            if (base::Result<void> Finished = Set.OpenNestedVolumes(); !Finished) return base::ChangedInputOr(Finished).AsFailure();
            if (base::Result<void> Same = base::MappedInputsUnchanged(); !Same) return Same.AsFailure();
            if (*AsJson) {
              Json Out = JsonHead("volumes");
              Out.update(VolumeSetJson(Set));
              std::fputs(DumpJson(Out).c_str(), stdout);
              return kExitDone;
            }
            for (const std::string &Note : VolumeNotes(Set)) std::printf("note: %s\n", Printable(Note).c_str());
            for (const fv::InputFacts &In : Set.Inputs())
              if (In.Volumes.empty())
                std::printf("%s offers no volume to the firmware\n", Printable(In.Name).c_str());
            for (const Volume &V : Set.Volumes())
              if (V.Parent < 0) PrintVolume(Set, V, 0);
            return kExitDone;
          }};
}

}  // namespace orv::tools
