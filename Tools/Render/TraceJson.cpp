// The call trace in JSON: one object per call carrying only the fields that
// call has.
#include "Base/Guid.h"
#include "Tools/Render/RunReportRender.h"

namespace orv::tools {

using host::TraceBuffer;
using host::TraceCall;
using host::TraceGuid;
using host::TraceService;

namespace {

// Keeps the GUID even when no name is known for it; the name is then null.
Json GuidJson(const TraceGuid &G) {
  return Json{{"guid", base::FormatGuid(G.Value)}, {"name", G.Name.empty() ? Json(nullptr) : Json(G.Name)}};
}

// The address and size are given for each buffer, but "from" is null unless its bytes were read
// from a section of a volume.
Json BufferJson(const TraceBuffer &B) {
  Json J{{"address", B.Address}, {"size", B.Size}, {"in_pool", B.InPool}};
  J["from"] = B.From ? Json{{"volume", B.From->Volume}, {"offset", B.From->Offset},
                            {"file", base::FormatGuid(B.From->File)}, {"section_type", B.From->SectionType}}
                     : Json(nullptr);
  return J;
}

}  // namespace

// Keeps the calls in the order of the trace. A key is left out when the call has no such field, so
// a missing key means "does not apply", not "empty".
Json TraceJson(const std::vector<TraceCall> &Trace) {
  Json Out = Json::array();
  for (const TraceCall &C : Trace) {
    Json J;
    J["index"] = C.Index;
    J["service"] = C.Member;
    J["table"] = host::TraceServiceTable(C);
    // False marks a call to a service the emulated firmware does not support; the call is still
    // listed with its status.
    J["offered"] = C.Service != TraceService::Unsupported;
    J["status"] = StatusName(C.Status);
    if (C.SearchType) J["search_type"] = SearchName(*C.SearchType);
    if (C.Protocol) J["protocol"] = GuidJson(*C.Protocol);
    if (C.Handle) J["handle"] = *C.Handle;
    if (C.Volume) J["volume"] = *C.Volume;
    if (C.File) J["file"] = GuidJson(*C.File);
    if (C.SectionType) {
      J["section_type"] = *C.SectionType;
      J["section_type_name"] = fv::SectionTypeName(*C.SectionType);
    }
    // These conditions test whether the field is there, not its value, so instance 0 is still
    // written.
    if (C.Instance) J["instance"] = *C.Instance;
    if (C.Size) J["size"] = *C.Size;
    if (C.MemoryType) J["memory_type"] = *C.MemoryType;
    if (C.Count) J["count"] = *C.Count;
    if (C.Interface) J["interface"] = *C.Interface;
    if (C.Buffer) J["buffer"] = BufferJson(*C.Buffer);
    // An empty list is left out like the other fields that do not apply, so the array has at least
    // one entry when present.
    if (!C.Installed.empty()) {
      Json Installed = Json::array();
      for (const TraceGuid &G : C.Installed) Installed.push_back(GuidJson(G));
      J["installed"] = Installed;
    }
    // Within this object the rule differs: its three optional parts are written as null when
    // missing, so the object has the same keys for each status code.
    if (C.StatusCode) {
      const host::TraceStatusCode &S = *C.StatusCode;
      Json SC{{"type", S.Type}, {"value", S.Value}, {"instance", S.Instance}};
      SC["caller_id"] = S.CallerId ? GuidJson(*S.CallerId) : Json(nullptr);
      SC["data_type"] = S.DataType ? GuidJson(*S.DataType) : Json(nullptr);
      SC["message"] = S.Message ? Json(*S.Message) : Json(nullptr);
      J["status_code"] = SC;
    }
    Out.push_back(J);
  }
  return Out;
}

}  // namespace orv::tools
