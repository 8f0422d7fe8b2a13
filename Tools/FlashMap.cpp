/*
 * Turns a description of flash contents into an SVG map: one horizontal strip per volume or image,
 * with boxes by offset, callouts below and wedges joining a nested strip to its parent. LayOut
 * does the geometry, going strip by strip from the top with a running Y and filling a Layout with
 * absolute coordinates. RenderSvg then only prints that Layout, in an order that decides what
 * covers what. Both take colours, names and rows from one table indexed by Kind. No state is kept
 * between calls.
 */
#include "Tools/FlashMap.h"

#include <algorithm>
#include <cstdio>

namespace orv::tools::map {
namespace {

struct KindInfo {
  const char *Name;
  const char *Color;
  // Which of the three bands of a strip the box sits in, 0 to 2 from the top; LayOut also uses it
  // as an index into kRowHeight.
  int Row;
  // Marked kinds get a callout with a leader below the strip instead of a label inside their box.
  bool Marked;
  bool DarkFill;  // labels on it in white
};

// The enum value is the index and nothing checks its range, so the rows must stay in the order of
// Kind, and a new kind needs its row at the matching position.
const KindInfo &Info(Kind What) {
  static const KindInfo kTable[] = {
      {"volume", "#4e79a7", 0, false, true},
      {"other file system", "#b07aa1", 0, false, true},
      {"refused signature", "#e15759", 0, true, true},
      {"volume header", "#595959", 1, false, true},
      {"file", "#a0cbe8", 1, false, false},
      {"pad file", "#dccb9f", 1, false, false},
      {"deleted or unfinished", "#bab0ac", 1, false, false},
      {"free space", "#ffffff", 1, false, false},
      {"volume image file", "#8cd17d", 1, false, false},
      {"board-data file", "#f28e2b", 1, true, false},
      {"ACPI table storage file", "#9467bd", 1, true, true},
      {"section holding a nested volume", "#2f7d32", 2, false, true},
  };
  return kTable[static_cast<int>(What)];
}

constexpr const char *kPointerColor = "#d62728";
constexpr const char *kBackground = "#ececec";

std::string Hex(uint64_t V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llx", static_cast<unsigned long long>(V));
  return B;
}

// Two decimals with the trailing zeros cut: 12.50 gives "12.5" and 100.00 gives "100". The zero
// loop stops at the decimal point, so zeros of the whole part survive.
std::string Num(double V) {
  char B[32];
  std::snprintf(B, sizeof B, "%.2f", V);
  std::string S = B;
  while (S.back() == '0') S.pop_back();
  if (S.back() == '.') S.pop_back();
  return S;
}

// Text and attribute values: the five XML specials escaped, and bytes XML
// 1.0 cannot carry (control characters) shown as \xHH. Labels from inputs
// are passed through Printable before they get here; this is the last guard.
std::string Xml(const std::string &Text) {
  std::string Out;
  for (unsigned char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&apos;"; break;
      default:
        // Bytes from 0x7F up are written as \xHH too, so the output stays plain ASCII and needs no
        // encoding declaration.
        if (C < 0x20 || C >= 0x7F) {
          char B[8];
          std::snprintf(B, sizeof B, "\\x%02x", C);
          Out += B;
        } else {
          Out += static_cast<char>(C);
        }
    }
  }
  return Out;
}

double TextWidth(const Geometry &G, const std::string &Text) { return static_cast<double>(Text.size()) * G.CharWidth; }

// Callouts below one strip. A text starts just right of its anchor (left of
// it only at the page's right edge). A leader runs from the strip down to its
// text's line, so when it passes through the span of another text, that text
// must sit on a lower line; the callouts are placed in that order, each on the
// first line from there where its text overlaps no other. A cycle (texts
// pushed left at the right edge) is broken by placing the rest greedily.
// Returns how many lines were used.
size_t PlaceCallouts(const Geometry &G, std::vector<Callout> &Callouts, double FirstBaseline) {
  const size_t N = Callouts.size();
  const double Right = G.Width - G.Margin;
  std::vector<double> X(N), W(N);
  for (size_t I = 0; I < N; ++I) {
    W[I] = TextWidth(G, Callouts[I].Text);
    // With a right limit of 1000, a text 200 wide anchored at 900 would start at 903 and run off
    // the page, so it starts at 800. The left margin wins if the text is wider than the page.
    X[I] = std::max(G.Margin, std::min(Callouts[I].AnchorX + 3, Right - W[I]));
  }
  auto Crosses = [&](size_t I, size_t J) {  // I's leader passes through J's text span
    return I != J && Callouts[I].AnchorX > X[J] - 1 && Callouts[I].AnchorX < X[J] + W[J] + 1;
  };
  std::vector<size_t> Before(N, 0);  // leaders crossing each text, not yet placed
  for (size_t I = 0; I < N; ++I)
    for (size_t J = 0; J < N; ++J) Before[J] += Crosses(I, J);
  std::vector<size_t> Line(N, 0), Floor(N, 0);
  std::vector<bool> Placed(N, false);
  std::vector<std::vector<size_t>> Lines;
  for (size_t Done = 0; Done < N; ++Done) {
    size_t Next = N;
    for (size_t I = 0; I < N && Next == N; ++I)
      if (!Placed[I] && Before[I] == 0) Next = I;
    // Reached only when each callout left still has a leader crossing it; taking the lowest index
    // guarantees that the outer loop makes progress.
    for (size_t I = 0; I < N && Next == N; ++I)
      if (!Placed[I]) Next = I;
    size_t L = Floor[Next];
    // Ends at the latest on a newly added line, which is empty and so has nothing to overlap.
    // Texts sharing a line keep a gap of 10.
    for (;; ++L) {
      if (L >= Lines.size()) Lines.resize(L + 1);
      bool Free = true;
      for (size_t K : Lines[L])
        if (X[Next] < X[K] + W[K] + 10 && X[K] < X[Next] + W[Next] + 10) Free = false;
      if (Free) break;
    }
    Lines[L].push_back(Next);
    Line[Next] = L;
    Placed[Next] = true;
    for (size_t J = 0; J < N; ++J)
      if (!Placed[J] && Crosses(Next, J)) {
        --Before[J];
        // Keeps the lowest line demanded by any leader placed so far, since several leaders may
        // cross the same text.
        Floor[J] = std::max(Floor[J], L + 1);
      }
  }
  for (size_t I = 0; I < N; ++I) {
    Callouts[I].TextX = X[I];
    Callouts[I].TextY = FirstBaseline + static_cast<double>(Line[I]) * kCalloutLine;
  }
  return Lines.size();
}

}  // namespace

