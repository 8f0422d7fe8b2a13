// A run's report as the JSON contract's object (docs/boardinfo.schema.json).
#include "Tools/Render/RunReportRender.h"

#include "Base/Guid.h"
#include "Tools/Render/JsonContract.h"
#include "Tools/Analysis/VolumeText.h"

namespace orv::tools {
namespace {

using host::Firmware;
using host::PoolBlock;

// Builds the object for one pool block. "from" stays null unless the block was filled from a
// volume, so a reader tells the two cases apart by that key, while "origin" and "source" are
// always written.
Json BlockJson(const PoolBlock &B) {
  Json From = nullptr;
  if (B.From)
    From = Json{{"volume", B.From->Volume}, {"offset", B.From->Offset}, {"file", base::FormatGuid(B.From->File)}};
  return Json{{"address", B.Address}, {"size", B.Size},          {"service", B.Owner},
              {"origin", OriginName(B.Origin)}, {"source", BlockSource(B)}, {"from", From}};
}

// null only for a field that is 0.
Json FieldTargetJson(const FieldTarget &T) {
  // An unset field becomes null as a whole. A set field that leads nowhere still becomes an
  // object, with its address and the reason in "why", so the two cases stay distinct for the
  // reader.
  if (!T.Set) return nullptr;
  Json J{{"volume", T.Resolved ? Json(T.Volume) : Json(nullptr)},
         {"offset", T.Resolved ? Json(T.Offset) : Json(nullptr)},
         {"flash", T.Flash ? Json(T.Flash->Flash) : Json(nullptr)},
         {"flash_decoded", T.Flash ? Json(T.Flash->Decoded) : Json(nullptr)},
         {"address", T.Address}};
  // Tested apart from Resolved, since a pointer can lie in a known block that was not filled from
  // a volume. Then "block" is an object while "volume" and "offset" are null.
  if (T.Block) {
    Json B = BlockJson(*T.Block);
    // Added here and not in BlockJson because it belongs to the pointer, not to the block: a field
    // at 0x1010 in a block at 0x1000 gives 16.
    B["offset_in_block"] = T.BlockOffset;
    J["block"] = B;
  } else {
    J["block"] = nullptr;
  }
  // Filled exactly when "volume" and "offset" are null, so a reader finds either a place or a
  // reason.
  J["why"] = T.Resolved ? Json(nullptr) : Json(T.Why);
  return J;
}

// Overload resolution prefers this plain function to the template below for optional strings, so
// text that may quote input bytes goes through JsonBytes. Without it the template would convert
// the string directly.
Json OptionalJson(const std::optional<std::string> &S) { return S ? JsonBytes(*S) : Json(nullptr); }

// Takes the optionals that are not strings. A present value of 0 is written as 0, and only an
// empty optional becomes null.
template <typename T>
Json OptionalJson(const std::optional<T> &V) {
  return V ? Json(*V) : Json(nullptr);
}

// Serves both the findings and the diagnosis, so the two lists have the same shape. Each object
// carries the full set of keys, with null where the place does not have that part; "flash_decoded"
// is null together with "flash", as it says nothing without an address.
Json FindingsJson(const std::vector<Finding> &Findings) {
  Json Out = Json::array();
  for (const Finding &F : Findings) {
    const FindingPlace &P = F.At;
    Out.push_back({{"kind", NameOf(F.Kind)},
                   {"group", GroupName(GroupOf(F.Kind))},
                   {"text", JsonBytes(F.Text)},
                   {"where", JsonBytes(PlaceText(P))},
                   {"field", P.Field.empty() ? Json(nullptr) : Json(P.Field)},
                   {"volume", OptionalJson(P.Volume)},
                   {"file", P.File ? Json(base::FormatGuid(*P.File)) : Json(nullptr)},
                   {"section", P.Section.empty() ? Json(nullptr) : Json(P.Section)},
                   {"offset", OptionalJson(P.Offset)},
                   {"flash", OptionalJson(P.Flash)},
                   {"flash_decoded", P.Flash ? Json(P.FlashDecoded) : Json(nullptr)},
                   {"expected", OptionalJson(F.Expected)},
                   {"found", OptionalJson(F.Found)}});
  }
  return Out;
}
// Reports the PCD calls that were kept, with "uses_omitted" counting the rest, so the number of
// calls made is the length of "uses" plus that count.
Json PcdJson(const Report &R) {
  Json Uses = Json::array();
  for (const Firmware::PcdUse &U : R.Pcds) {
    Json Use{{"protocol", host::TableName(U.Table)}, {"member", U.Member}, {"token", JsonBytes(U.Token)},
             {"set", U.Set}, {"size", U.Size}};
    // A size-only call handled no value, so both "value" and "number" are null for it.
    Use["value"] = U.SizeOnly ? Json(nullptr) : Json(HexBytes(U.Value));
    // A pointer-valued PCD has bytes but no number. For a 4-byte value stored as 78 56 34 12,
    // "value" is "78563412" and "number" is 305419896 (0x12345678).
    Use["number"] = U.SizeOnly || U.Pointer ? Json(nullptr) : Json(PcdNumber(U));
    // Only setting calls have a status to show; SetSku is excluded although it may be marked as a
    // set.
    Use["status"] = U.Set && U.Member != "SetSku" ? Json(StatusName(U.Status)) : Json(nullptr);
    Uses.push_back(std::move(Use));
  }
  return Json{{"offered", R.PcdOffered},
              {"unread", R.PcdUnread.empty() ? Json(nullptr) : JsonBytes(R.PcdUnread)},
              {"uses", Uses},
              {"uses_omitted", R.PcdsOmitted}};
}
}  // namespace

Json ReportJson(const Report &R, const fv::VolumeSet &Set) {
  Json Out;
  Out["outcome"] = NameOf(R.Verdict);
  Out["findings"] = FindingsJson(R.Findings);
  Out["checked"] = R.Checked;
  // The sentences for a reader, each rendered from its finding.
  Json Diagnosis = Json::array();
  // Written twice on purpose of shape: the bare sentences here, and the same entries with their
  // places under "diagnosis_findings", in the same order.
  for (const Finding &D : R.Diagnosis) Diagnosis.push_back(JsonBytes(D.Text));
  Out["diagnosis"] = Diagnosis;
  Out["diagnosis_findings"] = FindingsJson(R.Diagnosis);
  // Null when the entry call did not return, since there is then no status the driver gave.
  Out["status"] = R.Returned ? Json(StatusName(R.Status)) : Json(nullptr);
  Out["assert"] = R.AssertText.empty() ? Json(nullptr) : JsonBytes(R.AssertText);
  Json Messages = Json::array();
  Json Kinds = Json::array();
  // Fills two parallel arrays in one pass: entry N of "message_kinds" describes entry N of
  // "messages". A message without text must still push a null, or the later entries would no
  // longer line up.
  for (const host::Message &M : R.Messages) {
    Messages.push_back(M.HasText ? JsonBytes(M.Text) : Json(nullptr));
    Kinds.push_back(Json{{"debug_record", M.DebugRecord},
                         {"error_level", M.DebugRecord ? Json(M.ErrorLevel) : Json(nullptr)},
                         {"unterminated", M.Unterminated}});
  }
  Out["messages"] = Messages;
  Out["message_kinds"] = Kinds;
  Out["lost_messages"] = R.Lost;
  Out["messages_omitted"] = R.MessagesOmitted;
  Json Record;
  // Each table entry holds a JSON key and a pointer to a member of Report, so adding a board table
  // to kBoardTables adds its key here. PrintText walks the same table.
  for (const BoardTable &T : kBoardTables) Record[T.JsonKey] = FieldTargetJson(R.*T.Field);
  Record["dsdt_length"] = R.DsdtLength;
  if (R.DsdtInfo.Read) {
    Json Table{{"signature", JsonBytes(R.DsdtInfo.Signature)}, {"is_dsdt", R.DsdtInfo.IsDsdt}};
    if (R.DsdtInfo.IsDsdt) {
      Table["length"] = R.DsdtInfo.TableLength;
      Table["oem_id"] = JsonBytes(R.DsdtInfo.OemId);
      // Has three states: true, false, or null when the sum could not be taken, in which case
      // "checksum_unknown" can give the reason.
      Table["checksum"] = R.DsdtInfo.ChecksumHolds ? Json(*R.DsdtInfo.ChecksumHolds) : Json(nullptr);
      Table["checksum_unknown"] = R.DsdtInfo.CannotTell.empty() ? Json(nullptr) : Json(R.DsdtInfo.CannotTell);
    }
    Record["dsdt_table"] = Table;
  } else {
    Record["dsdt_table"] = nullptr;
  }
  Record["published"] = R.Published;
  Record["address"] = R.Published ? Json(R.RecordAddress) : Json(nullptr);
  Json Changes = Json::array();
  for (const RecordChange &C : R.Changes)
    Changes.push_back({{"field", C.Field}, {"installed", C.Installed}, {"now", C.Now}});
  Record["changed_after_install"] = Changes;
  Out["record"] = Record;
  Out["pool"] = Json{{"count", R.LiveCount},   {"bytes", R.LiveBytes},          {"faults_omitted", R.MisusesOmitted},
                     {"limit", R.PoolLimit},     {"charged", R.PoolCharged},      {"refused", R.PoolRefusals}};
  if (R.Crash) {
    const host::DriverFault &F = *R.Crash;
    Out["fault"] = Json{{"signal", F.Signal},
                        {"signal_name", F.SignalName},
                        {"system_call", F.SystemCall ? Json(*F.SystemCall) : Json(nullptr)},
                        {"system_call_name", F.SystemCallName.empty() ? Json(nullptr) : Json(F.SystemCallName)},
                        {"address", F.Address},
                        {"in_image", F.InImage},
                        {"image_offset", F.InImage ? Json(F.ImageOffset) : Json(nullptr)},
                        {"stack_overflow", F.StackOverflow},
                        // Where the image was mapped in this run, to place Address.
                        {"image_base", R.ImageBase},
                        {"image_size", R.ImageSize},
                        {"text", JsonBytes(F.Text)}};
  } else {
    Out["fault"] = nullptr;
  }
  Out["confined"] = R.Confined;
  Out["pcd"] = PcdJson(R);
  Out["image"] = DriverImageJson(R.Image);
  Out["volumes"] = VolumeSetJson(Set);
  Out["trace"] = TraceJson(R.Trace);
  Out["trace_omitted"] = R.TraceOmitted;
  return Out;
}

}  // namespace orv::tools
