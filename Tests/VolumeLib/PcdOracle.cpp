// The PCD database reader against EDK II's own build of the OrvOvmf
// platform: for each build folder (Build/OrvOvmfX64/<TARGET>_<TOOLCHAIN>),
// the token number BaseTools wrote into each module's AutoGen.h for a
// dynamic PCD it reads, with the datum type of its LibPcdGet call (the Ex
// form by token space and number), must be the token the reader finds in
// that build's OVMF.fd, and a value the platform DSC gives the PCD in
// [PcdsDynamicDefault] (outside any !if) must be its value there.
//
// Usage: OrvPcdOracle <platform root>[=<EDK II source>]...   (a root holds
// Build/OrvOvmfX64/ and packages/OrvOvmfPkg/OrvOvmfPkgX64.dsc; the source
// holds what the DSC includes). Prints what it compared; exit 0
// when all agree, 77 when no root holds a build (1 under ORV_REQUIRE_PLATFORM),
// 1 on any disagreement.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Guid.h"
#include "VolumeLib/PcdDatabase.h"

namespace fs = std::filesystem;
using namespace orv::fv;

namespace {

std::string ReadText(const fs::path &P) {
  std::ifstream In(P, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), {});
}

// What AutoGen.h says of one dynamic PCD a module reads.
struct Use {
  std::string Get;  // "8", "16", "32", "64", "Bool", "Ptr"
  uint32_t Number = 0;  // the token number, or the Ex number
  std::string Space;    // the token space's C name, for an Ex one
  fs::path Module;
};

const char *DatumOf(const std::string &Get) {
  static const std::map<std::string, const char *> Names = {{"8", "UINT8"},   {"16", "UINT16"}, {"32", "UINT32"},
                                                           {"64", "UINT64"}, {"Bool", "BOOLEAN"}, {"Ptr", "VOID*"}};
  auto It = Names.find(Get);
  return It == Names.end() ? "?" : It->second;
}

// Values the DSC gives in [PcdsDynamicDefault], by PCD C name: integers and
// TRUE/FALSE outside conditional blocks, !include files followed (found in
// Search, as the build finds them on PACKAGES_PATH), a later line winning.
struct DscReader {
  std::vector<fs::path> Search;
  std::map<std::string, uint64_t> Values;
  bool InSection = false;
  int Depth = 0;

  void Read(const std::string &Text) {
    static const std::regex Entry(R"(^\s*\w+\.(\w+)\|(0x[0-9A-Fa-f]+|[0-9]+|TRUE|FALSE)\s*(#.*)?$)");
    std::istringstream In(Text);
    std::string Line;
    for (std::smatch M; std::getline(In, Line);) {
      const size_t First = Line.find_first_not_of(" \t");
      if (First == std::string::npos) continue;
      if (Line[First] == '[') InSection = Line.compare(First, 20, "[PcdsDynamicDefault]") == 0;
      if (Line.compare(First, 3, "!if") == 0) ++Depth;
      if (Line.compare(First, 6, "!endif") == 0) --Depth;
      if (Depth != 0) continue;
      if (Line.compare(First, 9, "!include ") == 0) {
        std::string Name = Line.substr(First + 9);
        Name.erase(Name.find_last_not_of(" \t\r") + 1);
        for (const fs::path &Dir : Search)
          if (fs::exists(Dir / Name)) {
            Read(ReadText(Dir / Name));
            break;
          }
        continue;
      }
      if (!InSection || !std::regex_match(Line, M, Entry)) continue;
      const std::string V = M[2];
      Values[M[1]] = V == "TRUE" ? 1 : V == "FALSE" ? 0 : std::stoull(V, nullptr, 0);
    }
  }
};