const char *ColorOf(Kind What) { return Info(What).Color; }
const char *KindName(Kind What) { return Info(What).Name; }
int RowOf(Kind What) { return Info(What).Row; }
bool Marked(Kind What) { return Info(What).Marked; }

// Row may be one past the last band: RowTop(Top, 3) is the bottom edge of the strip.
double RowTop(double StripTop, int Row) {
  double Y = StripTop;
  for (int R = 0; R < Row; ++R) Y += kRowHeight[R];
  return Y;
}

// 0x180000 gives "0x180000 bytes (1.5 MiB)"; below 1024 the hex count stands alone.
std::string SizeLabel(uint64_t Size) {
  std::string Text = Hex(Size) + " bytes";
  if (Size >= (1u << 20))
    Text += " (" + Num(static_cast<double>(Size) / (1u << 20)) + " MiB)";
  else if (Size >= 1024)
    Text += " (" + Num(static_cast<double>(Size) / 1024) + " KiB)";
  return Text;
}

// Maps an offset linearly onto the page between the margins. Offsets past the end land on the
// right margin, and an empty strip returns the left margin instead of dividing by zero.
double XOf(const Geometry &G, uint64_t Size, uint64_t Offset) {
  double Across = G.Width - 2 * G.Margin;
  if (Size == 0) return G.Margin;
  return G.Margin + Across * (static_cast<double>(std::min(Offset, Size)) / static_cast<double>(Size));
}

