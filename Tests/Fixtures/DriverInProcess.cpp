#include "Tests/Fixtures/DriverInProcess.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "Host/PeLoader.h"
#include "Protocol/BoardInfo2.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::test {

namespace {

const EFI_GUID kBoardFile = BOARD_DATA_FILE_GUID;
const EFI_GUID kAcpiFile = ACPI_TABLE_STORAGE_FILE_GUID;
const EFI_GUID kRecordGuid = BOARD_INFO2_PROTOCOL_GUID;

// Spoils every copy of an 8-byte signature in Bytes; how many there were.
size_t Unsign(std::vector<UINT8> &Bytes, const char *Signature) {
  size_t Count = 0;
  for (size_t At = 0; At + 8 <= Bytes.size(); ++At)
    if (std::memcmp(&Bytes[At], Signature, 8) == 0) Bytes[At] = '#', ++Count;
  return Count;
}

}  // namespace

bool DriverRunCases(const std::string &SampleVolume, std::vector<DriverRunCase> &Cases, std::string &Error) {
  std::ifstream In(SampleVolume, std::ios::binary);
  if (!In) return Error = "cannot read " + SampleVolume, false;
  const std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  fv::VolumeSet Set;
  if (base::Result<void> R = Set.AddVolumeFile(SampleVolume, Data); !R) return Error = R.Error(), false;
  if (Set.Volumes().size() != 1) return Error = SampleVolume + ": not one volume", false;
  // Each file's sections as ReadSection returns them: without the common header.
  const fv::Volume &V = Set.Volumes()[0];
  std::vector<FakeFile> Files;
  for (const fv::FileNode &F : V.Files) {
    FakeFile File{F.Name, {}};
    for (const fv::SectionNode &S : F.Sections) {
      const uint8_t *At = V.At(S.DataOffset(), S.DataSize());
      if (!At) return Error = SampleVolume + ": a section outside the volume", false;
      File.Sections.push_back({S.Type, std::vector<UINT8>(At, At + S.DataSize())});
    }
    Files.push_back(File);
  }
  Cases.push_back({"all tables found", Files, 4, 0});

  std::vector<FakeFile> Warnings;
  for (const FakeFile &F : Files) {
    if (base::SameGuid(F.Name, kAcpiFile)) continue;
    Warnings.push_back(F);
    if (!base::SameGuid(F.Name, kBoardFile)) continue;
    for (FakeSection &S : Warnings.back().Sections)
      if (Unsign(S.Contents, "$SIODATA") != 1 || Unsign(S.Contents, "$APIDATA") != 1)
        return Error = SampleVolume + ": the board data does not hold one SIO and one IOAPIC table", false;
  }
  if (Warnings.size() + 1 != Files.size()) return Error = SampleVolume + ": no ACPI table storage file", false;
  Cases.push_back({"three warning groups (SIO, IOAPIC, DSDT missing)", Warnings, 1, 9});
  return true;
}

bool RunDriverInProcess(const std::vector<uint8_t> &Image, const DriverRunCase &Case, void (*Start)(),
                        void (*Stop)(), DriverRunResult &Result, std::string &Error,
                        const RecordConsumer &Consumer) {
  base::Result<std::unique_ptr<host::LoadedImage>> Loaded = host::LoadedImage::Load(Image);
  if (!Loaded) return Error = Loaded.Error(), false;
  const std::unique_ptr<host::LoadedImage> &Driver = *Loaded;
  FakeFirmware Firmware;
  Firmware.InstallListener();
  Firmware.AddVolume().Files = Case.Files;
  EFI_IMAGE_ENTRY_POINT Entry = Driver->Entry();
  Start();
  Result.Status = Entry(reinterpret_cast<EFI_HANDLE>(0x1), Firmware.SystemTable());
  Stop();
  Result.Base = Driver->Base();
  Result.Size = Driver->Size();

  // The run did what the case is built for.
  const std::string Where = Case.Name + ": ";
  if (Result.Status != EFI_SUCCESS)
    return Error = Where + "the entry returned status " + std::to_string(Result.Status), false;
  if (Firmware.Installations.size() != 1 || Firmware.Installations[0].Interfaces.size() != 1 ||
      !base::SameGuid(Firmware.Installations[0].Interfaces[0].first, kRecordGuid))
    return Error = Where + "not one record installed under the board-information GUID", false;
  const auto *Record = static_cast<const BOARD_INFO2_PROTOCOL *>(Firmware.Installations[0].Interfaces[0].second);
  const size_t Found = (Record->PciDataTable != nullptr) + (Record->SioDataTable != nullptr) +
                       (Record->ApicDataTable != nullptr) + (Record->DsdtTable != nullptr);
  if (Found != Case.TablesFound)
    return Error = Where + std::to_string(Found) + " table(s) found, not " + std::to_string(Case.TablesFound), false;
  if (Firmware.Texts().size() != Case.Messages)
    return Error = Where + std::to_string(Firmware.Texts().size()) + " message(s), not " +
                   std::to_string(Case.Messages), false;
  if (Consumer && !Consumer(*Record, Error)) return Error = Where + Error, false;
  return true;
}

}  // namespace orv::test