// Failures in Build; Agreed counts the PCDs whose number and type agree,
// Valued those of them whose DSC value agrees too.
int CheckBuild(const fs::path &Build, const std::map<std::string, uint64_t> &Dsc, int &Agreed, int &Valued) {
  const fs::path Fd = Build / "FV" / "OVMF.fd";
  std::ifstream In(Fd, std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), {});
  VolumeSet Set;
  auto Added = Set.AddFlashImage(Fd.string(), Bytes);
  if (!Added || !Set.OpenNestedVolumes()) {
    std::printf("FAIL %s: the flash does not parse\n", Fd.c_str());
    return 1;
  }
  auto Db = ReadPcdDatabase(Set);
  if (!Db || !*Db) {
    std::printf("FAIL %s: %s\n", Fd.c_str(), Db ? "no PcdDxe database" : Db.Error().c_str());
    return 1;
  }
  const PcdDatabase &D = **Db;

  static const std::regex Token(R"(#define _PCD_TOKEN_(\w+)\s+([0-9]+)U\b)");
  static const std::regex Get(R"(#define _PCD_GET_MODE_\w+?_(\w+)\s+LibPcdGet(Ex)?(8|16|32|64|Bool|Ptr)\((&(\w+), )?_PCD_TOKEN_\1\))");
  static const std::regex GuidDef(
      R"(EFI_GUID (\w+) = \{ *(0x[0-9A-Fa-f]+), *(0x[0-9A-Fa-f]+), *(0x[0-9A-Fa-f]+), *\{((?: *0x[0-9A-Fa-f]+,?){8}) *\}\};)");
  std::map<std::string, EFI_GUID> Spaces;
  std::map<std::string, Use> Uses;  // by PCD name (Ex ones by space.name)
  int Failed = 0;
  for (const auto &E : fs::recursive_directory_iterator(Build / "X64")) {
    if (E.path().filename() != "AutoGen.h") continue;
    const std::string H = ReadText(E.path());
    std::map<std::string, uint32_t> Numbers;
    for (std::sregex_iterator It(H.begin(), H.end(), Token), End; It != End; ++It)
      Numbers[(*It)[1]] = static_cast<uint32_t>(std::stoul((*It)[2]));
    const std::string C = ReadText(E.path().parent_path() / "AutoGen.c");
    for (std::sregex_iterator It(C.begin(), C.end(), GuidDef), End; It != End; ++It) {
      EFI_GUID G{};
      G.Data1 = static_cast<UINT32>(std::stoul((*It)[2], nullptr, 16));
      G.Data2 = static_cast<UINT16>(std::stoul((*It)[3], nullptr, 16));
      G.Data3 = static_cast<UINT16>(std::stoul((*It)[4], nullptr, 16));
      std::istringstream Tail((*It)[5].str());
      std::string Byte;
      for (int I = 0; I < 8 && std::getline(Tail, Byte, ','); ++I) G.Data4[I] = static_cast<UINT8>(std::stoul(Byte, nullptr, 16));
      Spaces[(*It)[1]] = G;
    }
    for (std::sregex_iterator It(H.begin(), H.end(), Get), End; It != End; ++It) {
      const std::string Name = (*It)[1], Space = (*It)[5];
      const bool Ex = (*It)[2].matched;
      // An Ex token's number is _PCD_TOKEN_<space>_<name>.
      auto N = Numbers.find(Ex ? Space + "_" + Name : Name);
      if (N == Numbers.end()) continue;
      Use U{(*It)[3], N->second, Ex ? Space : "", E.path()};
      const std::string Key = Ex ? Space + "." + Name : Name;
      auto [Seen, New] = Uses.emplace(Key, U);
      if (!New && (Seen->second.Number != U.Number || Seen->second.Get != U.Get)) {
        std::printf("FAIL %s: %s is token %u in %s but %u in %s\n", Build.c_str(), Key.c_str(), U.Number,
                    U.Module.c_str(), Seen->second.Number, Seen->second.Module.c_str());
        ++Failed;
      }
    }
  }
  for (const auto &[Key, U] : Uses) {
    const PcdToken *T = nullptr;
    if (U.Space.empty()) {
      T = D.Token(U.Number);
    } else {
      auto S = Spaces.find(U.Space);
      if (S == Spaces.end()) {
        std::printf("FAIL %s: %s: no GUID for %s in the modules' AutoGen.c\n", Build.c_str(), Key.c_str(), U.Space.c_str());
        ++Failed;
        continue;
      }
      T = D.ExToken(S->second, U.Number);
    }
    const std::string Name = Key.substr(Key.find('.') + 1);
    std::string Why;
    if (!T)
      Why = "the reader has no such token";
    else if (std::strcmp(PcdDatumName(T->Datum, T->Boolean), DatumOf(U.Get)) != 0)
      Why = std::string("the reader gives ") + PcdDatumName(T->Datum, T->Boolean) + ", AutoGen.h " + DatumOf(U.Get);
    auto Want = Dsc.find(Name);
    if (Why.empty() && Want != Dsc.end() && T->Datum != PcdDatum::Pointer) {
      std::vector<uint8_t> V = D.Value(*T);
      uint64_t Got = 0;
      std::memcpy(&Got, V.data(), std::min<size_t>(V.size(), 8));
      if (Got != Want->second)
        Why = "value " + std::to_string(Got) + " where the DSC gives " + std::to_string(Want->second);
      else
        ++Valued;
    }
    if (!Why.empty()) {
      std::printf("FAIL %s: %s (AutoGen token %u, %s): %s\n", Build.c_str(), Key.c_str(), U.Number, U.Module.c_str(),
                  Why.c_str());
      ++Failed;
    } else {
      ++Agreed;
    }
  }
  std::printf("%s: %zu dynamic PCDs read by its modules, %d disagree; the flash holds %zu tokens\n", Build.c_str(),
              Uses.size(), Failed, D.Tokens.size());
  return Failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  int Builds = 0, Failed = 0, Agreed = 0, Valued = 0;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    const size_t Equals = Arg.find('=');
    const fs::path Root = Arg.substr(0, Equals);
    const fs::path Platform = Root / "Build" / "OrvOvmfX64";
    if (!fs::is_directory(Platform)) continue;
    DscReader Reader;
    Reader.Search = {Root / "packages"};
    if (Equals != std::string::npos) Reader.Search.push_back(Arg.substr(Equals + 1));
    Reader.Read(ReadText(Root / "packages" / "OrvOvmfPkg" / "OrvOvmfPkgX64.dsc"));
    const auto &Dsc = Reader.Values;
    for (const auto &E : fs::directory_iterator(Platform)) {
      if (!fs::exists(E.path() / "FV" / "OVMF.fd") || !fs::is_directory(E.path() / "X64")) continue;
      ++Builds;
      Failed += CheckBuild(E.path(), Dsc, Agreed, Valued);
    }
  }
  if (Builds == 0) {
    std::printf("no OrvOvmf platform build under the roots given\n");
    return std::getenv("ORV_REQUIRE_PLATFORM") ? 1 : 77;
  }
  std::printf("%d builds: %d PCDs agree in token number and datum type, %d of them in their DSC value too; %d builds "
              "disagree\n",
              Builds, Agreed, Valued, Failed);
  return Failed ? 1 : 0;
}
