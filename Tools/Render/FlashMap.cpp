#include "Tools/Render/FlashMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace orv::tools::map {
namespace {

struct KindInfo {
  const char *Name;
  const char *Color;
  int Row;
  bool Named;
  bool Magnified;  // a named kind worth an inset when too narrow to see
  bool DarkFill;   // labels on it in white
};

const KindInfo &Info(Kind What) {
  static const KindInfo kTable[] = {
      {"volume", "#4e79a7", 0, true, true, true},
      {"other file system", "#b07aa1", 0, true, true, true},
      // A refused signature is a header's width; magnifying it shows nothing more.
      {"refused signature", "#e15759", 0, true, false, true},
      {"volume left out", "#9c1b1f", 0, true, true, true},
      // Named after the kind before it in the legend: the left-out volume's.
      {"its fault", "#f1c40f", 1, false, false, false},
      {"decoded stream", "#76b7b2", 0, false, false, true},
      {"volume header", "#595959", 1, false, false, true},
      {"file", "#a0cbe8", 1, false, false, false},
      {"pad file", "#dccb9f", 1, false, false, false},
      {"deleted or unfinished", "#bab0ac", 1, false, false, false},
      {"free space", "#ffffff", 1, false, false, false},
      {"volume image file", "#8cd17d", 1, false, false, false},
      {"stream section", "#c9e4c0", 1, false, false, false},
      {"board-data file", "#f28e2b", 1, true, true, false},
      {"ACPI table storage file", "#9467bd", 1, true, true, true},
      {"section drawn below", "#2f7d32", 2, false, false, true},
  };
  static_assert(std::size(kTable) == kKindCount, "one row per kind");
  return kTable[static_cast<int>(What)];
}

constexpr const char *kPointerColor = "#d62728";
constexpr const char *kBackground = "#ececec";

std::string Hex(uint64_t V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llx", static_cast<unsigned long long>(V));
  return B;
}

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
    for (size_t I = 0; I < N && Next == N; ++I)
      if (!Placed[I]) Next = I;
    size_t L = Floor[Next];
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
bool Named(Kind What) { return Info(What).Named; }

double RowTop(double StripTop, int Row) {
  double Y = StripTop;
  for (int R = 0; R < Row; ++R) Y += kRowHeight[R];
  return Y;
}

std::string SizeLabel(uint64_t Size) {
  std::string Text = Hex(Size) + " bytes";
  if (Size >= (1u << 20))
    Text += " (" + Num(static_cast<double>(Size) / (1u << 20)) + " MiB)";
  else if (Size >= 1024)
    Text += " (" + Num(static_cast<double>(Size) / 1024) + " KiB)";
  return Text;
}

double XOf(const Geometry &G, uint64_t Size, uint64_t Offset) {
  double Across = G.Width - 2 * G.Margin;
  if (Size == 0) return G.Margin;
  return G.Margin + Across * (static_cast<double>(std::min(Offset, Size)) / static_cast<double>(Size));
}

void Span(const Geometry &G, uint64_t Lo, uint64_t Hi, uint64_t Offset, uint64_t Size, double &X, double &W) {
  const uint64_t Start = std::clamp(Offset, Lo, Hi);
  const uint64_t End = Offset > Hi ? Hi : Offset + std::min(Size, Hi - Offset);
  X = XOf(G, Hi - Lo, Start - Lo);
  W = std::max(XOf(G, Hi - Lo, std::max(End, Start) - Lo) - X, G.MinWidth);
  double Right = G.Width - G.Margin;
  if (X + W > Right) X = std::max(G.Margin, Right - W);
}

void Span(const Geometry &G, uint64_t StripSize, uint64_t Offset, uint64_t Size, double &X, double &W) {
  Span(G, 0, StripSize, Offset, Size, X, W);
}

namespace {

// Bytes [Lo, Hi) of a strip: the whole strip, or an inset's window.
struct Window {
  uint64_t Lo = 0, Hi = 0;
  bool Holds(uint64_t Offset, uint64_t Size) const { return Offset >= Lo && Offset <= Hi && Size <= Hi - Offset; }
  bool Meets(uint64_t Offset, uint64_t Size) const { return Offset < Hi && Offset + std::max<uint64_t>(Size, 1) > Lo; }
};

bool InAny(const std::vector<Window> &Windows, uint64_t Offset, uint64_t Size) {
  for (const Window &W : Windows)
    if (W.Holds(Offset, Size)) return true;
  return false;
}

// The windows a strip's insets magnify: named regions too narrow to see,
// neighbours within kSmallRegion of each other sharing one, each window wide
// enough that its regions fill about kInsetFill of it. A window that would
// magnify less than four times is not worth an inset.
std::vector<Window> InsetWindows(const Geometry &G, const Strip &S) {
  const double Across = G.Width - 2 * G.Margin;
  std::vector<Window> Small;
  if (S.Size == 0) return Small;
  const double BytesPerPixel = static_cast<double>(S.Size) / Across;
  for (const Region &R : S.Regions)
    if (Info(R.What).Magnified && R.Offset < S.Size &&
        static_cast<double>(R.Size) < kSmallRegion * BytesPerPixel)
      Small.push_back({R.Offset, R.Offset + std::max<uint64_t>(1, std::min(R.Size, S.Size - R.Offset))});
  std::sort(Small.begin(), Small.end(), [](const Window &A, const Window &B) { return A.Lo < B.Lo; });
  const uint64_t Near = static_cast<uint64_t>(kSmallRegion * BytesPerPixel);
  std::vector<Window> Clusters;
  for (const Window &W : Small) {
    if (!Clusters.empty() && W.Lo <= Clusters.back().Hi + Near)
      Clusters.back().Hi = std::max(Clusters.back().Hi, W.Hi);
    else
      Clusters.push_back(W);
  }
  std::vector<Window> Out;
  for (const Window &C : Clusters) {
    if (Out.size() == kMaxInsets) break;
    const uint64_t Span = C.Hi - C.Lo;
    const uint64_t Wide = std::max<uint64_t>(static_cast<uint64_t>(std::ceil(static_cast<double>(Span) / kInsetFill)), 16);
    if (Wide > S.Size / 4) continue;
    Window W;
    W.Lo = C.Lo - std::min<uint64_t>(C.Lo, (Wide - Span) / 2);
    W.Hi = std::min<uint64_t>(S.Size, W.Lo + Wide);
    W.Lo = W.Hi - std::min<uint64_t>(W.Hi, Wide);
    Out.push_back(W);
  }
  return Out;
}

// The gutter left of the strips: lanes for bands that must pass other strips.
constexpr double kLaneX = 2, kLaneW = 3, kLaneStep = 4.5;
constexpr int kLanes = 3;
// Between a strip's callouts and its insets.
constexpr double kInsetGap = 18;

}  // namespace

Layout LayOut(const Facts &F, const Geometry &G) {
  Layout L;
  L.Width = G.Width;
  const double Across = G.Width - 2 * G.Margin;
  // The legend: one swatch per kind, then the record pointer, wrapped.
  double LX = G.Margin, LY = 8;
  auto Add = [&](const char *Color, const char *Name, bool Outline) {
    double W = kLegendSwatch + 4 + TextWidth(G, Name) + 12;
    if (LX > G.Margin && LX + W > G.Width - G.Margin) {
      LX = G.Margin;
      LY += kLegendLine;
    }
    L.Legend.push_back({LX, LY, Color, Name, Outline});
    LX += W;
  };
  Add(kBackground, "no volume, no file", true);
  for (int K = 0; K < kKindCount; ++K)
    Add(ColorOf(static_cast<Kind>(K)), KindName(static_cast<Kind>(K)), static_cast<Kind>(K) == Kind::Free);
  Add(kPointerColor, "record field", false);
  double Y = LY + kLegendLine + 4;
  if (!F.Caption.empty()) {
    L.Caption = {G.Margin, Y + 10, F.Caption};
    Y += kLegendLine;
  }
  Y += 6;

  // One strip, or one inset of it: its heading, background, regions and
  // callouts from Y down. Named regions and pointers that an inset of this
  // strip holds (Elsewhere) are called out there instead. Returns the
  // bottom of row 2; Y moves past the callouts.
  auto Draw = [&](size_t Index, const Window &Bytes, bool InInset, const std::vector<Window> &Elsewhere,
                  std::string Text) {
    const Strip &S = F.Strips[Index];
    L.Headings.push_back({G.Margin, Y + 13, ""});
    size_t Uncalled = 0;
    const double Top = Y + kHeadingHeight;
    if (InInset)
      L.Insets.push_back({static_cast<int>(Index), Bytes.Lo, Bytes.Hi, Top});
    else
      L.StripTops.push_back(Top);
    Box Back;
    Back.X = G.Margin;
    Back.Y = Top;
    Back.W = Across;
    Back.H = kRowHeight[0] + kRowHeight[1];
    Back.Background = true;
    Back.Inset = InInset;
    const size_t StripBox = L.Boxes.size();
    L.Boxes.push_back(Back);
    std::vector<Callout> Callouts;
    const double Bottom = RowTop(Top, 3);
    std::vector<double> Markers;  // of the pointers called out here
    for (const Pointer &P : F.Pointers) {
      if (P.Strip != static_cast<int>(Index)) continue;
      if (InInset ? !Bytes.Holds(P.Offset, std::min(P.Size, Bytes.Hi - std::min(P.Offset, Bytes.Hi)))
                  : InAny(Elsewhere, P.Offset, 0))
        continue;
      double X, W;
      Span(G, Bytes.Lo, Bytes.Hi, P.Offset, P.Size, X, W);
      Callouts.push_back({X, Bottom, 0, 0, P.Field, P.Title, kPointerColor, true});
      Markers.push_back(X);
    }
    for (const Region &R : S.Regions) {
      if (InInset && !Bytes.Meets(R.Offset, R.Size)) continue;
      Box B;
      Span(G, Bytes.Lo, Bytes.Hi, R.Offset, R.Size, B.X, B.W);
      int Row = RowOf(R.What);
      B.Y = RowTop(Top, Row);
      B.H = kRowHeight[Row];
      // Sections side by side in row 2 stay apart: each band starts at its own.
      if (Row == 2 && B.W > 4 * G.MinWidth) {
        B.X += 1;
        B.W -= 2;
      }
      B.What = R.What;
      B.Inset = InInset;
      B.Label = R.Label;
      B.Title = R.Title;
      B.LabelX = B.X + 3;
      // Past the record's markers in the files row, where it still fits.
      if (Row == 1)
        for (double X : Markers)
          if (X >= B.X && X < B.X + B.W) B.LabelX = std::max(B.LabelX, X + 5);
      B.ShowLabel = Row < 2 && !R.Label.empty() && B.LabelX + TextWidth(G, R.Label) + 3 <= B.X + B.W;
      const int BoxIndex = static_cast<int>(L.Boxes.size());
      L.Boxes.push_back(B);
      // A region an inset cuts is labelled where it is whole.
      const bool Here = InInset ? Bytes.Holds(R.Offset, R.Size) : !InAny(Elsewhere, R.Offset, R.Size);
      if (!Named(R.What) || B.ShowLabel || R.Label.empty() || !Here) continue;
      if (Callouts.size() - Markers.size() < kMaxCallouts)
        Callouts.push_back({B.X + B.W / 2, Bottom, 0, 0, R.Label, R.Title, ColorOf(R.What), false, BoxIndex});
      else
        ++Uncalled;
    }
    if (Uncalled) Text += " (" + std::to_string(Uncalled) + " more named region(s) drawn, not called out)";
    // A heading (bold, a little wider) is cut to the page; the strip's
    // tooltip keeps it whole.
    L.Boxes[StripBox].Title = Text;
    size_t Fits = static_cast<size_t>(Across / (G.CharWidth * 1.1));
    if (Fits > 3 && Text.size() > Fits) Text = Text.substr(0, Fits - 3) + "...";
    L.Headings.back().Text = Text;
    // In reading order.
    std::stable_sort(Callouts.begin(), Callouts.end(),
                     [](const Callout &A, const Callout &B) { return A.AnchorX < B.AnchorX; });
    size_t Lines = PlaceCallouts(G, Callouts, Bottom + kCalloutLine);
    L.Callouts.insert(L.Callouts.end(), Callouts.begin(), Callouts.end());
    Y = Bottom + static_cast<double>(Lines) * kCalloutLine;
    return Bottom;
  };

  // What a band can start from: a strip or one of its insets, the bytes it
  // draws, the bottom of its row 2 and of its callouts.
  struct Drawn {
    Window Bytes;
    double Bottom = 0, CalloutEnd = 0;
  };
  std::vector<std::vector<Drawn>> Blocks;  // per strip: itself, then its insets
  std::vector<Link> Lanes;                 // routed bands, for their lanes
  // A band from bytes [Offset, Offset + Size) of From down to the whole width
  // of a strip or inset whose block starts at BlockTop. Adjacent: nothing is
  // drawn between From's callouts and that block, so the band goes straight
  // down; else it takes the gutter, in the first lane no other band holds
  // there.
  auto Join = [&](const Drawn &From, uint64_t Offset, uint64_t Size, double BlockTop, bool Adjacent, bool Magnifier) {
    Link K;
    double X, W;
    Span(G, From.Bytes.Lo, From.Bytes.Hi, Offset, Size, X, W);
    K.ParentX0 = X;
    K.ParentX1 = X + W;
    K.ParentY = From.Bottom;
    K.ChildX0 = G.Margin;
    K.ChildX1 = G.Margin + Across;
    K.ChildY = BlockTop + kHeadingHeight;
    K.Magnifier = Magnifier;
    if (!Adjacent) {
      K.Routed = true;
      K.LaneTop = From.CalloutEnd + 6;
      K.LaneBottom = BlockTop + 2;
      int Lane = 0;
      auto Taken = [&](int Which) {
        for (const Link &O : Lanes)
          if (O.LaneX == kLaneX + Which * kLaneStep && O.LaneTop < K.LaneBottom && K.LaneTop < O.LaneBottom)
            return true;
        return false;
      };
      while (Lane + 1 < kLanes && Taken(Lane)) ++Lane;
      K.LaneX = kLaneX + Lane * kLaneStep;
      K.LaneW = kLaneW;
      Lanes.push_back(K);
    }
    L.Links.push_back(K);
  };
  int Previous = -1;  // the strip drawn last
  for (size_t I = 0; I < F.Strips.size(); ++I) {
    const Strip &S = F.Strips[I];
    const double BlockTop = Y;
    const std::vector<Window> Windows = InsetWindows(G, S);
    Blocks.emplace_back();
    const Window Whole{0, S.Size};
    const double Bottom = Draw(I, Whole, false, Windows, S.Heading);
    Blocks[I].push_back({Whole, Bottom, Y});
    if (S.Parent >= 0 && static_cast<size_t>(S.Parent) < I) {
      // From where its section shows best: an inset of the parent that holds
      // it, else the parent itself.
      const std::vector<Drawn> &Parent = Blocks[S.Parent];
      size_t From = 0;
      for (size_t K = 1; K < Parent.size(); ++K)
        if (Parent[K].Bytes.Holds(S.FromOffset, S.FromSize)) From = K;
      Join(Parent[From], S.FromOffset, S.FromSize, BlockTop,
           Previous == S.Parent && From + 1 == Parent.size(), false);
    }
    const std::string Name = S.Heading.substr(0, S.Heading.find(": "));
    for (size_t K = 0; K < Windows.size(); ++K) {
      const Window &W = Windows[K];
      Y += kInsetGap;
      const double InsetTop = Y;
      char Times[32];
      std::snprintf(Times, sizeof Times, "%.0fx", static_cast<double>(S.Size) / static_cast<double>(W.Hi - W.Lo));
      const double InsetBottom =
          Draw(I, W, true, {}, "magnified " + std::string(Times) + ": " + Hex(W.Lo) + " to " + Hex(W.Hi) + " of " + Name);
      Join(Blocks[I][0], W.Lo, W.Hi - W.Lo, InsetTop, K == 0, true);
      Blocks[I].push_back({W, InsetBottom, Y});
    }
    Previous = static_cast<int>(I);
    Y += kStripGap;
  }
  L.Height = Y;
  return L;
}

std::string RenderSvg(const Layout &L) {
  std::string Out;
  Out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(L.Width) + "\" height=\"" + Num(L.Height) +
         "\" viewBox=\"0 0 " + Num(L.Width) + " " + Num(L.Height) +
         "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  Out += "<rect x=\"0\" y=\"0\" width=\"" + Num(L.Width) + "\" height=\"" + Num(L.Height) + "\" fill=\"#ffffff\"/>\n";

  for (const LegendItem &I : L.Legend) {
    Out += "<rect x=\"" + Num(I.X) + "\" y=\"" + Num(I.Y) + "\" width=\"" + Num(kLegendSwatch) + "\" height=\"" +
           Num(kLegendSwatch) + "\" fill=\"" + I.Color + "\" stroke=\"" + (I.Outline ? "#8c8c8c" : I.Color) + "\"/>";
    Out += "<text class=\"legend\" x=\"" + Num(I.X + kLegendSwatch + 4) + "\" y=\"" + Num(I.Y + 10) + "\">" +
           Xml(I.Name) + "</text>\n";
  }
  if (!L.Caption.Text.empty())
    Out += "<text class=\"caption\" x=\"" + Num(L.Caption.X) + "\" y=\"" + Num(L.Caption.Y) + "\">" +
           Xml(L.Caption.Text) + "</text>\n";

  for (const Link &K : L.Links) {
    std::string Points;
    auto Point = [&](double X, double Y) { Points += (Points.empty() ? "" : " ") + Num(X) + "," + Num(Y); };
    Point(K.ParentX0, K.ParentY);
    Point(K.ParentX1, K.ParentY);
    if (K.Routed) {
      Point(K.LaneX + K.LaneW, K.LaneTop);
      Point(K.LaneX + K.LaneW, K.LaneBottom);
    }
    Point(K.ChildX1, K.ChildY);
    Point(K.ChildX0, K.ChildY);
    if (K.Routed) {
      Point(K.LaneX, K.LaneBottom);
      Point(K.LaneX, K.LaneTop);
    }
    Out += "<polygon class=\"" + std::string(K.Magnifier ? "magnifier" : "band") + "\" points=\"" + Points +
           (K.Magnifier ? "\" fill=\"#7f7f7f\" fill-opacity=\"0.08\" stroke=\"#7f7f7f\" stroke-dasharray=\"3 2\""
                        : "\" fill=\"#2f7d32\" fill-opacity=\"0.12\" stroke=\"#2f7d32\"") +
           " stroke-opacity=\"0.5\"/>\n";
  }

  for (const Heading &H : L.Headings)
    Out += "<text class=\"heading\" x=\"" + Num(H.X) + "\" y=\"" + Num(H.Y) + "\" font-weight=\"bold\">" +
           Xml(H.Text) + "</text>\n";

  // Regions and their labels carry their box's index (data-box), and named
  // regions their kind, so a reader of the picture can pair them.
  for (size_t I = 0; I < L.Boxes.size(); ++I) {
    const Box &B = L.Boxes[I];
    const std::string Index = std::to_string(I);
    const char *Fill = B.Background ? kBackground : ColorOf(B.What);
    const char *Stroke = B.Background ? "#8c8c8c" : B.What == Kind::Free ? "#a6a6a6" : "#ffffff";
    Out += "<rect data-box=\"" + Index + "\"" +
           (B.Background ? std::string(" class=\"") + (B.Inset ? "inset" : "strip") + "\""
                         : Named(B.What) ? " data-named=\"" + Xml(KindName(B.What)) + "\"" : "") +
           " x=\"" + Num(B.X) + "\" y=\"" + Num(B.Y) + "\" width=\"" + Num(B.W) + "\" height=\"" + Num(B.H) + "\" fill=\"" +
           Fill + "\" stroke=\"" + Stroke + "\" stroke-width=\"" + (B.Background && B.Inset ? "1\" stroke-dasharray=\"4 2" : "0.5") +
           "\"><title>" + Xml(B.Title) + "</title></rect>\n";
    if (B.ShowLabel)
      Out += "<text class=\"label\" data-box=\"" + Index + "\" x=\"" + Num(B.LabelX) + "\" y=\"" +
             Num(B.Y + B.H / 2 + 4) + "\" fill=\"" + (Info(B.What).DarkFill ? "#ffffff" : "#1a1a1a") +
             "\" pointer-events=\"none\">" + Xml(B.Label) + "</text>\n";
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
  for (const Callout &C : L.Callouts)
    Out += "<text class=\"callout\"" + (C.Box >= 0 ? " data-box=\"" + std::to_string(C.Box) + "\"" : std::string()) +
           " data-anchor=\"" + Num(C.AnchorX) + "\" x=\"" + Num(C.TextX) + "\" y=\"" + Num(C.TextY) + "\" fill=\"" +
           (C.Marker ? C.Color : "#1a1a1a") +
           "\" stroke=\"#ffffff\" stroke-width=\"3\" stroke-linejoin=\"round\" paint-order=\"stroke\"><title>" +
           Xml(C.Title) + "</title>" + Xml(C.Text) + "</text>\n";
  Out += "</svg>\n";
  return Out;
}

}  // namespace orv::tools::map
