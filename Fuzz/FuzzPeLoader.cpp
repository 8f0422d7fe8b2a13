// The PE32+ loader over mutated images: inspection and loading (mapping,
// relocation, page protection) never crash or read outside the file, and a
// refusal always says why. Nothing loaded is ever run.
//
// Input: the image file as it is.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Host/PeLoader.h"

namespace {

using namespace orv::host;

[[noreturn]] void Finding(const std::string &What) {
  std::fprintf(stderr, "PE loader: %s\n", What.c_str());
  std::abort();
}

// What an accepted image's headers must hold to.
void CheckInfo(const PeImageInfo &Info) {
  const uint64_t End = Info.SizeOfImage;
  if (Info.EntryRva >= End) Finding("accepted an entry point outside the image");
  // An empty relocation directory is no relocations, wherever it points.
  if (Info.RelocSize != 0 && uint64_t(Info.RelocRva) + Info.RelocSize > End) {
    Finding("accepted relocations outside the image");
  }
  for (const PeSection &S : Info.Sections) {
    if (uint64_t(S.Rva) + S.VirtualSize > End) Finding("accepted section " + S.Name + " outside the image");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<uint8_t> File(Data, Data + Size);

  const orv::base::Result<PeImageInfo> Info = InspectPeImage(File);
  const bool Inspected = Info.Ok();
  const std::string InspectError = Inspected ? std::string() : Info.Error();
  if (!Inspected && InspectError.empty()) Finding("image refused by InspectPeImage without a message");
  if (Inspected) CheckInfo(*Info);

  orv::base::Result<std::unique_ptr<LoadedImage>> Loaded = LoadedImage::Load(File);
  if (!Loaded) {
    if (Loaded.Error().empty()) Finding("image refused by Load without a message");
    return 0;
  }
  const std::unique_ptr<LoadedImage> &Image = *Loaded;
  if (!Inspected) Finding("Load accepted an image InspectPeImage refused: " + InspectError);
  CheckInfo(Image->Info());
  if (Image->Size() < Image->Info().SizeOfImage) Finding("mapped less than SizeOfImage");
  if (!Image->Contains(reinterpret_cast<const void *>(Image->Entry()), 1)) Finding("entry point not in the mapping");
  return 0;
}
