// boardinfo mkfv: a volume holding the board data, the DSDT and, optionally,
// the driver itself and other files, ready for a firmware build or a host run.
#include <cstring>
#include <memory>

#include "Base/ByteText.h"
#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Host/PeLoader.h"
#include "VolumeLib/VolumeSet.h"
#include "IndustryStandard/PeImage.h"
#include "Tools/Commands/CommandSupport.h"
#include "Tools/Text.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::tools {

using fv::Volume;
using fv::BuildVolume;
using fv::Bytes;
using fv::DxeDepexTrueSection;
using fv::File;
using fv::FreeformSection;
using fv::Pe32Section;
using fv::PeiDepexTrueSection;
using fv::RawSection;
using fv::Section;
using fv::UserInterfaceSection;
using fv::VolumeImageFile;
namespace {

// How FILE's bytes go into a file of each named type.
enum class Wrap { AsIs, RawSection, Pe32, Pe32DxeDepex, Pe32PeiDepex, VolumeImage };

struct NamedType {
  const char *Name;
  EFI_FV_FILETYPE Type;
  Wrap How;
};

constexpr NamedType kFileTypes[] = {
    {"raw", EFI_FV_FILETYPE_RAW, Wrap::AsIs},
    {"freeform", EFI_FV_FILETYPE_FREEFORM, Wrap::RawSection},
    {"driver", EFI_FV_FILETYPE_DRIVER, Wrap::Pe32DxeDepex},
    {"application", EFI_FV_FILETYPE_APPLICATION, Wrap::Pe32},
    {"peim", EFI_FV_FILETYPE_PEIM, Wrap::Pe32PeiDepex},
    {"fv", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Wrap::VolumeImage},
};

// A number names any type a volume may hold: the defined ones (1 to 0x0F)
// and the OEM and debug ranges. Undefined types, the pad file (its name and
// contents are ignored by every reader) and the FFS range are refused.
bool UsableType(unsigned long Value) { return (Value >= 0x01 && Value <= 0x0F) || (Value >= 0xC0 && Value <= 0xEF); }

base::Result<NamedType> ParseFileType(const std::string &Text) {
  for (const NamedType &T : kFileTypes)
    if (Text == T.Name) return T;
  if (Text == "pad") return base::Err("a pad file cannot be written: readers skip its name and contents");
  char *End = nullptr;
  unsigned long Value = std::strtoul(Text.c_str(), &End, 16);
  if (Text.empty() || *End != '\0')
    return base::Err("unknown file type '" + Text + "' (raw, freeform, driver, application, peim, fv or a hex number)");
  if (Value == EFI_FV_FILETYPE_FFS_PAD)
    return base::Err("a pad file cannot be written: readers skip its name and contents");
  if (!UsableType(Value)) return base::Err("file type " + Text + " is undefined or reserved (use 01-0F, C0-EF)");
  return NamedType{"", static_cast<EFI_FV_FILETYPE>(Value),
                   Value == EFI_FV_FILETYPE_RAW ? Wrap::AsIs : Wrap::RawSection};
}

// Only what the emulation's loader would run goes into a driver file.
base::Result<void> CheckDriverImage(const std::string &Path, const Bytes &Image) {
  if (base::Result<host::PeImageInfo> Info = host::InspectPeImage(Image); !Info)
    return std::move(Info).Context(Path).AsFailure();
  return base::Success();
}

base::Result<void> CheckPeSignature(const std::string &Path, const Bytes &Image) {
  if (Image.size() < sizeof(UINT16) || base::ReadField<UINT16>(Image.data()) != EFI_IMAGE_DOS_SIGNATURE)
    return base::Err(Path + ": not a PE image (no MZ)");
  return base::Success();
}

// GUID:TYPE:FILE. What is wrong with the argument names it; what is wrong
// with the file names the file.
base::Result<File> ParseExtraFile(const std::string &Arg, uint64_t Limit) {
  const std::string Where = "--file " + Arg;
  size_t First = Arg.find(':');
  size_t Second = First == std::string::npos ? First : Arg.find(':', First + 1);
  if (Second == std::string::npos) return base::Err("expected GUID:TYPE:FILE").Context(Where);
  File F{};
  if (!base::ParseGuid(Arg.substr(0, First), F.Name))
    return base::Err("'" + Arg.substr(0, First) + "' is not a GUID").Context(Where);
  base::Result<NamedType> T = ParseFileType(Arg.substr(First + 1, Second - First - 1));
  if (!T) return std::move(T).Context(Where).AsFailure();
  F.Type = T->Type;
  std::string Path = Arg.substr(Second + 1);
  if (Path.empty()) return base::Err("no file named").Context(Where);
  base::Result<std::shared_ptr<const Bytes>> Read = ReadInputFile(Path, Limit);
  if (!Read) return Read.AsFailure();
  const Bytes &Data = **Read;
  base::Result<void> Checked = T->How == Wrap::Pe32DxeDepex                           ? CheckDriverImage(Path, Data)
                               : T->How == Wrap::Pe32 || T->How == Wrap::Pe32PeiDepex ? CheckPeSignature(Path, Data)
                                                                                      : base::Success();
  if (!Checked) return Checked.AsFailure();
  switch (T->How) {
    case Wrap::AsIs:
      F.Data = Data;
      break;
    case Wrap::RawSection:
      F.Sections.push_back(RawSection(Data));
      break;
    case Wrap::Pe32:
      F.Sections.push_back(Pe32Section(Data));
      break;
    case Wrap::Pe32DxeDepex:
      F.Sections = {Pe32Section(Data), DxeDepexTrueSection()};
      break;
    case Wrap::Pe32PeiDepex:
      F.Sections = {Pe32Section(Data), PeiDepexTrueSection()};
      break;
    case Wrap::VolumeImage:
      if (base::Result<void> Header = fv::CheckVolumeHeader(Data.data(), Data.size()); !Header)
        return std::move(Header).Context(Where + ": " + Path + " is not a volume").AsFailure();
      return VolumeImageFile(F.Name, Data).Context(Where);
  }
  return F;
}

// [GUID:]FILE: the freeform section's subtype, the board-data one when none
// is named. A prefix that is not a GUID is part of the file name.
base::Result<Section> BoardDataSection(const std::string &Arg, uint64_t Limit) {
  size_t Colon = Arg.find(':');
  EFI_GUID Subtype = host::kBoardDataSectionGuid;
  std::string Path = Arg;
  if (Colon != std::string::npos && base::ParseGuid(Arg.substr(0, Colon), Subtype)) Path = Arg.substr(Colon + 1);
  if (Path.empty()) return base::Err("--board-data " + Arg + ": no file named");
  base::Result<std::shared_ptr<const Bytes>> Data = ReadInputFile(Path, Limit);
  if (!Data) return Data.AsFailure();
  return FreeformSection(Subtype, **Data);
}

struct Options {
  std::string Out, Dsdt, Driver;
  std::vector<std::string> BoardData, Extra;
  InputLimits Limits;
};

base::Result<int> Run(const Options &O) {
  base::Result<uint64_t> Limit = O.Limits.Input();
  if (!Limit) return Limit.AsFailure();
  std::vector<File> Files;
  if (!O.BoardData.empty()) {
    File F{host::kBoardDataFileGuid, EFI_FV_FILETYPE_FREEFORM, {}, {}};
    for (const std::string &Arg : O.BoardData) {
      base::Result<Section> S = BoardDataSection(Arg, *Limit);
      if (!S) return S.AsFailure();
      F.Sections.push_back(std::move(*S));
    }
    Files.push_back(std::move(F));
  }
  if (!O.Dsdt.empty()) {
    base::Result<std::shared_ptr<const Bytes>> Dsdt = ReadInputFile(O.Dsdt, *Limit);
    if (!Dsdt) return Dsdt.AsFailure();
    Files.push_back({host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM, {RawSection(**Dsdt)}, {}});
  }
  if (!O.Driver.empty()) {
    EFI_GUID Name;
    if (!base::ParseGuid(ORV_MODULE_GUID, Name)) return base::Err("mkfv: this build has no module GUID");
    base::Result<std::shared_ptr<const Bytes>> Image = ReadInputFile(O.Driver, *Limit);
    if (!Image) return Image.AsFailure();
    if (base::Result<void> Checked = CheckDriverImage(O.Driver, **Image); !Checked) return Checked.AsFailure();
    Files.push_back({Name,
                     EFI_FV_FILETYPE_DRIVER,
                     {Pe32Section(**Image), DxeDepexTrueSection(), UserInterfaceSection(ORV_MODULE_NAME)},
                     {}});
  }
  for (const std::string &Arg : O.Extra) {
    base::Result<File> F = ParseExtraFile(Arg, *Limit);
    if (!F) return F.AsFailure();
    Files.push_back(std::move(*F));
  }
  for (size_t I = 0; I < Files.size(); ++I)
    for (size_t J = 0; J < I; ++J)
      if (base::SameGuid(Files[I].Name, Files[J].Name))
        return base::Err("mkfv: two files named " + base::FormatGuid(Files[I].Name));

  // Only inputs far past the default limit fail here (a section past 4 GiB).
  base::Result<Bytes> Volume = BuildVolume(Files);
  if (!Volume) return std::move(Volume).Context("mkfv: the inputs do not fit one volume").AsFailure();
  base::Result<void> Written = WriteOutput("mkfv", O.Out, *Volume, OutputKind::Binary);
  if (!Written) return Written.AsFailure();
  return kExitDone;
}

}  // namespace

