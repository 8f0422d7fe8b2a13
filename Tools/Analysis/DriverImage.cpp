#include "Tools/Analysis/DriverImage.h"

#include <algorithm>
#include <iterator>

#include "Base/Guid.h"
#include "Tools/Analysis/InstalledFiles.h"
#include "Tools/Analysis/RunReport.h"
#include "VolumeLib/SectionSearch.h"

namespace orv::tools {

using base::Hex;
namespace {

// The file types the DXE dispatcher loads and starts, in the order it adds
// a volume's files to its list: every file of the first type, then every
// file of the next (EDK II's mDxeFileTypes, the same in 2022.11 and 2025.02).
constexpr EFI_FV_FILETYPE kDxeDispatchOrder[] = {EFI_FV_FILETYPE_DRIVER, EFI_FV_FILETYPE_COMBINED_MM_DXE,
                                                 EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER};

// Where a file of Type comes in a volume's dispatch order; past the end for
// a type the dispatcher does not start.
size_t DispatchRank(EFI_FV_FILETYPE Type) {
  return static_cast<size_t>(std::find(std::begin(kDxeDispatchOrder), std::end(kDxeDispatchOrder), Type) -
                             std::begin(kDxeDispatchOrder));
}

bool DxeDispatches(EFI_FV_FILETYPE Type) { return DispatchRank(Type) < std::size(kDxeDispatchOrder); }

bool Runnable(const DriverFile &F) { return F.Dispatched && F.Pe32 == EFI_SUCCESS; }

std::string FileText(const DriverFile &F) {
  std::string Text = "volume " + std::to_string(F.Volume) + " (" + F.VolumeSource + "), file " +
                     base::FormatGuid(F.File);
  if (!F.Name.empty()) Text += " \"" + Printable(F.Name) + "\"";
  return Text + " at " + Hex(F.FileOffset);
}

std::string SectionText(const DriverFile &F) {
  return "its PE32 section at " + Hex(F.SectionOffset) + " of the volume, " +
         (F.At.Decoded ? "decoded from the encapsulation at " : "at ") + Hex(F.At.Flash) + " of " +
         Printable(F.Input);
}

}  // namespace

std::vector<DriverFile> DriverFiles(const fv::VolumeSet &Volumes, const EFI_GUID &Module) {
  std::vector<DriverFile> Found;
  for (const fv::Volume &V : Volumes.Volumes()) {
    const size_t VolumeStart = Found.size();
    for (size_t Index = 0; Index < V.Files.size(); ++Index) {
      const fv::FileNode &F = V.Files[Index];
      if (!base::SameGuid(F.Name, Module)) continue;
      DriverFile D;
      D.FileIndex = Index;
      D.Volume = V.Index;
      D.VolumeSource = Printable(V.Source);
      D.Input = V.Input;
      D.File = F.Name;
      D.Type = F.Type;
      D.Name = fv::UserInterfaceName(F.Sections);
      D.FileOffset = F.Offset;
      D.Dispatched = DxeDispatches(F.Type);
      const fv::SectionNode *S = nullptr;
      D.Pe32 = F.Sectioned ? fv::FindSection(F, EFI_SECTION_PE32, 0, S) : EFI_NOT_FOUND;
      if (D.Pe32 == EFI_SUCCESS && V.At(S->DataOffset(), S->DataSize()) == nullptr) D.Pe32 = EFI_VOLUME_CORRUPTED;
      if (D.Pe32 == EFI_SUCCESS) {
        D.SectionOffset = S->Offset;
        D.ImageSize = S->DataSize();
        D.At = V.Locate(S->Offset);
      }
      Found.push_back(std::move(D));
    }
    // Within the volume, type by type, each type in file order; the files
    // the dispatcher does not start come last.
    std::stable_sort(Found.begin() + VolumeStart, Found.end(), [](const DriverFile &A, const DriverFile &B) {
      return DispatchRank(A.Type) < DispatchRank(B.Type);
    });
  }
  return Found;
}

base::Result<DriverImage> ChooseDriverImage(const fv::VolumeSet &Volumes, const std::string &Option) {
  EFI_GUID Module;
  if (!base::ParseGuid(ORV_MODULE_GUID, Module)) return base::Err("this build has no module GUID");
  DriverImage Image;
  Image.InFlash = DriverFiles(Volumes, Module);
  if (!Option.empty()) {
    Image.Source = DriverImage::From::Option;
    Image.Path = Option;
    return Image;
  }
  for (size_t I = 0; I < Image.InFlash.size(); ++I) {
    const DriverFile &F = Image.InFlash[I];
    if (!Runnable(F)) continue;
    const fv::Volume &V = Volumes.Volumes()[F.Volume];
    const fv::SectionNode *S = nullptr;
    fv::FindSection(V.Files[F.FileIndex], EFI_SECTION_PE32, 0, S);
    const uint8_t *Data = V.At(S->DataOffset(), S->DataSize());
    Image.Source = DriverImage::From::Flash;
    Image.Chosen = I;
    Image.Bytes = std::make_shared<const std::vector<uint8_t>>(Data, Data + S->DataSize());
    return Image;
  }
  for (const DriverFile &F : Image.InFlash)
    if (F.Dispatched)
      return base::Err(FileText(F) + ": the driver's PE32 section cannot be read (" + StatusName(F.Pe32) +
                       "), so the firmware would not start it; give --image to run another build");
  base::Result<std::string> Installed = DefaultImage();
  if (!Installed) return Installed.AsFailure();
  Image.Source = DriverImage::From::Installed;
  Image.Path = *Installed;
  return Image;
}

std::string DriverImageText(const DriverImage &Image) {
  switch (Image.Source) {
    case DriverImage::From::Option: return "the image --image names, " + Printable(Image.Path);
    case DriverImage::From::Installed:
      return "the image installed with boardinfo, " + Printable(Image.Path) + " (the volumes carry no " ORV_MODULE_NAME
             " file " ORV_MODULE_GUID ")";
    case DriverImage::From::Flash: break;
  }
  const DriverFile &F = *Image.Ran();
  return "the flash's own driver: " + FileText(F) + ", " + SectionText(F);
}

std::vector<std::string> DriverImageNotes(const DriverImage &Image) {
  std::vector<std::string> Notes;
  size_t Runnables = 0;
  for (const DriverFile &F : Image.InFlash) Runnables += Runnable(F);
  if (Image.Source == DriverImage::From::Flash && Runnables > 1)
    Notes.push_back("the volumes carry " + std::to_string(Runnables) + " builds of the driver; the one run is the "
                    "first the DXE dispatcher reaches, and it would start the others after it");
  for (size_t I = 0; I < Image.InFlash.size(); ++I) {
    const DriverFile &F = Image.InFlash[I];
    if (Image.Ran() == &F) continue;
    if (!F.Dispatched)
      Notes.push_back(FileText(F) + " carries the driver's GUID but its type " + Hex(F.Type) +
                      " is not one the DXE dispatcher starts; not run");
    else if (F.Pe32 != EFI_SUCCESS)
      Notes.push_back(FileText(F) + ": its PE32 section cannot be read (" + StatusName(F.Pe32) + "); not run");
    else if (Image.Source == DriverImage::From::Option)
      Notes.push_back("the flash's own driver, " + FileText(F) + ", not run: --image was given");
    else
      Notes.push_back("another build of the driver, " + FileText(F) + ", not run");
  }
  return Notes;
}

Json DriverImageJson(const DriverImage &Image) {
  constexpr const char *kFrom[] = {"option", "flash", "installed"};
  Json Files = Json::array();
  for (const DriverFile &F : Image.InFlash) {
    Json J{{"volume", F.Volume},
           {"volume_source", JsonBytes(F.VolumeSource)},
           {"input", JsonBytes(F.Input)},
           {"file", base::FormatGuid(F.File)},
           {"type", F.Type},
           {"name", F.Name.empty() ? Json(nullptr) : JsonBytes(F.Name)},
           {"file_offset", F.FileOffset},
           {"dispatched", F.Dispatched},
           {"pe32", StatusName(F.Pe32)}};
    if (F.Pe32 == EFI_SUCCESS) {
      J["section_offset"] = F.SectionOffset;
      J["image_size"] = F.ImageSize;
      J["flash"] = F.At.Flash;
      J["decoded"] = F.At.Decoded;
    }
    Files.push_back(std::move(J));
  }
  Json Notes = Json::array();
  for (const std::string &N : DriverImageNotes(Image)) Notes.push_back(JsonBytes(N));
  return Json{{"from", kFrom[static_cast<int>(Image.Source)]},
              {"path", Image.Source == DriverImage::From::Flash ? Json(nullptr) : JsonBytes(Image.Path)},
              {"ran", Image.Ran() ? Json(Image.Chosen) : Json(nullptr)},
              {"text", JsonBytes(DriverImageText(Image))},
              {"module_files", Files},
              {"notes", Notes}};
}

}  // namespace orv::tools
