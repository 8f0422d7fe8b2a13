/*
 * Turns the volume parser's records into English for the reader of a report. VolumeNotes drives
 * most of it: it walks the inputs, then the choice of section handlers, then the volumes, and
 * appends one finished line per fact to a list it returns. The smaller functions supply the
 * phrases inside those lines, and FlashText gives positions one wording throughout. Nothing here
 * keeps state or changes the set, so the order of the notes comes only from the order of the loops
 * and of the parser's own lists.
 */
#include "Tools/Analysis/VolumeText.h"

#include "Base/ByteText.h"
#include "Base/Guid.h"
#include "Tools/Analysis/RunReport.h"
#include "Tools/Inputs.h"
#include "Tools/Text.h"

namespace orv::tools {

using base::Hex;
namespace {


// A state without a case of its own gets the default phrase, so this is meant for files already
// known to be skipped because of their state.
const char *StateText(fv::FileState S) {
  switch (S) {
    case fv::FileState::UnderConstruction: return "under construction";
    case fv::FileState::HeaderInvalid: return "its header is marked invalid";
    case fv::FileState::Deleted: return "deleted";
    default: return "in no state the format defines";
  }
}

// Builds the line from the outside in: the volume and its place, then the file at fault if there
// is one, the fault, the two values, and last the core's rule.
std::string LeftOutText(const fv::LeftOutVolume &L) {
  const fv::Damage &D = L.Why;
  // A nested one's source names the file and section that hold it.
  std::string S = (L.Parent >= 0 ? "the volume in " : "volume ") + L.Source + " (" + FlashText(L.At) + ") is left out: ";
  if (D.InFile) {
    // In a plain volume the file's place is the volume's plus the offset: 0x1000 and 0x48 give
    // flash 0x1048. In a decoded one At.Flash is where the encoded section lies, and an offset
    // into decoded bytes can't be added to that, so the volume's own location is repeated.
    fv::FlashLocation At = L.At.Decoded ? L.At : fv::FlashLocation{L.At.Flash + D.Offset, false};
    S += "file " + base::FormatGuid(D.File) + " at " + Hex(D.Offset) + " (" + FlashText(At) + "): ";
  }
  S += D.Fault;
  // HasValues decides, not the numbers, since zero can be a real value on either side.
  if (D.HasValues) S += ", " + Hex(D.Expected) + " expected, " + Hex(D.Found) + " found";
  if (D.Rule != fv::CoreRule::None) S += "; " + fv::CoreVerdictText(D.Rule);
  return S;
}

}  // namespace

std::string BrokenReachText(const fv::SectionFault &F) {
  const std::string Status = StatusName(F.Status);
  // There is no default case: Stream breaks out to the last return, which also serves a value
  // without a case, so the function returns a text on every path.
  switch (F.Spoils) {
    case fv::SectionFault::Reach::File: return "every ReadSection of the file answers " + Status;
    case fv::SectionFault::Reach::Contents:
      return "a ReadSection that reaches what it holds ends there, " + Status;
    case fv::SectionFault::Reach::Stream: break;
  }
  return "a ReadSection that reaches it answers " + Status + ", and nothing after it in its stream is read";
}

std::string BrokenSectionText(const fv::BrokenSection &B) {
  return "file " + base::FormatGuid(B.File) + ", the " + fv::SectionTypeName(B.Type) + " section at " + Hex(B.Offset) +
         " (" + FlashText(B.At) + ") cannot be read: " + AdvisedFaultText(B.Why) + "; " + BrokenReachText(B.Why);
}

// For decoded data the number is the position of the encoded section in flash, not of the byte
// meant.
std::string FlashText(const fv::FlashLocation &At) {
  return At.Decoded ? "in the section decoded from flash " + Hex(At.Flash) : "flash " + Hex(At.Flash);
}

std::string OpeningText(const fv::SectionNode &S) {
  switch (S.Open) {
    case fv::Opening::None: return "";
    case fv::Opening::InPlace:
      // A compression section may store its contents uncompressed, which is worth saying outright;
      // another type opened in place only gets the general phrase.
      return S.Type == EFI_SECTION_COMPRESSION ? "not compressed" : "contents in place";
    case fv::Opening::Decoded:
      return std::string(S.Decoder) + ", " + Hex(S.DecodedSize) + " bytes decoded at " + Hex(S.DecodedAt);
    case fv::Opening::NotOpened: return EncodingText(S.Type, S.CompressionType, S.Guid) + ", not opened";
  }
  // Each case above returns, so only a value without a case gets here.
  return "";
}

std::string EncodingText(EFI_SECTION_TYPE Type, UINT8 CompressionType, const EFI_GUID &Guid) {
  // Any type but compression is taken as GUID-defined, and Guid is read only then. Pass only
  // sections that need decoding: a compression section that is stored uncompressed would be called
  // an unknown type.
  if (Type == EFI_SECTION_COMPRESSION)
    return CompressionType == EFI_STANDARD_COMPRESSION ? "standard compression"
                                                       : "unknown compression type " + Hex(CompressionType);
  return "GUID-defined encoding " + base::FormatGuid(Guid);
}

std::vector<std::string> VolumeNotes(const fv::VolumeSet &Set) {
  std::vector<std::string> Notes;
  for (const fv::InputFacts &In : Set.Inputs()) {
    // Volumes left out, given or nested, of a volume file as of a flash image.
    for (const fv::LeftOutVolume &L : In.LeftOut) Notes.push_back(LeftOutText(L));
    // Notes on left-out volumes are added before this test, so they appear for both kinds of
    // input. What follows in the loop is for flash images alone.
    if (!In.FlashImage) continue;  // a refused volume file is the run's refusal
    for (const fv::VolumeCandidate &C : In.Refused)
      Notes.push_back(In.Name + ": signature at " + Hex(C.Offset) + " ignored: " + C.Reason +
                      (C.HasValues ? ", " + Hex(C.Expected) + " expected, " + Hex(C.Found) + " found" : ""));
    // The list may hold fewer entries than were counted. With 12 counted and 8 listed, the note
    // says 4 more. The test also keeps the unsigned subtraction from wrapping, as it does for the
    // other counts below.
    if (In.RefusedCount > In.Refused.size())
      Notes.push_back(In.Name + ": " + std::to_string(In.RefusedCount - In.Refused.size()) +
                      " more signature(s) ignored");
    for (const fv::VolumeCandidate &C : In.OtherFileSystems)
      Notes.push_back(In.Name + ": volume at " + Hex(C.Offset) + " (" + C.Reason + ") holds no FFS files; not offered");
    if (In.OtherFileSystemCount > In.OtherFileSystems.size())
      Notes.push_back(In.Name + ": " + std::to_string(In.OtherFileSystemCount - In.OtherFileSystems.size()) +
                      " more volume(s) of other file systems; not offered");
  }
  // The GUIDed handlers, where they are not every one this tool has.
  if (Set.HandlersGiven() || Set.HandlersFromVolume())
    Notes.push_back("GUIDed section handlers: " + fv::HandlersText(Set.Handlers()) +
                    (Set.HandlersGiven() ? " (as --handlers gives them)"
                                         : " (those the DXE core in volume " + std::to_string(*Set.HandlersFromVolume()) +
                                               " links in; --handlers gives others)"));
  for (const fv::Volume &V : Set.Volumes()) {
    const std::string Name = "volume " + std::to_string(V.Index);
    // Rule is looked at first, because a large file in the wrong kind of volume is skipped for its
    // size and its state would explain nothing.
    for (const fv::SkippedFile &F : V.Skipped)
      Notes.push_back(Name + ": file " + base::FormatGuid(F.Name) + " at " + Hex(F.Offset) + " (" +
                      FlashText(V.Locate(F.Offset)) + ") is skipped, as the DXE core skips it: " +
                      (F.Rule == fv::CoreRule::FileLargeInFfs2 ? "a large file in a volume that is not FFS3"
                                                               : StateText(F.State)));
    if (V.SkippedCount > V.Skipped.size())
      Notes.push_back(Name + ": " + std::to_string(V.SkippedCount - V.Skipped.size()) + " more file(s) skipped");
    for (const fv::DuplicateFile &D : V.Duplicates)
      Notes.push_back(Name + ": file " + base::FormatGuid(D.Name) + " at " + Hex(D.Offset) +
                      " has the name of the file at " + Hex(D.FirstOffset) + "; the firmware takes the first");
    for (const fv::HandlerSection &H : V.ThroughPlatformHandlers)
      Notes.push_back(Name + ": file " + base::FormatGuid(H.File) + ", the section at " + Hex(H.Offset) + " (" +
                      FlashText(V.Locate(H.Offset)) + ") is " + H.Decoder + ", opened here as a platform's " +
                      H.Handler + " handler opens it; a platform that does not register that handler (Debian's " +
                      "OVMF does not) halts there");
    // A failed check is not a failed read: the contents still come back, only marked, so these
    // sections are kept apart from the broken ones below.
    for (const fv::FailedCrc32 &C : V.FailedChecks)
      Notes.push_back(Name + ": file " + base::FormatGuid(C.File) + ", the CRC32 section at " + Hex(C.Offset) + " (" +
                      FlashText(V.Locate(C.Offset)) + ") fails its check, " + Hex(C.Expected) + " expected, " +
                      Hex(C.Found) + " found: ReadSection returns what it holds marked EFI_AUTH_STATUS_TEST_FAILED, " +
                      "as the DXE core's CRC32 handler does");
    // Broken sections are one list for the whole set, so it is filtered here for each volume to
    // keep a volume's notes together.
    for (const fv::BrokenSection &B : Set.Broken())
      if (B.Volume == V.Index) Notes.push_back(Name + ": " + BrokenSectionText(B));
    if (V.DuplicateCount > V.Duplicates.size())
      Notes.push_back(Name + ": " + std::to_string(V.DuplicateCount - V.Duplicates.size()) +
                      " more file(s) with a name met before");
  }
  return Notes;
}

}  // namespace orv::tools
