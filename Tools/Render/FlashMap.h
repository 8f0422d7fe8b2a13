// The map of a flash image: plain facts (strips of byte ranges), their layout
// on a page (pure arithmetic, so it can be tested alone), and the page as a
// self-contained SVG (no scripts, no fonts or files from elsewhere).
//
// A strip is one run of bytes drawn to scale across the page: an input file,
// a nested volume drawn below the section that holds it, or a stream decoded
// from a compressed section, drawn below that section, when it holds nested
// volumes (so that each joins its own section).
// Each strip has its own scale. Row 0 holds the volumes (of an input), the
// volume itself or the stream; row 1 what a volume holds (header, files, pad
// files, free space) or a stream's sections; row 2 the sections whose
// contents a strip below draws.
//
// Every named region (a volume, one left out, the board-data and ACPI files)
// is labelled: inside when the label fits, else by a callout below its strip.
// Named regions too narrow to see at their strip's scale are drawn again in a
// magnified inset below the strip, where they are called out instead.
#ifndef ORV_TOOLS_FLASH_MAP_H_
#define ORV_TOOLS_FLASH_MAP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orv::tools::map {

enum class Kind {
  Volume,        // row 0: a firmware volume offered to the driver
  OtherVolume,   // row 0: a sound volume of another file system (a variable store)
  Refused,       // row 0: a volume signature whose header does not hold up
  LeftOut,       // row 0: a volume whose header holds but whose contents the DXE core refuses
  Fault,         // row 1: the place in a left-out volume that it was refused for
  Stream,        // row 0: a stream decoded from a compressed section
  Header,        // row 1: a volume's header and block map
  File,          // row 1
  PadFile,       // row 1: pad files (from the first of them to the next live file)
  Skipped,       // row 1: bytes between files that no live file holds
  Free,          // row 1: erased space after the last file
  VolumeImage,   // row 1: a file holding a nested volume
  Section,       // row 1: a section of a decoded stream
  BoardData,     // row 1: the board-data file
  AcpiStorage,   // row 1: the ACPI table storage file
  NestedSection  // row 2: a section whose contents a strip below draws (a nested volume, a decoded stream)
};
inline constexpr int kKindCount = static_cast<int>(Kind::NestedSection) + 1;

struct Region {
  Kind What = Kind::File;
  uint64_t Offset = 0, Size = 0;  // in the strip's bytes
  std::string Label;              // shown when it fits, or as a callout for named kinds
  std::string Title;              // the tooltip: what it is, where, its true size
};

struct Strip {
  std::string Heading;
  uint64_t Size = 0;  // the bytes the strip spans, drawn across the page
  std::vector<Region> Regions;
  // The strip (an earlier one) holding the section this one is drawn from,
  // and that section's range there; -1 for an input.
  int Parent = -1;
  uint64_t FromOffset = 0, FromSize = 0;
};

// Where a field of the published record points.
struct Pointer {
  std::string Field;  // "PCI", "DSDT", ...
  int Strip = 0;
  uint64_t Offset = 0, Size = 0;
  std::string Title;
};

struct Facts {
  std::string Caption;  // one line under the legend
  std::vector<Strip> Strips;
  std::vector<Pointer> Pointers;
};

struct Geometry {
  double Width = 1200;     // of the page
  double Margin = 16;      // left and right of every strip
  double MinWidth = 3;     // of any drawn region, however small
  double CharWidth = 6.6;  // an estimate for 11 px sans-serif, to fit labels
};

// A drawn rectangle: a region, or a strip's (or an inset's) background.
struct Box {
  double X = 0, Y = 0, W = 0, H = 0;
  Kind What = Kind::File;
  bool Background = false;
  bool Inset = false;      // drawn in a magnified inset
  bool ShowLabel = false;  // the label fits inside
  double LabelX = 0;       // where it starts: clear of the record's markers
  std::string Label, Title;
};

