// The flash map: its layout as arithmetic (offsets to x, minimum widths,
// nesting, callouts that never cover each other), the SVG it writes, and the
// adapter from parsed volumes on real volume bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Host/Guid.h"
#include "Host/KnownGuids.h"
#include "Host/VolumeSet.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tools/FlashMap.h"
#include "Tools/MapFacts.h"
#include "Tools/VolumeWriter.h"

namespace orv::tools::map {
namespace {

const Geometry kPage;  // 1200 wide, 16 margins: 1168 across
constexpr double kLeft = 16, kAcross = 1168;

const Box *BoxOf(const Layout &L, Kind What, size_t Nth = 0) {
  for (const Box &B : L.Boxes)
    if (!B.Background && B.What == What && Nth-- == 0) return &B;
  return nullptr;
}

TEST(FlashMapLayout, OffsetsToScaleWithAMinimumWidthKeptOnTheStrip) {
  struct Case {
    const char *What;
    uint64_t Strip, Offset, Size;
    double X, W;
  } Cases[] = {
      {"the whole strip", 0x1000, 0, 0x1000, kLeft, kAcross},
      {"the second quarter", 0x1000, 0x400, 0x400, kLeft + kAcross / 4, kAcross / 4},
      {"one byte of 4 MiB: minimum width at its offset", 0x400000, 0x200000, 1, kLeft + kAcross / 2, 3},
      {"an empty region still shows", 0x1000, 0x800, 0, kLeft + kAcross / 2, 3},
      {"a tiny region at the very end moves left to stay on the strip", 0x400000, 0x3FFFFF, 1, kLeft + kAcross - 3,
       3},
      {"a region past the strip's end is cut at the end", 0x1000, 0xC00, 0x1000, kLeft + kAcross * 3 / 4,
       kAcross / 4},
  };
  for (const Case &C : Cases) {
    double X, W;
    Span(kPage, C.Strip, C.Offset, C.Size, X, W);
    EXPECT_NEAR(X, C.X, 1e-6) << C.What;
    EXPECT_NEAR(W, C.W, 1e-6) << C.What;
  }
}

// An input of 64 KiB with a volume in its second half, a file in it, and a
// nested volume of 1 MiB drawn from a section of that file.
Facts TwoStrips() {
  Facts F;
  Strip Input;
  Input.Heading = "input";
  Input.Size = 0x10000;
  Input.Regions = {{Kind::Volume, 0x8000, 0x8000, "volume 0", "volume 0"},
                   {Kind::VolumeImage, 0x8100, 0x2000, "outer", "outer file"},
                   {Kind::NestedSection, 0x8200, 0x1000, "", "the section"},
                   {Kind::BoardData, 0xC000, 0x20, "board data", "board data"}};
  Strip Nested;
  Nested.Heading = "nested";
  Nested.Size = 0x100000;
  Nested.Parent = 0;
  Nested.FromOffset = 0x8200;
  Nested.FromSize = 0x1000;
  Nested.Regions = {{Kind::Volume, 0, 0x100000, "volume 1", "volume 1"},
                    {Kind::AcpiStorage, 0x80000, 0x10, "ACPI", "ACPI"}};
  F.Strips = {Input, Nested};
  F.Pointers = {{"DSDT", 1, 0x80008, 4, "dsdt"}};
  return F;
}

TEST(FlashMapLayout, NestedStripBelowItsSectionWithEachStripToItsOwnScale) {
  Layout L = LayOut(TwoStrips());
  ASSERT_EQ(L.StripTops.size(), 2u);
  EXPECT_GT(L.StripTops[1], RowTop(L.StripTops[0], 3));
  EXPECT_GT(L.Height, RowTop(L.StripTops[1], 3));

  const Box *Outer = BoxOf(L, Kind::Volume, 0);
  const Box *Inner = BoxOf(L, Kind::Volume, 1);
  ASSERT_TRUE(Outer && Inner);
  EXPECT_NEAR(Outer->X, kLeft + kAcross / 2, 1e-6);
  EXPECT_EQ(Outer->Y, RowTop(L.StripTops[0], 0));
  EXPECT_NEAR(Inner->X, kLeft, 1e-6);
  EXPECT_NEAR(Inner->W, kAcross, 1e-6);
  EXPECT_EQ(Inner->Y, RowTop(L.StripTops[1], 0));
  // Rows by kind: files in row 1, the nested volume's section in row 2.
  EXPECT_EQ(BoxOf(L, Kind::BoardData)->Y, RowTop(L.StripTops[0], 1));
  EXPECT_EQ(BoxOf(L, Kind::NestedSection)->Y, RowTop(L.StripTops[0], 2));
  // The ACPI file at half of the nested strip, by that strip's scale.
  EXPECT_NEAR(BoxOf(L, Kind::AcpiStorage)->X, kLeft + kAcross / 2, 1e-6);

  ASSERT_EQ(L.Links.size(), 1u);
  const Link &K = L.Links[0];
  EXPECT_NEAR(K.ParentX0, kLeft + kAcross * 0x8200 / 0x10000, 1e-6);
  EXPECT_NEAR(K.ParentX1, kLeft + kAcross * 0x9200 / 0x10000, 1e-6);
  EXPECT_EQ(K.ParentY, RowTop(L.StripTops[0], 3));
  EXPECT_NEAR(K.ChildX0, kLeft, 1e-6);
  EXPECT_NEAR(K.ChildX1, kLeft + kAcross, 1e-6);
  EXPECT_EQ(K.ChildY, L.StripTops[1]);
}

TEST(FlashMapLayout, MarkedFilesAndPointersGetCalloutsThatCoverNoTextAndNoLeader) {
  Facts F = TwoStrips();
  // Twelve pointers a few bytes apart, as a record's fields into one file are.
  for (int I = 0; I < 12; ++I)
    F.Pointers.push_back({"field " + std::to_string(I), 0, 0xC000 + 8u * I, 8, "t"});
  Layout L = LayOut(F);
  size_t Markers = 0;
  for (const Callout &C : L.Callouts) Markers += C.Marker;
  EXPECT_EQ(Markers, 13u);
  EXPECT_EQ(L.Callouts.size(), 15u);  // and the board-data and ACPI files
  for (const Callout &A : L.Callouts) {
    double AW = A.Text.size() * kPage.CharWidth;
    EXPECT_GE(A.TextX, kPage.Margin);
    EXPECT_LE(A.TextX + AW, kPage.Width - kPage.Margin + 1e-6);
    EXPECT_GT(A.TextY, A.AnchorY);
    for (const Callout &B : L.Callouts) {
      if (&A == &B || A.AnchorY != B.AnchorY) continue;
      double BW = B.Text.size() * kPage.CharWidth;
      if (A.TextY == B.TextY)
        EXPECT_TRUE(A.TextX + AW <= B.TextX || B.TextX + BW <= A.TextX) << A.Text << " / " << B.Text;
      // B's leader runs from the strip down to B's line: A's text on a line
      // above it must not lie across it.
      if (A.TextY < B.TextY)
        EXPECT_FALSE(B.AnchorX > A.TextX && B.AnchorX < A.TextX + AW) << B.Text << " crosses " << A.Text;
    }
  }
}

TEST(FlashMapLayout, CalloutsAreBoundedAndTheRestCounted) {
  Facts F;
  Strip S;
  S.Heading = "many";
  S.Size = 0x100000;
  for (uint64_t I = 0; I < 100; ++I) S.Regions.push_back({Kind::BoardData, I * 0x100, 0x80, "board data", "t"});
  F.Strips = {S};
  F.Pointers = {{"PCI", 0, 0x10, 8, "pci"}};
  Layout L = LayOut(F);
  EXPECT_EQ(L.Callouts.size(), kMaxCallouts + 1);
  EXPECT_EQ(L.Headings[0].Text, "many (" + std::to_string(100 - kMaxCallouts) +
                                    " more marked region(s) drawn, not called out)");
  size_t Drawn = 0;
  for (const Box &B : L.Boxes) Drawn += B.What == Kind::BoardData && !B.Background;
  EXPECT_EQ(Drawn, 100u);
}

TEST(FlashMapSvg, SelfContainedWithEveryInputStringEscaped) {
  Facts F = TwoStrips();
  F.Strips[0].Regions[1].Label = "<script>alert(1)</script>";
  F.Strips[0].Regions[1].Title = "a \"name\" & \x1b[31m";
  F.Strips[0].Regions[1].Size = 0x6000;  // wide enough for its label to be shown
  std::string Svg = RenderSvg(F);
  EXPECT_EQ(Svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  for (const char *Foreign : {"<script", "href", "url(", "@import", "@font-face", "<image", "<foreignObject"})
    EXPECT_EQ(Svg.find(Foreign), std::string::npos) << Foreign;
  EXPECT_NE(Svg.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(Svg.find("a &quot;name&quot; &amp; \\x1b[31m"), std::string::npos);
  // Every box carries its tooltip, and the marked colours are the ones the
  // browser test looks for.
  size_t Rects = 0, Titles = 0;
  for (size_t At = 0; (At = Svg.find("<rect", At)) != std::string::npos; ++At) ++Rects;
  for (size_t At = 0; (At = Svg.find("</title></rect>", At)) != std::string::npos; ++At) ++Titles;
  EXPECT_EQ(Titles, LayOut(F).Boxes.size());
  EXPECT_GT(Rects, Titles);  // the legend's swatches too
  EXPECT_NE(Svg.find(std::string("fill=\"") + ColorOf(Kind::BoardData) + "\""), std::string::npos);
}

}  // namespace
}  // namespace orv::tools::map

namespace orv::tools {
namespace {

using map::Kind;

const map::Region *RegionOf(const map::Strip &S, Kind What) {
  for (const map::Region &R : S.Regions)
    if (R.What == What) return &R;
  return nullptr;
}

size_t FileOffset(const host::Volume &V, const EFI_GUID &Name) {
  for (const host::FileNode &F : V.Files)
    if (host::SameGuid(F.Name, Name)) return F.Offset;
  ADD_FAILURE() << "no such file";
  return 0;
}

// A flash image: 0x3000 erased bytes, then a volume holding an LZMA-compressed
// volume (which holds the board-data and ACPI files), then a plain volume.
TEST(MapFacts, VolumesAtTheirFileOffsetsAndADecodedVolumeBelowItsSection) {
  Bytes Inner = host::Must(BuildVolume({test::BoardDataFile(Bytes(40, 'b')), test::AcpiTableFile(Bytes(60, 'd'))}));
  Bytes Outer = host::Must(BuildVolume({test::hostile::Holding(Inner, true)}));
  Bytes Plain = host::Must(BuildVolume({test::AcpiTableFile(Bytes(8, 'x'))}));
  auto Flash = std::make_shared<std::vector<uint8_t>>(0x3000, 0xFF);
  const size_t OuterAt = Flash->size();
  Flash->insert(Flash->end(), Outer.begin(), Outer.end());
  const size_t PlainAt = Flash->size();
  Flash->insert(Flash->end(), Plain.begin(), Plain.end());

  host::VolumeSet Set;
  ASSERT_TRUE(Set.AddFlashImage("flash.fd", Flash));
  ASSERT_TRUE(Set.Finish());
  ASSERT_EQ(Set.Volumes().size(), 3u);  // outer, plain, then the nested one
  const host::Volume &Nested = Set.Volumes()[2];
  size_t DsdtAt = FileOffset(Nested, host::kAcpiTableStorageFileGuid);

  map::Facts F = MapFactsOf(Set, {{"flash.fd", Flash}}, {{"DSDT", 2, DsdtAt + 0x20, 60}, {"PCI", 0, 0x60, 8}});
  ASSERT_EQ(F.Strips.size(), 2u);
  const map::Strip &Input = F.Strips[0];
  EXPECT_EQ(Input.Size, Flash->size());
  std::vector<std::pair<uint64_t, uint64_t>> Volumes;
  for (const map::Region &R : Input.Regions)
    if (R.What == Kind::Volume) Volumes.emplace_back(R.Offset, R.Size);
  EXPECT_EQ(Volumes, (std::vector<std::pair<uint64_t, uint64_t>>{{OuterAt, Outer.size()}, {PlainAt, Plain.size()}}));
  // The plain volume's ACPI file, at its offset in the input.
  const map::Region *Acpi = RegionOf(Input, Kind::AcpiStorage);
  ASSERT_TRUE(Acpi);
  EXPECT_EQ(Acpi->Offset, PlainAt + FileOffset(Set.Volumes()[1], host::kAcpiTableStorageFileGuid));
  EXPECT_NE(Acpi->Title.find("0x"), std::string::npos);
  const map::Region *Header = RegionOf(Input, Kind::Header);
  ASSERT_TRUE(Header);
  EXPECT_EQ(Header->Offset, OuterAt);
  ASSERT_TRUE(RegionOf(Input, Kind::Free));

  // The decoded volume: a strip of its own size, tied to the LZMA section in
  // the outer volume's file (in the input's bytes, inside that file).
  const map::Strip &Below = F.Strips[1];
  EXPECT_EQ(Below.Size, Nested.Length);
  EXPECT_EQ(Below.Parent, 0);
  const map::Region *Holder = RegionOf(Input, Kind::VolumeImage);
  ASSERT_TRUE(Holder);
  EXPECT_GE(Below.FromOffset, Holder->Offset);
  EXPECT_LE(Below.FromOffset + Below.FromSize, Holder->Offset + Holder->Size);
  const map::Region *Section = RegionOf(Input, Kind::NestedSection);
  ASSERT_TRUE(Section);
  EXPECT_EQ(Section->Offset, Below.FromOffset);
  EXPECT_EQ(RegionOf(Below, Kind::BoardData)->Offset, FileOffset(Nested, host::kBoardDataFileGuid));
  EXPECT_EQ(RegionOf(Below, Kind::AcpiStorage)->Offset, DsdtAt);
  EXPECT_NE(Below.Heading.find("decoded"), std::string::npos) << Below.Heading;

  // Pointers land on the strip that draws their volume, at volume offset
  // plus where that volume sits.
  ASSERT_EQ(F.Pointers.size(), 2u);
  EXPECT_EQ(F.Pointers[0].Strip, 1);
  EXPECT_EQ(F.Pointers[0].Offset, DsdtAt + 0x20);
  EXPECT_EQ(F.Pointers[1].Strip, 0);
  EXPECT_EQ(F.Pointers[1].Offset, OuterAt + 0x60);
}

// The set lists live files only: what lies between them is told apart by
// the first header there.
TEST(MapFacts, PadFilesFilesNotLiveAndFreeSpaceBetweenTheLiveFiles) {
  File Aligned = test::AcpiTableFile(Bytes(60, 'd'));
  Aligned.DataAlignment = 0x400;  // the writer puts a pad file before it
  Bytes Padded = host::Must(BuildVolume({test::BoardDataFile(Bytes(40, 'b')), Aligned}));
  Bytes Two = host::Must(BuildVolume({test::BoardDataFile(Bytes(40, 'b')), test::AcpiTableFile(Bytes(60, 'd'))}));
  host::VolumeSet Plain;
  ASSERT_TRUE(Plain.AddFlashImage("two.fv", std::make_shared<std::vector<uint8_t>>(Two)));
  const size_t Board = Plain.Volumes()[0].Files[0].Offset, Acpi = Plain.Volumes()[0].Files[1].Offset;
  // A file is deleted by clearing its state bit (erase polarity 1: bits are
  // stored inverted).
  auto Deleted = [&](size_t FileAt) {
    Bytes V = Two;
    V[FileAt + offsetof(EFI_FFS_FILE_HEADER, State)] &= static_cast<uint8_t>(~EFI_FILE_DELETED);
    return V;
  };
  struct Case {
    const char *What;
    Bytes Volume;
    std::vector<Kind> Row1;  // the files row, in order
  } Cases[] = {
      {"a pad file before an aligned file", Padded,
       {Kind::Header, Kind::BoardData, Kind::PadFile, Kind::AcpiStorage, Kind::Free}},
      {"a deleted file between two files", Deleted(Board), {Kind::Header, Kind::Skipped, Kind::AcpiStorage, Kind::Free}},
      {"a deleted last file is not free space", Deleted(Acpi), {Kind::Header, Kind::BoardData, Kind::Skipped}},
  };
  for (const Case &C : Cases) {
    auto Data = std::make_shared<std::vector<uint8_t>>(C.Volume);
    host::VolumeSet Set;
    ASSERT_TRUE(Set.AddFlashImage("v.fv", Data));
    ASSERT_TRUE(Set.Finish());
    map::Facts F = MapFactsOf(Set, {{"v.fv", Data}}, {});
    std::vector<Kind> Row1;
    uint64_t End = 0;
    for (const map::Region &R : F.Strips[0].Regions) {
      if (map::RowOf(R.What) != 1) continue;
      Row1.push_back(R.What);
      EXPECT_GE(R.Offset, End) << C.What;  // no two overlap
      End = R.Offset + R.Size;
    }
    EXPECT_EQ(Row1, C.Row1) << C.What;
    EXPECT_EQ(End, C.Volume.size()) << C.What;  // up to the volume's end
  }
}

// Bytes of a decoded stream have no place of their own in the input: a
// pointer into one is drawn at the compressed section it came from.
TEST(MapFacts, APointerIntoADecodedStreamIsDrawnAtItsCompressedSection) {
  Bytes Data(64, 'q');
  File Packed{host::kBoardDataFileGuid, EFI_FV_FILETYPE_FREEFORM,
              {host::Must(LzmaSection({FreeformSection(host::kBoardDataSectionGuid, Data)}))}, {}};
  auto Flash = std::make_shared<std::vector<uint8_t>>(host::Must(BuildVolume({Packed})));
  host::VolumeSet Set;
  ASSERT_TRUE(Set.AddFlashImage("v.fv", Flash));
  ASSERT_TRUE(Set.Finish());
  const host::Volume &V = Set.Volumes()[0];
  ASSERT_EQ(V.Decoded.size(), 1u);
  const host::SectionNode &Lzma = V.Files[0].Sections[0];
  map::Facts F = MapFactsOf(Set, {{"v.fv", Flash}}, {{"PCI", 0, V.Decoded[0].At + 0x18, 8}});
  ASSERT_EQ(F.Pointers.size(), 1u);
  EXPECT_EQ(F.Pointers[0].Offset, Lzma.Offset);
  EXPECT_EQ(F.Pointers[0].Size, Lzma.Size);
  EXPECT_NE(F.Pointers[0].Title.find("decoded"), std::string::npos);
}

}  // namespace
}  // namespace orv::tools
