// The boards of a `check` as the JUnit XML that CI test reporters read.
#include "Tools/Render/RunReportRender.h"

#include "Base/Guid.h"

namespace orv::tools {

std::string NameList(const std::vector<std::string> &Names) {
  std::string S;
  for (size_t I = 0; I < Names.size(); ++I) S += (I ? " + " : "") + Printable(Names[I]);
  return S;
}

namespace {


// Text already printable (escaped input, a finding's sentence), made safe
// for an XML attribute or element.
std::string XmlText(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += C;
    }
  }
  return Out;
}

// The diagnosis of one board as test-case properties, each part of each
// finding a property of its own ("diagnosis.0.kind", "diagnosis.0.volume"),
// so a CI job reads the causes without parsing sentences.
std::string DiagnosisProperties(const std::vector<Finding> &Diagnosis) {
  if (Diagnosis.empty()) return "";
  std::string X = "      <properties>\n";
  for (size_t I = 0; I < Diagnosis.size(); ++I) {
    const Finding &F = Diagnosis[I];
    const FindingPlace &P = F.At;
    auto Property = [&](const char *Name, const std::string &Value) {
      X += "        <property name=\"diagnosis." + std::to_string(I) + "." + Name + "\" value=\"" + XmlText(Value) +
           "\"/>\n";
    };
    Property("kind", NameOf(F.Kind));
    Property("text", F.Text);
    if (!P.Field.empty()) Property("field", P.Field);
    if (P.Volume) Property("volume", std::to_string(*P.Volume));
    if (P.File) Property("file", base::FormatGuid(*P.File));
    if (!P.Section.empty()) Property("section", P.Section);
    if (P.Offset) Property("offset", std::to_string(*P.Offset));
    if (P.Flash) Property("flash", std::to_string(*P.Flash));
    // The values may be input bytes: escaped as every input string is.
    if (F.Expected) Property("expected", Printable(*F.Expected));
    if (F.Found) Property("found", Printable(*F.Found));
  }
  return X + "      </properties>\n";
}

}  // namespace

std::string JUnitXml(const std::vector<BoardVerdict> &Boards) {
  size_t Failures = 0, Errors = 0;
  for (const BoardVerdict &B : Boards) {
    if (B.Result == Outcome::Refused || B.Result == Outcome::InternalError)
      ++Errors;
    else if (ExitStatusOf(B.Result) != 0)
      ++Failures;
  }
  const std::string Counts = " tests=\"" + std::to_string(Boards.size()) + "\" failures=\"" +
                             std::to_string(Failures) + "\" errors=\"" + std::to_string(Errors) + "\"";
  std::string X = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"boardinfo check\"" + Counts +
                  ">\n  <testsuite name=\"boardinfo check\"" + Counts + ">\n";
  for (const BoardVerdict &B : Boards) {
    X += "    <testcase classname=\"boardinfo.check\" name=\"" + XmlText(NameList(B.Names)) + "\">\n";
    // Properties first, as the reporters that read them expect.
    X += DiagnosisProperties(B.Diagnosis);
    const std::string Verdict = std::string("outcome ") + NameOf(B.Result) + ", exit status " +
                                std::to_string(ExitStatusOf(B.Result));
    if (B.Result == Outcome::Refused) {
      X += "      <error type=\"refused\" message=\"" + XmlText(Printable(B.Error)) + "\"/>\n";
    } else if (ExitStatusOf(B.Result) != 0) {
      bool Any = false;
      // The causes first; the run's own end (an assertion, a status) after them.
      for (bool RunEnd : {false, true})
        for (const Finding &F : B.Findings) {
          if (GroupOf(F.Kind) == FindingGroup::Pool || (GroupOf(F.Kind) == FindingGroup::Run) != RunEnd) continue;
          Any = true;
          std::string Body;
          const std::string Place = PlaceText(F.At);
          if (!Place.empty()) Body += "where: " + Place + "\n";
          // The values may be input bytes: escaped as every input string is.
          if (F.Expected) Body += "expected: " + Printable(*F.Expected) + "\n";
          if (F.Found) Body += "found: " + Printable(*F.Found) + "\n";
          X += "      <failure type=\"" + std::string(NameOf(F.Kind)) + "\" message=\"" + XmlText(F.Text) + "\">" +
               XmlText(Body) + "</failure>\n";
        }
      if (!Any) X += "      <failure type=\"" + std::string(NameOf(B.Result)) + "\" message=\"" + Verdict + "\"/>\n";
    }
    std::string Out = Verdict + "\n";
    for (const Finding &F : B.Findings) Out += std::string(NameOf(F.Kind)) + ": " + F.Text + "\n";
    X += "      <system-out>" + XmlText(Out) + "</system-out>\n    </testcase>\n";
  }
  return X + "  </testsuite>\n</testsuites>\n";
}

}  // namespace orv::tools
