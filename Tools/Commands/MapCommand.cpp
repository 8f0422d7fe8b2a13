// boardinfo map: the inputs drawn to scale as an SVG page: volumes at their
// offsets (those the DXE core would leave out too, labelled with why), what
// each holds, nested volumes below the section that holds them, small regions
// magnified, and (with --run) where each field of the published record points.

#include <cstdio>

#include "VolumeLib/VolumeSet.h"
#include "Tools/Commands/CommandSupport.h"
#include "Tools/Render/FlashMap.h"
#include "Tools/Analysis/InstalledFiles.h"
#include "Tools/Render/MapFacts.h"
#include "Tools/Analysis/RunDriver.h"
#include "Tools/Analysis/RunReport.h"
#include "Tools/Text.h"

namespace orv::tools {

namespace {

struct Options {
  std::vector<std::string> Files;
  std::string Out;
  bool Run = false;
  std::string Image;
  InputLimits Limits;
};

// The driver run on the very volumes the map draws, as `boardinfo run
// --firmware FILE...` runs it: the fields marked are those of the record that
// run reports, each at the volume bytes it resolved to.
base::Result<std::pair<std::vector<RecordField>, std::string>> MarkRecord(const Options &O, const fv::VolumeSet &Set,
                                                                          uint64_t InputLimit) {
  base::Result<DriverImage> Image = ChooseDriverImage(Set, O.Image);
  if (!Image) return std::move(Image).Context("map --run").AsFailure();
  DriverRun How;
  How.Image = *Image;
  How.InputLimit = InputLimit;
  base::Result<Report> Ran = RunDriver(Set, How);
  if (!Ran) return std::move(Ran).Context("map --run").AsFailure();
  std::vector<RecordField> Fields;
  const std::pair<const char *, const FieldTarget *> kFields[] = {
      {"PCI", &Ran->Pci}, {"SIO", &Ran->Sio}, {"IOAPIC", &Ran->Apic}, {"DSDT", &Ran->Dsdt}};
  for (const auto &[Name, At] : kFields) {
    if (!At->Set || !At->Resolved) continue;
    RecordField F;
    F.Name = Name;
    F.Volume = At->Volume;
    F.Offset = At->Offset;
    // A table field points at the table's signature; the DSDT field at the
    // table, of the length the record gives.
    F.Size = At == &Ran->Dsdt ? Ran->DsdtLength : 8;
    Fields.push_back(F);
  }
  return std::make_pair(Fields, std::string("driver run: ") + NameOf(Ran->Verdict) + ", " +
                                    std::to_string(Fields.size()) + " record field(s) resolved to volume bytes");
}

base::Result<int> Run(const Options &O) {
  base::Result<uint64_t> Decoded = O.Limits.Decoded();
  if (!Decoded) return Decoded.AsFailure();
  base::Result<uint64_t> InputLimit = O.Limits.Input();
  if (!InputLimit) return InputLimit.AsFailure();
  fv::VolumeSet Set(*Decoded);
  if (base::Result<void> Handlers = O.Limits.ApplyHandlers(Set); !Handlers) return Handlers.AsFailure();
  std::vector<MapInput> Inputs;
  for (const std::string &Path : O.Files) {
    base::Result<std::shared_ptr<const std::vector<uint8_t>>> Data = ReadInputFile(Path, *InputLimit);
    if (!Data) return Data.AsFailure();
    Inputs.push_back({Path, *Data});
    if (base::Result<void> Added = Set.AddFlashImage(Path, *Data); !Added) return Added.AsFailure();
  }
  if (base::Result<void> Finished = Set.OpenNestedVolumes(); !Finished) return Finished.AsFailure();

  std::vector<RecordField> Fields;
  std::string Caption = "not run: add --run to mark where the record's fields point";
  if (O.Run) {
    base::Result<std::pair<std::vector<RecordField>, std::string>> Ran = MarkRecord(O, Set, *InputLimit);
    if (!Ran) return Ran.AsFailure();
    Fields = Ran->first;
    Caption = Ran->second;
  }
  map::Facts Facts = MapFactsOf(Set, Inputs, Fields);
  map::Geometry Page;
  char MinWidth[16];
  std::snprintf(MinWidth, sizeof MinWidth, "%g", Page.MinWidth);
  Facts.Caption = Caption + ". Hover a region for its true offset and size; every region is drawn at least " +
                  MinWidth + " px wide.";
  const std::string Svg = map::RenderSvg(Facts, Page);
  const std::vector<uint8_t> Bytes(Svg.begin(), Svg.end());
  base::Result<void> Written = WriteOutput("map", O.Out, Bytes, OutputKind::Text);
  if (!Written) return Written.AsFailure();
  return kExitDone;
}

}  // namespace

Command AddMapCommand(CLI::App &Root) {
  CLI::App *App = Root.add_subcommand("map", "Draw the inputs to scale as an SVG picture: volumes (those the DXE core "
                                             "would leave out labelled with why), files, pad files, free space, nested "
                                             "volumes, the board-data and ACPI files labelled");
  auto O = std::make_shared<Options>();
  App->add_option("FILE", O->Files, "A flash image (.fd, .rom) or a volume file; volumes are found by their signature")
      ->required();
  AddSingle(*App, "-o,--output", O->Out,
            "The SVG file to write (a temporary beside it, renamed over it once complete), or - for standard output")
      ->type_name("OUT")
      ->required();
  App->add_flag("--run", O->Run,
                "Also run the driver on the inputs (as `boardinfo run --firmware FILE...` does) and mark where each "
                "field of the record it published points");
  AddSingle(*App, "--image", O->Image,
            "With --run: the driver image to run (default: the driver in the volumes, else the one this build made)")
      ->type_name("FILE.efi");
  AddInputLimits(*App, O->Limits, true);
  App->allow_extras();
  App->footer("Each region is drawn at its offset to scale, however small at least a few pixels wide; its tooltip "
              "gives the true offset and size. Volumes and the board-data and ACPI files are labelled, and when "
              "too narrow to see, drawn again in a magnified inset below their strip. A volume the DXE core would "
              "leave out is drawn where it lies, labelled with why. Exit status 0, or 2 when an input is refused "
              "or the run gives no report.");
  return {App, [App, O]() -> base::Result<int> {
            if (base::Result<void> Extras = RefuseExtras(*App); !Extras) return Extras.AsFailure();
            if (!O->Image.empty() && !O->Run) return base::Err("map: --image needs --run; see boardinfo map --help");
            return Run(*O);
          }};
}

}  // namespace orv::tools
