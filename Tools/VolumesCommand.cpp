// boardinfo volumes: the volumes, files and sections the emulation sees in
// each file, nested volumes indented under the section that holds them.
#include <cstdio>

#include "Host/ByteText.h"
#include "Host/Guid.h"
#include "Host/VolumeSet.h"
#include "Tools/CommandSupport.h"
#include "Tools/Text.h"

namespace orv::tools {
namespace {

using host::FileNode;
using host::Hex;
using host::SectionNode;
using host::Volume;

// Loads every named input into one VolumeSet, finishes the set, then prints it as an indented
// tree. AddVolumesCommand registers the options and returns the action that does this. PrintVolume
// and PrintSections call each other, because a section can hold a volume, hence this declaration
// ahead of both. Printing starts only once all inputs are added and Finish has succeeded, so a
// refused input yields an error and no partial listing.
void PrintVolume(const host::VolumeSet &Set, const Volume &V, int Indent);

// Depth first: each section's line comes before its children, and those before the volume it
// holds.
void PrintSections(const host::VolumeSet &Set, const std::vector<SectionNode> &Sections, int Indent) {
  for (const SectionNode &S : Sections) {
    std::string Line = std::string(Indent, ' ') + "section " + host::SectionTypeName(S.Type) + " at " + Hex(S.Offset) +
                       ", " + Hex(S.Size) + " bytes";
    // The GUID is shown for these two section types only.
    if (S.Type == EFI_SECTION_FREEFORM_SUBTYPE_GUID || S.Type == EFI_SECTION_GUID_DEFINED)
      Line += ", " + host::FormatGuid(S.Guid);
    if (!S.Text.empty()) Line += ", \"" + Printable(S.Text) + "\"";
    if (!S.Note.empty()) Line += " (" + Printable(S.Note) + ")";
    // NestedVolume is an index into Set.Volumes(), negative when the section holds none, so it is
    // tested before each use as a subscript.
    if (S.NestedVolume >= 0) Line += ": volume " + std::to_string(S.NestedVolume);
    std::printf("%s\n", Line.c_str());
    PrintSections(Set, S.Children, Indent + 2);
    if (S.NestedVolume >= 0) PrintVolume(Set, Set.Volumes()[S.NestedVolume], Indent + 2);
  }
}

// Searches depth first and returns the text of the first user-interface section, or an empty
// string when there is none. It follows Children but not NestedVolume, so a file is not given the
// name of a file in a volume it carries.
std::string UiName(const std::vector<SectionNode> &Sections) {
  for (const SectionNode &S : Sections) {
    if (S.Type == EFI_SECTION_USER_INTERFACE) return S.Text;
    // An empty result from the children does not end the search; the next sibling is tried.
    std::string Inner = UiName(S.Children);
    if (!Inner.empty()) return Inner;
  }
  return "";
}

// With Indent 0 the volume starts at column 0, its files at 2 and their sections at 4; a volume
// nested in such a section is printed with Indent 6.
void PrintVolume(const host::VolumeSet &Set, const Volume &V, int Indent) {
  std::string Pad(Indent, ' ');
  std::printf("%svolume %zu: %s, %s bytes, file system %s, %zu file(s)\n", Pad.c_str(), V.Index,
              Printable(V.Source).c_str(),
              Hex(V.Length).c_str(), host::FormatGuid(V.FileSystem).c_str(), V.Files.size());
  for (const FileNode &F : V.Files) {
    std::string Name = UiName(F.Sections);
    std::printf("%s  file %s, %s, at %s, %s bytes%s\n", Pad.c_str(), host::FormatGuid(F.Name).c_str(),
                host::FileTypeName(F.Type), Hex(F.Offset).c_str(), Hex(F.Size).c_str(),
                Name.empty() ? "" : (", \"" + Printable(Name) + "\"").c_str());
    PrintSections(Set, F.Sections, Indent + 4);
  }
}

}  // namespace

Command AddVolumesCommand(CLI::App &Root) {
  CLI::App *App = Root.add_subcommand("volumes", "List the volumes, files and sections the emulation sees in each file");
  // Shared, because the parser fills the vector and the returned action reads it after this
  // function has returned.
  auto Files = std::make_shared<std::vector<std::string>>();
  App->add_option("FILE", *Files,
                  "A volume file or a flash image (.fd, .rom), told apart by its contents: an FFS volume whose header "
                  "at offset 0 spans the file is a volume file, anything else is scanned for volumes; - is standard "
                  "input")
      ->required()
      ->type_name("");
  auto Limits = std::make_shared<InputLimits>();
  AddInputLimits(*App, *Limits, true);
  // Lets parsing succeed with leftover arguments, which RefuseExtras then turns into this
  // command's own error.
  App->allow_extras();
  App->footer("Nested volumes are listed under the section that holds them. Exit status 0, or 2 when an input is "
              "refused.");
  return {App, [App, Files, Limits]() -> host::Result<int> {
            if (host::Result<void> Extras = RefuseExtras(*App); !Extras) return Extras.Failed();
            host::Result<uint64_t> Decoded = Limits->Decoded();
            if (!Decoded) return Decoded.Failed();
            host::Result<uint64_t> InputLimit = Limits->Input();
            if (!InputLimit) return InputLimit.Failed();
            host::VolumeSet Set(*Decoded);
            for (const std::string &Path : *Files) {
              host::Result<std::shared_ptr<const std::vector<uint8_t>>> Data = ReadInputFile(Path, *InputLimit);
              if (!Data) return Data.Failed();
              // The contents, not the file's name, decide how the input is added.
              host::Result<void> Added = IsVolumeFile(**Data) ? Set.AddVolumeFile(InputName(Path), *Data)
                                                              : Set.AddFlashImage(InputName(Path), *Data);
              if (!Added) return Added.Failed();
            }
            if (host::Result<void> Finished = Set.Finish(); !Finished) return Finished.Failed();
            for (const std::string &Note : Set.Notes()) std::printf("note: %s\n", Printable(Note).c_str());
            for (const host::InputFacts &In : Set.Inputs())
              if (In.Volumes.empty())
                std::printf("%s offers no volume to the firmware\n", Printable(In.Name).c_str());
            // Only volumes without a parent start a tree; nested ones are reached through their
            // section and would otherwise be listed twice.
            for (const Volume &V : Set.Volumes())
              if (V.Parent < 0) PrintVolume(Set, V, 0);
            return kExitDone;
          }};
}

}  // namespace orv::tools