// A label below a strip, tied to its place by a leader line.
struct Callout {
  double AnchorX = 0, AnchorY = 0;  // the region's centre on the strip's lower edge
  double TextX = 0, TextY = 0;      // the text's left end and baseline
  std::string Text, Title, Color;
  bool Marker = false;  // a record pointer: drawn with a triangle at the anchor
  int Box = -1;         // the region's box in Layout::Boxes; -1 for a pointer
};

// The band from a section in one strip to the whole width of the strip below,
// or from a window of a strip to the inset that magnifies it. When something
// is drawn between the two, the band narrows into a lane in the left margin
// (LaneX, LaneW wide) from LaneTop to LaneBottom, so that it never runs
// behind another strip.
struct Link {
  double ParentX0 = 0, ParentX1 = 0, ParentY = 0;
  double ChildX0 = 0, ChildX1 = 0, ChildY = 0;
  bool Routed = false;
  double LaneX = 0, LaneW = 0, LaneTop = 0, LaneBottom = 0;
  bool Magnifier = false;  // to an inset
};

// A magnified inset: bytes [Lo, Hi) of a strip drawn across the page.
struct Inset {
  int Strip = 0;
  uint64_t Lo = 0, Hi = 0;
  double Top = 0;  // of its row 0
};

struct Heading {
  double X = 0, Y = 0;
  std::string Text;
};

struct LegendItem {
  double X = 0, Y = 0;  // the swatch's top left
  std::string Color, Name;
  bool Outline = false;
};

struct Layout {
  double Width = 0, Height = 0;
  std::vector<LegendItem> Legend;
  Heading Caption;
  std::vector<Box> Boxes;
  std::vector<Callout> Callouts;
  std::vector<Link> Links;
  std::vector<Heading> Headings;
  // Per strip: the top of row 0 and each row's height, for readers of the
  // picture (tests look for colours there).
  std::vector<double> StripTops;
  std::vector<Inset> Insets;
};

// The fixed vertical measures of a strip.
inline constexpr double kHeadingHeight = 18, kRowHeight[3] = {18, 26, 6}, kCalloutLine = 14, kStripGap = 26,
                        kLegendLine = 18, kLegendSwatch = 12;
double RowTop(double StripTop, int Row);
// Named regions called out per strip (placing them takes quadratic time;
// a hostile image can hold thousands of board-data files); the rest are
// drawn and counted in the heading. Record pointers are always called out.
inline constexpr size_t kMaxCallouts = 32;
// A named region narrower than this at its strip's scale is magnified in an
// inset, at most kMaxInsets of them per strip; an inset spreads its window so
// that what it magnifies fills about kInsetFill of the page's width.
inline constexpr double kSmallRegion = 40, kInsetFill = 0.5;
inline constexpr size_t kMaxInsets = 4;

// The fill colour of each kind, "#rrggbb".
const char *ColorOf(Kind What);
const char *KindName(Kind What);
int RowOf(Kind What);
// Kinds whose label is always shown: inside, or as a callout below the strip.
bool Named(Kind What);

// The strip's scale: X of an offset in a strip of Size bytes.
double XOf(const Geometry &G, uint64_t Size, uint64_t Offset);
// A region's box across: to scale, at least MinWidth wide, kept within the
// strip (a minimum-width box at the very end is moved left to fit).
void Span(const Geometry &G, uint64_t StripSize, uint64_t Offset, uint64_t Size, double &X, double &W);
// The same for a window [Lo, Hi) of a strip drawn across the page; a region
// is cut to the window.
void Span(const Geometry &G, uint64_t Lo, uint64_t Hi, uint64_t Offset, uint64_t Size, double &X, double &W);

Layout LayOut(const Facts &F, const Geometry &G = {});
std::string RenderSvg(const Layout &L);
inline std::string RenderSvg(const Facts &F, const Geometry &G = {}) { return RenderSvg(LayOut(F, G)); }

// "0x1f000 bytes (124 KiB)".
std::string SizeLabel(uint64_t Size);

}  // namespace orv::tools::map

#endif
