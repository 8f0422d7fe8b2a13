// The call trace as `boardinfo run --trace` prints it: in text, one line per
// call with its arguments decoded and what it returned; in JSON, one object
// per call carrying only the fields that call has.
#include <cstdio>

#include "Host/Guid.h"
#include "SupportLib/SupportLib.h"
#include "Tools/Analysis/RunReport.h"

namespace orv::tools {

using host::TraceBuffer;
using host::TraceCall;
using host::TraceGuid;
using host::TraceService;

std::string StatusName(EFI_STATUS Status) {
  char Text[64];
  FormatText(Text, sizeof Text, "%r", Status);
  return Text;
}

std::string GuidText(const TraceGuid &G) {
  return host::FormatGuid(G.Value) + (G.Name.empty() ? "" : " (" + G.Name + ")");
}

namespace {

const char *SearchName(uint32_t Search) {
  switch (Search) {
    case AllHandles: return "AllHandles";
    case ByRegisterNotify: return "ByRegisterNotify";
    case ByProtocol: return "ByProtocol";
    default: return "search type unknown";
  }
}

// The code type in the low byte of a status-code type.
const char *CodeTypeName(uint32_t Type) {
  switch (Type & 0xFF) {
    case 1: return " (progress code)";
    case 2: return " (error code)";
    case 3: return " (debug code)";
    default: return "";
  }
}

std::string BufferText(const TraceBuffer &B) {
  std::string S = "buffer " + Hex(B.Address) + " (" + std::to_string(B.Size) + " bytes";
  if (B.From)
    S += ", from volume " + std::to_string(B.From->Volume) + " offset " + Hex(B.From->Offset);
  else if (B.InPool)
    S += ", pool";
  else if (B.Address)
    S += ", not in pool";
  return S + ")";
}

Json GuidJson(const TraceGuid &G) {
  return Json{{"guid", host::FormatGuid(G.Value)}, {"name", G.Name.empty() ? Json(nullptr) : Json(G.Name)}};
}

Json BufferJson(const TraceBuffer &B) {
  Json J{{"address", B.Address}, {"size", B.Size}, {"in_pool", B.InPool}};
  J["from"] = B.From ? Json{{"volume", B.From->Volume}, {"offset", B.From->Offset},
                            {"file", host::FormatGuid(B.From->File)}, {"section_type", B.From->SectionType}}
                     : Json(nullptr);
  return J;
}

std::string Arguments(const TraceCall &C) {
  std::vector<std::string> A;
  if (C.SearchType) A.push_back(SearchName(*C.SearchType));
  if (C.Handle) A.push_back("handle " + Hex(*C.Handle));
  if (C.Volume) A.push_back("volume " + std::to_string(*C.Volume));
  if (C.Protocol) A.push_back(GuidText(*C.Protocol));
  if (C.File) A.push_back("file " + GuidText(*C.File));
  if (C.SectionType) A.push_back(std::string(host::SectionTypeName(*C.SectionType)) + " section");
  if (C.Instance) A.push_back("instance " + std::to_string(*C.Instance));
  if (C.MemoryType) A.push_back("memory type " + std::to_string(*C.MemoryType));
  if (C.Service == TraceService::ReadSection && C.Size) A.push_back("buffer size " + std::to_string(*C.Size));
  if (C.Service == TraceService::AllocatePool && C.Size) A.push_back(std::to_string(*C.Size) + " bytes");
  if (C.Service == TraceService::FreePool && C.Buffer) A.push_back(BufferText(*C.Buffer));
  for (const TraceGuid &G : C.Installed) A.push_back(GuidText(G));
  if (C.StatusCode) {
    const host::TraceStatusCode &S = *C.StatusCode;
    A.push_back("type " + Hex(S.Type) + CodeTypeName(S.Type) + ", value " + Hex(S.Value) + ", instance " +
                std::to_string(S.Instance));
    if (S.DataType) A.push_back("data " + GuidText(*S.DataType));
  }
  std::string Out;
  for (const std::string &S : A) Out += (Out.empty() ? "" : ", ") + S;
  return Out;
}

std::string Results(const TraceCall &C) {
  std::string Out;
  if (C.Count) Out += ", " + std::to_string(*C.Count) + " handle(s)";
  if (C.Interface) Out += ", interface " + Hex(*C.Interface);
  if (C.Buffer && C.Service != TraceService::FreePool) Out += ", " + BufferText(*C.Buffer);
  if (C.StatusCode) {
    if (C.StatusCode->Message)
      Out += ", message " + std::to_string(*C.StatusCode->Message + 1);
    else
      Out += ", no listener: lost";
  }
  return Out;
}

}  // namespace

std::string TraceCallText(const TraceCall &C) {
  std::string Name = C.Service == TraceService::Unsupported ? C.Member + " (not offered)" : C.Member;
  return Name + "(" + Arguments(C) + ") = " + StatusName(C.Status) + Results(C);
}

std::vector<std::string> TraceLines(const std::vector<TraceCall> &Trace) {
  std::vector<std::string> Lines;
  for (const TraceCall &C : Trace) {
    char Index[16];
    std::snprintf(Index, sizeof Index, "%4zu  ", C.Index);
    Lines.push_back(Index + TraceCallText(C));
  }
  return Lines;
}

Json TraceJson(const std::vector<TraceCall> &Trace) {
  Json Out = Json::array();
  for (const TraceCall &C : Trace) {
    Json J;
    J["index"] = C.Index;
    J["service"] = C.Member;
    J["table"] = host::TraceServiceTable(C);
    J["offered"] = C.Service != TraceService::Unsupported;
    J["status"] = StatusName(C.Status);
    if (C.SearchType) J["search_type"] = SearchName(*C.SearchType);
    if (C.Protocol) J["protocol"] = GuidJson(*C.Protocol);
    if (C.Handle) J["handle"] = *C.Handle;
    if (C.Volume) J["volume"] = *C.Volume;
    if (C.File) J["file"] = GuidJson(*C.File);
    if (C.SectionType) {
      J["section_type"] = *C.SectionType;
      J["section_type_name"] = host::SectionTypeName(*C.SectionType);
    }
    if (C.Instance) J["instance"] = *C.Instance;
    if (C.Size) J["size"] = *C.Size;
    if (C.MemoryType) J["memory_type"] = *C.MemoryType;
    if (C.Count) J["count"] = *C.Count;
    if (C.Interface) J["interface"] = *C.Interface;
    if (C.Buffer) J["buffer"] = BufferJson(*C.Buffer);
    if (!C.Installed.empty()) {
      Json Installed = Json::array();
      for (const TraceGuid &G : C.Installed) Installed.push_back(GuidJson(G));
      J["installed"] = Installed;
    }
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