void Span(const Geometry &G, uint64_t StripSize, uint64_t Offset, uint64_t Size, double &X, double &W) {
  X = XOf(G, StripSize, Offset);
  // The size is cut to what is left of the strip before it is added, so a huge Size cannot wrap
  // the sum. In a strip of 0x1000, offset 0xF00 with size 0x400 ends at 0x1000.
  double End = XOf(G, StripSize, Offset + std::min(Size, StripSize - std::min(Offset, StripSize)));
  W = std::max(End - X, G.MinWidth);
  double Right = G.Width - G.Margin;
  // Widening a tiny region to MinWidth can push it past the right margin; it is moved left so that
  // it stays visible.
  if (X + W > Right) X = std::max(G.Margin, Right - W);
}

Layout LayOut(const Facts &F, const Geometry &G) {
  Layout L;
  L.Width = G.Width;
  const double Across = G.Width - 2 * G.Margin;
  // The legend: one swatch per kind, then the record pointer, wrapped.
  double LX = G.Margin, LY = 8;
  auto Add = [&](const char *Color, const char *Name, bool Outline) {
    double W = kLegendSwatch + 4 + TextWidth(G, Name) + 12;
    // The first test keeps an item that is itself wider than the page from leaving an empty line
    // before it.
    if (LX > G.Margin && LX + W > G.Width - G.Margin) {
      LX = G.Margin;
      LY += kLegendLine;
    }
    L.Legend.push_back({LX, LY, Color, Name, Outline});
    LX += W;
  };
  Add(kBackground, "no volume, no file", true);
  // Relies on the Kind values running from 0 without gaps and on NestedSection being the last.
  // Free is outlined because its white swatch would vanish on the white page.
  for (int K = 0; K <= static_cast<int>(Kind::NestedSection); ++K)
    Add(ColorOf(static_cast<Kind>(K)), KindName(static_cast<Kind>(K)), static_cast<Kind>(K) == Kind::Free);
  Add(kPointerColor, "record field", false);
  double Y = LY + kLegendLine + 4;
  if (!F.Caption.empty()) {
    L.Caption = {G.Margin, Y + 10, F.Caption};
    Y += kLegendLine;
  }
  Y += 6;
  std::vector<double> Bottoms;  // of row 2, per strip
  for (size_t I = 0; I < F.Strips.size(); ++I) {
    const Strip &S = F.Strips[I];
    L.Headings.push_back({G.Margin, Y + 13, S.Heading});
    size_t Uncalled = 0;
    double Top = Y + kHeadingHeight;
    L.StripTops.push_back(Top);
    Box Back;
    Back.X = G.Margin;
    Back.Y = Top;
    Back.W = Across;
    Back.H = kRowHeight[0] + kRowHeight[1];
    Back.Background = true;
    // An index, not a reference: the regions pushed below may reallocate L.Boxes before the title
    // is filled in.
    const size_t StripBox = L.Boxes.size();
    L.Boxes.push_back(Back);
    std::vector<Callout> Callouts;
    double Bottom = RowTop(Top, 3);
    for (const Region &R : S.Regions) {
      Box B;
      Span(G, S.Size, R.Offset, R.Size, B.X, B.W);
      int Row = RowOf(R.What);
      B.Y = RowTop(Top, Row);
      B.H = kRowHeight[Row];
      B.What = R.What;
      B.Label = R.Label;
      B.Title = R.Title;
      // The 6 leaves 3 on each side of the text, matching the offset RenderSvg prints it at. A
      // label that doesn't fit is dropped.
      B.ShowLabel = Row < 2 && !Marked(R.What) && !R.Label.empty() && TextWidth(G, R.Label) + 6 <= B.W;
      L.Boxes.push_back(B);
      // The cap counts regions only. Record pointers are added afterwards and are not limited by
      // it.
      if (Marked(R.What) && Callouts.size() < kMaxCallouts)
        Callouts.push_back({B.X + B.W / 2, Bottom, 0, 0, R.Label, R.Title, ColorOf(R.What), false});
      else if (Marked(R.What))
        ++Uncalled;
    }
    for (const Pointer &P : F.Pointers) {
      if (P.Strip != static_cast<int>(I)) continue;
      double X, W;
      Span(G, S.Size, P.Offset, P.Size, X, W);
      // A pointer is anchored at the left edge of its span, where the field starts, while a
      // region's leader hangs from the middle of its box.
      Callouts.push_back({X, Bottom, 0, 0, P.Field, P.Title, kPointerColor, true});
    }
    std::string &Text = L.Headings.back().Text;
    if (Uncalled) Text += " (" + std::to_string(Uncalled) + " more marked region(s) drawn, not called out)";
    // A heading (bold, a little wider) is cut to the page; the strip's
    // tooltip keeps it whole.
    L.Boxes[StripBox].Title = Text;
    size_t Fits = static_cast<size_t>(Across / (G.CharWidth * 1.1));
    if (Fits > 3 && Text.size() > Fits) Text = Text.substr(0, Fits - 3) + "...";
    // In reading order.
    std::stable_sort(Callouts.begin(), Callouts.end(),
                     [](const Callout &A, const Callout &B) { return A.AnchorX < B.AnchorX; });
    size_t Lines = PlaceCallouts(G, Callouts, Bottom + kCalloutLine);
    L.Callouts.insert(L.Callouts.end(), Callouts.begin(), Callouts.end());
    // A negative Parent means no link. The parent must come earlier in F.Strips, since Bottoms has
    // entries only for strips already laid out.
    if (S.Parent >= 0 && static_cast<size_t>(S.Parent) < I) {
      Link K;
      double X, W;
      Span(G, F.Strips[S.Parent].Size, S.FromOffset, S.FromSize, X, W);
      K.ParentX0 = X;
      K.ParentX1 = X + W;
      K.ParentY = Bottoms[S.Parent];
      K.ChildX0 = G.Margin;
      K.ChildX1 = G.Margin + Across;
      K.ChildY = Top;
      L.Links.push_back(K);
    }
    Bottoms.push_back(Bottom);
    // The last callout baseline is at Bottom + Lines * kCalloutLine, so the gap starts right under
    // the text.
    Y = Bottom + static_cast<double>(Lines) * kCalloutLine + kStripGap;
  }
  L.Height = Y;
  return L;
}

