// boardinfo mkfv: a volume holding the board data, the DSDT and, optionally,
// the driver itself, ready for a firmware build or a host run.
#include <cstring>

#include "Host/Guid.h"
#include "Host/KnownGuids.h"
#include "Host/PeLoader.h"
#include "Tools/CommandSupport.h"
#include "Tools/VolumeWriter.h"

namespace orv::tools {
namespace {

// Builds a firmware volume from the command line: options are collected first, then turned into a
// list of files, checked for repeated names and written in one step. The order in the volume is
// fixed as board data, DSDT, driver, then the extra files as given. Faults found on the way are
// thrown as CommandError, which leaves the output untouched because writing comes last.
struct NamedType {
  const char *Name;
  EFI_FV_FILETYPE Type;
};

constexpr NamedType kFileTypes[] = {
    {"raw", EFI_FV_FILETYPE_RAW},       {"freeform", EFI_FV_FILETYPE_FREEFORM},
    {"driver", EFI_FV_FILETYPE_DRIVER}, {"application", EFI_FV_FILETYPE_APPLICATION},
    {"peim", EFI_FV_FILETYPE_PEIM},     {"fv", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
};

// Names are tried first, then the text is read as hexadecimal with or without 0x, so "10" means
// 16. The result must fit the one-byte type field and not be zero.
EFI_FV_FILETYPE ParseFileType(const std::string &Text, const std::string &Arg) {
  for (const NamedType &T : kFileTypes)
    if (Text == T.Name) return T.Type;
  char *End = nullptr;
  unsigned long Value = std::strtoul(Text.c_str(), &End, 16);
  // strtoul stops at the first character it cannot use, so "7x" leaves End on the x and is
  // refused. Empty text leaves End on the terminator and needs its own test.
  if (Text.empty() || *End != '\0' || Value == 0 || Value > 0xFF)
    throw CommandError("--file " + Arg + ": unknown file type '" + Text + "'");
  return static_cast<EFI_FV_FILETYPE>(Value);
}

// GUID:TYPE:FILE. A raw file carries FILE's bytes as they are, any other
// type carries them as one raw section.
File ParseExtraFile(const std::string &Arg) {
  size_t First = Arg.find(':');
  // A missing first colon carries npos into Second, so one test covers both. Colons after the
  // second belong to the path: in G:raw:a:b the file is "a:b".
  size_t Second = First == std::string::npos ? First : Arg.find(':', First + 1);
  if (Second == std::string::npos) throw CommandError("--file " + Arg + ": expected GUID:TYPE:FILE");
  File F{};
  if (!host::ParseGuid(Arg.substr(0, First), F.Name))
    throw CommandError("--file " + Arg + ": '" + Arg.substr(0, First) + "' is not a GUID");
  F.Type = ParseFileType(Arg.substr(First + 1, Second - First - 1), Arg);
  std::string Path = Arg.substr(Second + 1);
  if (Path.empty()) throw CommandError("--file " + Arg + ": no file named");
  Bytes Data = ReadInputFile(Path);
  if (F.Type == EFI_FV_FILETYPE_RAW)
    F.Data = std::move(Data);
  else
    F.Sections.push_back(RawSection(Data));
  return F;
}

// Only what the emulation's loader would run goes into a driver file.
void CheckDriverImage(const std::string &Path, const Bytes &Image) {
  host::PeImageInfo Info;
  std::string Error;
  if (!host::InspectPeImage(Image, Info, Error)) throw CommandError(Path + ": " + Error);
}

const char *kUsage =
    "usage: boardinfo mkfv -o OUT [--board-data FILE]... [--dsdt FILE] [--driver FILE.efi] "
    "[--file GUID:TYPE:FILE]...";

}  // namespace

int MkfvCommand(const std::vector<std::string> &Args) {
  std::string Out;
  std::vector<std::string> BoardData, Extra;
  std::string Dsdt, Driver;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string &A = Args[I];
    // Takes the following argument and advances the loop's own index, so the loop does not see it
    // again as an option. It is taken whatever it looks like: "-o --dsdt" names an output called
    // "--dsdt".
    auto Value = [&]() -> std::string {
      if (I + 1 >= Args.size()) throw CommandError("mkfv: " + A + " needs a value");
      return Args[++I];
    };
    if (A == "-o" || A == "--output") {
      Out = Value();
    } else if (A == "--board-data") {
      BoardData.push_back(Value());
    } else if (A == "--dsdt") {
      if (!Dsdt.empty()) throw CommandError("mkfv: --dsdt given twice");
      Dsdt = Value();
    } else if (A == "--driver") {
      if (!Driver.empty()) throw CommandError("mkfv: --driver given twice");
      Driver = Value();
    } else if (A == "--file") {
      Extra.push_back(Value());
    } else {
      throw CommandError("mkfv: unknown argument '" + A + "'; " + kUsage);
    }
  }
  if (Out.empty()) throw CommandError(std::string("mkfv: no output named (-o OUT); ") + kUsage);

  std::vector<File> Files;
  // Repeated --board-data options share one file, one section each in the order given, since two
  // files of the same GUID would be refused below.
  if (!BoardData.empty()) {
    File F{host::kBoardDataFileGuid, EFI_FV_FILETYPE_FREEFORM, {}, {}};
    for (const std::string &Path : BoardData) F.Sections.push_back(FreeformSection(host::kBoardDataSectionGuid, ReadInputFile(Path)));
    Files.push_back(std::move(F));
  }
  if (!Dsdt.empty()) Files.push_back({host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM, {RawSection(ReadInputFile(Dsdt))}, {}});
  if (!Driver.empty()) {
    EFI_GUID Name;
    if (!host::ParseGuid(ORV_MODULE_GUID, Name)) throw CommandError("mkfv: this build has no module GUID");
    Bytes Image = ReadInputFile(Driver);
    // Checked before the image is wrapped in sections, so a refusal names the path the user gave.
    CheckDriverImage(Driver, Image);
    Files.push_back({Name,
                     EFI_FV_FILETYPE_DRIVER,
                     {Pe32Section(Image), DxeDepexTrueSection(), UserInterfaceSection(ORV_MODULE_NAME)},
                     {}});
  }
  for (const std::string &Arg : Extra) Files.push_back(ParseExtraFile(Arg));
  // Compares each pair once, the built-in names included, so a --file reusing the board-data GUID
  // is caught too.
  for (size_t I = 0; I < Files.size(); ++I)
    for (size_t J = 0; J < I; ++J)
      if (host::SameGuid(Files[I].Name, Files[J].Name))
        throw CommandError("mkfv: two files named " + host::FormatGuid(Files[I].Name));

  // The volume is built completely before the writer is called, so an error while building it
  // leaves an existing OUT as it was.
  WriteFileAtomically(Out, BuildVolume(Files));
  return 0;
}

}  // namespace orv::tools