Command AddMkfvCommand(CLI::App &Root) {
  CLI::App *App = Root.add_subcommand("mkfv", "Write a firmware volume (FFS2) with the board data, the DSDT, the "
                                              "driver and other files");
  auto O = std::make_shared<Options>();
  AddSingle(*App, "-o,--output", O->Out,
            "The volume file to write: a temporary beside it, renamed over it once complete; a symbolic link is "
            "followed, anything but a regular file is refused. - writes the volume to standard output (not to a "
            "terminal)")
      ->type_name("OUT")
      ->required();
  App->add_option("--board-data", O->BoardData,
                  "One freeform section of the board-data file " + base::FormatGuid(host::kBoardDataFileGuid) +
                      " per use, in order; its subtype is GUID, or the board-data subtype " +
                      base::FormatGuid(host::kBoardDataSectionGuid) + " when none is given")
      ->type_name("[GUID:]FILE")
      ->allow_extra_args(false);
  AddSingle(*App, "--dsdt", O->Dsdt,
            "The DSDT, as the first raw section of the ACPI table storage file " +
                base::FormatGuid(host::kAcpiTableStorageFileGuid))
      ->type_name("FILE");
  AddSingle(*App, "--driver", O->Driver,
            std::string("The driver image, as a DXE driver file named ") + ORV_MODULE_GUID +
                " (PE32 section, dependency TRUE, user-interface name " ORV_MODULE_NAME ")")
      ->type_name("FILE.efi");
  App->add_option("--file", O->Extra,
                  "Another file. TYPE raw: FILE as it is; freeform or a hex number: one raw section; driver: PE32 "
                  "and a DXE dependency TRUE; application: PE32; peim: PE32 and a PEI dependency TRUE; fv: FILE (a "
                  "volume) as a volume-image section, opened as a nested volume. A pad file is refused")
      ->type_name("GUID:TYPE:FILE")
      ->allow_extra_args(false);
  AddInputLimits(*App, O->Limits, false);
  App->allow_extras();
  App->footer("Files are 8-byte aligned, sections 4-byte aligned, erase polarity 1. Exit status 0, or 2 when an "
              "argument or input is refused (nothing is written then).");
  return {App, [App, O]() -> base::Result<int> {
            if (base::Result<void> Extras = RefuseExtras(*App); !Extras) return Extras.AsFailure();
            return Run(*O);
          }};
}

}  // namespace orv::tools