// SVG paints in document order: links go under the strips, boxes cover the background pushed
// before them, and callouts come last. Colours are inserted without escaping, so they must remain
// plain values like those LayOut supplies.
std::string RenderSvg(const Layout &L) {
  std::string Out;
  Out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(L.Width) + "\" height=\"" + Num(L.Height) +
         "\" viewBox=\"0 0 " + Num(L.Width) + " " + Num(L.Height) +
         "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  Out += "<rect x=\"0\" y=\"0\" width=\"" + Num(L.Width) + "\" height=\"" + Num(L.Height) + "\" fill=\"#ffffff\"/>\n";

  for (const LegendItem &I : L.Legend) {
    Out += "<rect x=\"" + Num(I.X) + "\" y=\"" + Num(I.Y) + "\" width=\"" + Num(kLegendSwatch) + "\" height=\"" +
           Num(kLegendSwatch) + "\" fill=\"" + I.Color + "\" stroke=\"" + (I.Outline ? "#8c8c8c" : I.Color) + "\"/>";
    Out += "<text x=\"" + Num(I.X + kLegendSwatch + 4) + "\" y=\"" + Num(I.Y + 10) + "\">" + Xml(I.Name) + "</text>\n";
  }
  if (!L.Caption.Text.empty())
    Out += "<text x=\"" + Num(L.Caption.X) + "\" y=\"" + Num(L.Caption.Y) + "\">" + Xml(L.Caption.Text) + "</text>\n";

  // The corners run around the outline, parent left, parent right, child right, child left;
  // swapping the last two would twist the wedge into a bow tie.
  for (const Link &K : L.Links)
    Out += "<polygon points=\"" + Num(K.ParentX0) + "," + Num(K.ParentY) + " " + Num(K.ParentX1) + "," +
           Num(K.ParentY) + " " + Num(K.ChildX1) + "," + Num(K.ChildY) + " " + Num(K.ChildX0) + "," + Num(K.ChildY) +
           "\" fill=\"#2f7d32\" fill-opacity=\"0.12\" stroke=\"#2f7d32\" stroke-opacity=\"0.5\"/>\n";

  for (const Heading &H : L.Headings)
    Out += "<text x=\"" + Num(H.X) + "\" y=\"" + Num(H.Y) + "\" font-weight=\"bold\">" + Xml(H.Text) + "</text>\n";

  for (const Box &B : L.Boxes) {
    const char *Fill = B.Background ? kBackground : ColorOf(B.What);
    const char *Stroke = B.Background ? "#8c8c8c" : B.What == Kind::Free ? "#a6a6a6" : "#ffffff";
    Out += "<rect x=\"" + Num(B.X) + "\" y=\"" + Num(B.Y) + "\" width=\"" + Num(B.W) + "\" height=\"" + Num(B.H) +
           "\" fill=\"" + Fill + "\" stroke=\"" + Stroke + "\" stroke-width=\"0.5\"><title>" + Xml(B.Title) +
           "</title></rect>\n";
    // The label ignores pointer events so that hovering over it still reaches the box below and
    // shows its tooltip.
    if (B.ShowLabel)
      Out += "<text x=\"" + Num(B.X + 3) + "\" y=\"" + Num(B.Y + B.H / 2 + 4) + "\" fill=\"" +
             (Info(B.What).DarkFill ? "#ffffff" : "#1a1a1a") + "\" pointer-events=\"none\">" + Xml(B.Label) +
             "</text>\n";
  }

  // Leader lines first, then the texts over them on a white halo, so a line
  // to a lower callout never crosses out an upper one.
  for (const Callout &C : L.Callouts) {
    double LineEnd = C.TextY - 10;
    if (C.Marker) {
      // From the files row down, so the pointed-at byte is marked on the strip.
      double Top = C.AnchorY - kRowHeight[2] - kRowHeight[1];
      Out += "<line x1=\"" + Num(C.AnchorX) + "\" y1=\"" + Num(Top) + "\" x2=\"" + Num(C.AnchorX) + "\" y2=\"" +
             Num(LineEnd) + "\" stroke=\"" + C.Color + "\" stroke-width=\"1.5\"/>";
      Out += "<polygon points=\"" + Num(C.AnchorX - 4) + "," + Num(Top - 6) + " " + Num(C.AnchorX + 4) + "," +
             Num(Top - 6) + " " + Num(C.AnchorX) + "," + Num(Top) + "\" fill=\"" + C.Color + "\"/>\n";
    } else {
      Out += "<line x1=\"" + Num(C.AnchorX) + "\" y1=\"" + Num(C.AnchorY - kRowHeight[2]) + "\" x2=\"" +
             Num(C.AnchorX) + "\" y2=\"" + Num(LineEnd) + "\" stroke=\"" + C.Color + "\" stroke-width=\"1\"/>\n";
    }
  }
  // The stroke is painted before the fill, so the white halo hides the leaders behind a text
  // without eating into its letters.
  for (const Callout &C : L.Callouts)
    Out += "<text x=\"" + Num(C.TextX) + "\" y=\"" + Num(C.TextY) + "\" fill=\"" + (C.Marker ? C.Color : "#1a1a1a") +
           "\" stroke=\"#ffffff\" stroke-width=\"3\" stroke-linejoin=\"round\" paint-order=\"stroke\"><title>" +
           Xml(C.Title) + "</title>" + Xml(C.Text) + "</text>\n";
  Out += "</svg>\n";
  return Out;
}

}  // namespace orv::tools::map
