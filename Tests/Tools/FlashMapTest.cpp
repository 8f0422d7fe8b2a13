// The flash map: its layout as arithmetic (offsets to x, minimum widths,
// nesting, callouts that never cover each other), the SVG it writes, and the
// adapter from parsed volumes on real volume bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "VolumeLib/VolumeSet.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tools/Render/FlashMap.h"
#include "Tools/Render/MapFacts.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::tools::map {

using fv::Volume;
using fv::BuildVolume;
using fv::Bytes;
using fv::File;
using fv::FreeformSection;
using fv::LzmaSection;
using fv::Section;

namespace {

const Geometry kPage;  // 1200 wide, 16 margins: 1168 across
constexpr double kLeft = 16, kAcross = 1168;

// The Nth box of a kind on the strips themselves, or in the insets.
const Box *BoxOf(const Layout &L, Kind What, size_t Nth = 0, bool Inset = false) {
  for (const Box &B : L.Boxes)
    if (!B.Background && B.Inset == Inset && B.What == What && Nth-- == 0) return &B;
  return nullptr;
}

// How often a label with this text is shown (inside its box, or called
// out) on the strips and in the insets. An inset also shows the label of a
// region it cuts, when it fits there.
struct Labelled {
  size_t OnStrip = 0, InInset = 0;
};
Labelled LabelOf(const Layout &L, const std::string &Text) {
  Labelled Out;
  for (const Box &B : L.Boxes)
    if (B.ShowLabel && B.Label == Text) ++(B.Inset ? Out.InInset : Out.OnStrip);
  for (const Callout &C : L.Callouts)
    if (C.Text == Text) ++(C.Box >= 0 && L.Boxes[C.Box].Inset ? Out.InInset : Out.OnStrip);
  return Out;
}

// No band runs behind a strip or inset other than the two it joins: the
// parts of it out in the page (all of it, or the two fans of a routed one)
// lie in the gaps between backgrounds, and a lane lies in the left margin.
void ExpectBandsInTheGaps(const Layout &L, const Geometry &G = {}) {
  for (const Link &K : L.Links) {
    std::vector<std::pair<double, double>> Open;  // vertical spans out in the page
    if (K.Routed) {
      EXPECT_LE(K.LaneX + K.LaneW, G.Margin);
      EXPECT_GE(K.LaneX, 0);
      Open = {{K.ParentY, K.LaneTop}, {K.LaneBottom, K.ChildY}};
    } else {
      Open = {{K.ParentY, K.ChildY}};
    }
    for (const auto &[Top, Bottom] : Open) {
      EXPECT_LE(Top, Bottom);
      for (const Box &B : L.Boxes)
        if (B.Background)
          EXPECT_FALSE(B.Y + B.H > Top + 1e-6 && B.Y < Bottom - 1e-6)
              << "a band from y " << K.ParentY << " to " << K.ChildY << " passes the strip at y " << B.Y;
    }
  }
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

  std::vector<Link> Bands;
  for (const Link &K : L.Links)
    if (!K.Magnifier) Bands.push_back(K);
  ASSERT_EQ(Bands.size(), 1u);
  const Link &K = Bands[0];
  EXPECT_NEAR(K.ParentX0, kLeft + kAcross * 0x8200 / 0x10000, 1e-6);
  EXPECT_NEAR(K.ParentX1, kLeft + kAcross * 0x9200 / 0x10000, 1e-6);
  EXPECT_EQ(K.ParentY, RowTop(L.StripTops[0], 3));
  EXPECT_NEAR(K.ChildX0, kLeft, 1e-6);
  EXPECT_NEAR(K.ChildX1, kLeft + kAcross, 1e-6);
  EXPECT_EQ(K.ChildY, L.StripTops[1]);
  // The board-data file's inset lies between the two: the band goes round it.
  EXPECT_TRUE(K.Routed);
  ExpectBandsInTheGaps(L);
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
  // The volumes are labelled once on their strip; the files, too narrow to
  // see there, in their insets.
  for (const char *Name : {"volume 0", "volume 1"}) EXPECT_EQ(LabelOf(L, Name).OnStrip, 1u) << Name;
  for (const char *Name : {"board data", "ACPI"}) {
    EXPECT_EQ(LabelOf(L, Name).OnStrip, 0u) << Name;
    EXPECT_EQ(LabelOf(L, Name).InInset, 1u) << Name;
  }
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
  // Too narrow on the strip, they are called out in its inset.
  ASSERT_EQ(L.Insets.size(), 1u);
  EXPECT_EQ(L.Callouts.size(), kMaxCallouts + 1);
  EXPECT_EQ(L.Headings[0].Text, "many");
  EXPECT_NE(L.Headings[1].Text.find(" (" + std::to_string(100 - kMaxCallouts) +
                                    " more named region(s) drawn, not called out)"),
            std::string::npos)
      << L.Headings[1].Text;
  size_t Drawn = 0;
  for (const Box &B : L.Boxes) Drawn += B.What == Kind::BoardData && !B.Background && !B.Inset;
  EXPECT_EQ(Drawn, 100u);
}

// A 4 MiB flash, as Debian's OVMF is: a wide volume, then small ones.
TEST(FlashMapLayout, NamedRegionsTooNarrowToSeeAreMagnifiedAndLabelledInTheirInset) {
  constexpr uint64_t kFlash = 0x400000;
  const Region Wide{Kind::Volume, 0, 0x380000, "volume 0", "v0"};
  const Region Board{Kind::Volume, 0x3FE000, 0x2000, "volume 1", "v1"};
  const Region BoardFile{Kind::BoardData, 0x3FE048, 0x90, "board data, volume 1 + 0x48", "bd"};
  const Region LeftOut{Kind::LeftOut, 0x390000, 0x1000, "left out: data checksum is wrong", "lo"};
  const Region Signature{Kind::Refused, 0x3A0000, 0x48, "refused 0x3a0000", "rs"};
  struct Case {
    const char *What;
    std::vector<Region> Regions;
    std::vector<std::string> Magnified;  // labels shown in an inset
    size_t Insets;
  } Cases[] = {
      {"a wide volume alone", {Wide}, {}, 0},
      {"a small volume and the file in it share one inset", {Wide, Board, BoardFile},
       {"volume 1", "board data, volume 1 + 0x48"}, 1},
      {"a left-out volume far from it gets its own", {Wide, LeftOut, Board},
       {"left out: data checksum is wrong", "volume 1"}, 2},
      {"a refused signature is not magnified", {Wide, Signature}, {}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Facts F;
    Strip S;
    S.Heading = "flash.fd: 4 MiB";
    S.Size = kFlash;
    S.Regions = C.Regions;
    F.Strips = {S};
    Layout L = LayOut(F);
    std::set<double> InsetTops;
    for (const Inset &I : L.Insets) InsetTops.insert(I.Top);
    EXPECT_EQ(L.Insets.size(), InsetTops.size());
    EXPECT_EQ(L.Insets.size(), C.Insets);
    for (const Region &R : C.Regions) {
      const Labelled At = LabelOf(L, R.Label);
      if (std::find(C.Magnified.begin(), C.Magnified.end(), R.Label) != C.Magnified.end()) {
        // Labelled in an inset that holds it whole, magnified enough to see.
        EXPECT_EQ(At.OnStrip, 0u) << R.Label;
        EXPECT_GE(At.InInset, 1u) << R.Label;
        bool Held = false;
        for (const Inset &I : L.Insets)
          if (I.Lo <= R.Offset && R.Offset + R.Size <= I.Hi) {
            Held = true;
            EXPECT_GE(kAcross * R.Size / (I.Hi - I.Lo), 8) << R.Label;
          }
        EXPECT_TRUE(Held) << R.Label;
      } else {
        EXPECT_EQ(At.OnStrip, 1u) << R.Label;
      }
    }
    // Each inset below its strip, magnifying its window.
    size_t Magnifiers = 0;
    for (const Link &K : L.Links) Magnifiers += K.Magnifier;
    EXPECT_EQ(Magnifiers, L.Insets.size());
    for (const Inset &I : L.Insets) EXPECT_GT(I.Top, RowTop(L.StripTops[0], 3));
    ExpectBandsInTheGaps(L);
  }
}

// Two volumes nested in one section, as OVMF's PEI and DXE volumes are: the
// band to the second passes the first in the margin, never behind it.
TEST(FlashMapLayout, ABandToALaterSiblingTakesTheMarginPastTheFirst) {
  Facts F = TwoStrips();
  F.Strips[0].Regions.pop_back();  // no inset in the way
  F.Strips[1].Regions.pop_back();
  Strip Second = F.Strips[1];
  Second.Heading = "nested too";
  F.Strips.push_back(Second);
  F.Pointers.clear();
  Layout L = LayOut(F);
  ASSERT_EQ(L.Links.size(), 2u);
  EXPECT_FALSE(L.Links[0].Routed);
  ASSERT_TRUE(L.Links[1].Routed);
  EXPECT_EQ(L.Links[1].ParentX0, L.Links[0].ParentX0);  // from the very section
  EXPECT_GT(L.Links[1].LaneBottom, RowTop(L.StripTops[1], 3));
  EXPECT_EQ(L.Links[1].ChildY, L.StripTops[2]);
  ExpectBandsInTheGaps(L);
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
using fv::BuildVolume;
using fv::Bytes;
using fv::File;
using fv::FreeformSection;
using fv::LzmaSection;
using fv::Section;
using fv::Volume;
namespace {

using map::Kind;

const map::Region *RegionOf(const map::Strip &S, Kind What) {
  for (const map::Region &R : S.Regions)
    if (R.What == What) return &R;
  return nullptr;
}

size_t FileOffset(const fv::Volume &V, const EFI_GUID &Name) {
  for (const fv::FileNode &F : V.Files)
    if (base::SameGuid(F.Name, Name)) return F.Offset;
  ADD_FAILURE() << "no such file";
  return 0;
}

// A flash image: 0x3000 erased bytes, then a volume holding an LZMA-compressed
// volume (which holds the board-data and ACPI files), then a plain volume.
TEST(MapFacts, VolumesAtTheirFileOffsetsAndADecodedVolumeBelowItsSection) {
  Bytes Inner = base::Must(BuildVolume({test::BoardDataFile(Bytes(40, 'b')), test::AcpiTableFile(Bytes(60, 'd'))}));
  Bytes Outer = base::Must(BuildVolume({test::hostile::Holding(Inner, true)}));
  Bytes Plain = base::Must(BuildVolume({test::AcpiTableFile(Bytes(8, 'x'))}));
  auto Flash = std::make_shared<std::vector<uint8_t>>(0x3000, 0xFF);
  const size_t OuterAt = Flash->size();
  Flash->insert(Flash->end(), Outer.begin(), Outer.end());
  const size_t PlainAt = Flash->size();
  Flash->insert(Flash->end(), Plain.begin(), Plain.end());

  fv::VolumeSet Set;
  ASSERT_TRUE(Set.AddFlashImage("flash.fd", Flash));
  ASSERT_TRUE(Set.OpenNestedVolumes());
  ASSERT_EQ(Set.Volumes().size(), 3u);  // outer, plain, then the nested one
  const fv::Volume &Nested = Set.Volumes()[2];
  size_t DsdtAt = FileOffset(Nested, host::kAcpiTableStorageFileGuid);

  map::Facts F = MapFactsOf(Set, {{"flash.fd", Flash}}, {{"DSDT", 2, DsdtAt + 0x20, 60}, {"PCI", 0, 0x60, 8}});
  ASSERT_EQ(F.Strips.size(), 3u);  // the input, the decoded stream, the nested volume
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

  // The decoded stream: a strip of its own size, tied to the LZMA section in
  // the outer volume's file (in the input's bytes), drawn in row 2 there.
  const fv::Volume &OuterVolume = Set.Volumes()[0];
  ASSERT_EQ(OuterVolume.Decoded.size(), 1u);
  const fv::SectionNode &Lzma = OuterVolume.Files[0].Sections[0];
  const map::Strip &Stream = F.Strips[1];
  EXPECT_EQ(Stream.Size, OuterVolume.Decoded[0].Bytes.Size);
  EXPECT_EQ(Stream.Parent, 0);
  EXPECT_EQ(Stream.FromOffset, OuterAt + Lzma.Offset);
  EXPECT_EQ(Stream.FromSize, Lzma.Size);
  const map::Region *Section = RegionOf(Input, Kind::NestedSection);
  ASSERT_TRUE(Section);
  EXPECT_EQ(Section->Offset, Stream.FromOffset);
  ASSERT_TRUE(RegionOf(Input, Kind::VolumeImage));
  // It holds the volume-image section, at its offset in the stream.
  ASSERT_EQ(Lzma.Children.size(), 1u);
  const fv::SectionNode &Image = Lzma.Children[0];
  const size_t ImageAt = Image.Offset - OuterVolume.Decoded[0].At;
  const map::Region *InStream = RegionOf(Stream, Kind::Section);
  ASSERT_TRUE(InStream);
  EXPECT_EQ(InStream->Offset, ImageAt);
  EXPECT_EQ(InStream->Size, Image.Size);
  ASSERT_TRUE(RegionOf(Stream, Kind::NestedSection));
  EXPECT_EQ(RegionOf(Stream, Kind::NestedSection)->Offset, ImageAt);

  // The nested volume, to its own scale, tied to its own section in the stream.
  const map::Strip &Below = F.Strips[2];
  EXPECT_EQ(Below.Size, Nested.Length);
  EXPECT_EQ(Below.Parent, 1);
  EXPECT_EQ(Below.FromOffset, ImageAt);
  EXPECT_EQ(Below.FromSize, Image.Size);
  EXPECT_EQ(RegionOf(Below, Kind::BoardData)->Offset, FileOffset(Nested, host::kBoardDataFileGuid));
  EXPECT_EQ(RegionOf(Below, Kind::AcpiStorage)->Offset, DsdtAt);
  EXPECT_NE(Below.Heading.find("of the stream decoded from volume 0 + " + base::Hex(Lzma.Offset)), std::string::npos)
      << Below.Heading;

  // Pointers land on the strip that draws their volume, at volume offset
  // plus where that volume sits.
  ASSERT_EQ(F.Pointers.size(), 2u);
  EXPECT_EQ(F.Pointers[0].Strip, 2);
  EXPECT_EQ(F.Pointers[0].Offset, DsdtAt + 0x20);
  EXPECT_EQ(F.Pointers[1].Strip, 0);
  EXPECT_EQ(F.Pointers[1].Offset, OuterAt + 0x60);
}

// The set lists live files only: what lies between them is told apart by
// the first header there.
TEST(MapFacts, PadFilesFilesNotLiveAndFreeSpaceBetweenTheLiveFiles) {
  File Aligned = test::AcpiTableFile(Bytes(60, 'd'));
  Aligned.DataAlignment = 0x400;  // the writer puts a pad file before it
  Bytes Padded = base::Must(BuildVolume({test::BoardDataFile(Bytes(40, 'b')), Aligned}));
  Bytes Two = base::Must(BuildVolume({test::BoardDataFile(Bytes(40, 'b')), test::AcpiTableFile(Bytes(60, 'd'))}));
  fv::VolumeSet Plain;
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
    fv::VolumeSet Set;
    ASSERT_TRUE(Set.AddFlashImage("v.fv", Data));
    ASSERT_TRUE(Set.OpenNestedVolumes());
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

// Volumes the DXE core would not install are drawn where they lie and say
// why: one of the flash image's own at its offset, a nested one (stored or
// compressed) as a strip below the section that holds it.
TEST(MapFacts, AVolumeTheDxeCoreLeavesOutIsDrawnWhereItLiesWithWhy) {
  constexpr size_t kFile = 0x48;  // the first file of a volume the writer makes
  Bytes Damaged = base::Must(BuildVolume({test::BoardDataFile(Bytes(40, 'b'))}));
  Damaged[kFile + sizeof(EFI_FFS_FILE_HEADER) + 5] ^= 0x20;  // its data no longer matches the file checksum
  const std::string Why = "file " + base::FormatGuid(host::kBoardDataFileGuid) + " at 0x48: data checksum is wrong";

  // In the flash: a good volume, then the damaged one.
  Bytes Good = base::Must(BuildVolume({test::AcpiTableFile(Bytes(8, 'x'))}));
  auto Flash = std::make_shared<std::vector<uint8_t>>(Good);
  const size_t At = Flash->size() + 0x1000;
  Flash->resize(At, 0xFF);
  Flash->insert(Flash->end(), Damaged.begin(), Damaged.end());
  fv::VolumeSet Set;
  ASSERT_TRUE(Set.AddFlashImage("flash.fd", Flash));
  ASSERT_TRUE(Set.OpenNestedVolumes());
  map::Facts F = MapFactsOf(Set, {{"flash.fd", Flash}}, {});
  ASSERT_EQ(F.Strips.size(), 1u);
  EXPECT_NE(F.Strips[0].Heading.find("1 volume(s) offered, 1 left out"), std::string::npos) << F.Strips[0].Heading;
  const map::Region *Left = RegionOf(F.Strips[0], Kind::LeftOut);
  ASSERT_TRUE(Left);
  EXPECT_EQ(Left->Offset, At);
  EXPECT_EQ(Left->Size, Damaged.size());
  EXPECT_EQ(Left->Label.rfind("left out: " + Why, 0), 0u) << Left->Label;
  const map::Region *Fault = RegionOf(F.Strips[0], Kind::Fault);
  ASSERT_TRUE(Fault);
  EXPECT_EQ(Fault->Offset, At + kFile);

  for (bool Compressed : {false, true}) {
    SCOPED_TRACE(Compressed ? "compressed" : "stored");
    auto Outer = std::make_shared<std::vector<uint8_t>>(
        base::Must(BuildVolume({test::hostile::Holding(Damaged, Compressed)})));
    fv::VolumeSet Nested;
    ASSERT_TRUE(Nested.AddVolumeFile("outer.fv", Outer));
    ASSERT_TRUE(Nested.OpenNestedVolumes());
    ASSERT_EQ(Nested.Inputs()[0].LeftOut.size(), 1u);
    map::Facts N = MapFactsOf(Nested, {{"outer.fv", Outer}}, {});
    // The outer volume, the stream decoded from its compressed section, then
    // the volume left out.
    ASSERT_EQ(N.Strips.size(), Compressed ? 3u : 2u);
    const map::Strip &Below = N.Strips.back();
    EXPECT_EQ(Below.Heading.rfind("volume left out: ", 0), 0u) << Below.Heading;
    EXPECT_EQ(Below.Size, Damaged.size());
    ASSERT_TRUE(RegionOf(Below, Kind::LeftOut));
    EXPECT_EQ(RegionOf(Below, Kind::LeftOut)->Size, Damaged.size());
    EXPECT_NE(RegionOf(Below, Kind::LeftOut)->Label.find(Why), std::string::npos);
    ASSERT_TRUE(RegionOf(Below, Kind::Fault));
    EXPECT_EQ(RegionOf(Below, Kind::Fault)->Offset, kFile);
    // Tied to the section holding it (in the stream when compressed), drawn
    // in row 2 there.
    const fv::Volume &OuterVolume = Nested.Volumes()[0];
    const fv::SectionNode &Outermost = OuterVolume.Files[0].Sections[0];
    const fv::SectionNode &Holder = Compressed ? Outermost.Children[0] : Outermost;
    const uint64_t HolderAt = Compressed ? Holder.Offset - OuterVolume.Decoded[0].At : Holder.Offset;
    EXPECT_EQ(Below.Parent, static_cast<int>(N.Strips.size()) - 2);
    EXPECT_EQ(Below.FromOffset, HolderAt);
    EXPECT_EQ(Below.FromSize, Holder.Size);
    ASSERT_TRUE(RegionOf(N.Strips[0], Kind::VolumeImage));
    const map::Region *Section = RegionOf(N.Strips[Below.Parent], Kind::NestedSection);
    ASSERT_TRUE(Section);
    EXPECT_EQ(Section->Offset, HolderAt);
  }
}

// Bytes of a decoded stream have no place of their own in the input: a
// pointer into one is drawn at the compressed section it came from.
TEST(MapFacts, APointerIntoADecodedStreamIsDrawnAtItsCompressedSection) {
  Bytes Data(64, 'q');
  File Packed{host::kBoardDataFileGuid, EFI_FV_FILETYPE_FREEFORM,
              {base::Must(LzmaSection({FreeformSection(host::kBoardDataSectionGuid, Data)}))}, {}};
  auto Flash = std::make_shared<std::vector<uint8_t>>(base::Must(BuildVolume({Packed})));
  fv::VolumeSet Set;
  ASSERT_TRUE(Set.AddFlashImage("v.fv", Flash));
  ASSERT_TRUE(Set.OpenNestedVolumes());
  const fv::Volume &V = Set.Volumes()[0];
  ASSERT_EQ(V.Decoded.size(), 1u);
  const fv::SectionNode &Lzma = V.Files[0].Sections[0];
  map::Facts F = MapFactsOf(Set, {{"v.fv", Flash}}, {{"PCI", 0, V.Decoded[0].At + 0x18, 8}});
  ASSERT_EQ(F.Pointers.size(), 1u);
  EXPECT_EQ(F.Pointers[0].Offset, Lzma.Offset);
  EXPECT_EQ(F.Pointers[0].Size, Lzma.Size);
  EXPECT_NE(F.Pointers[0].Title.find("decoded"), std::string::npos);
}

}  // namespace
}  // namespace orv::tools
