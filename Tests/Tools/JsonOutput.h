// Reading `boardinfo ... --json` with the JSON library the command writes
// with: exactly one object, and strings turned back into the input's bytes.
#ifndef ORV_TESTS_TOOLS_JSON_OUTPUT_H_
#define ORV_TESTS_TOOLS_JSON_OUTPUT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::test {

using Json = nlohmann::json;

// The whole output as one JSON object; a failure (and null) when it is
// anything else: empty, two objects, a partial one.
// Each object is also kept in ORV_JSON_CORPUS, when set, for the suite's
// schema test (tools.json-schema) to validate against docs/boardinfo.schema.json.
inline Json ParseJsonOutput(const std::string &Out) {
  Json J = Json::parse(Out, nullptr, false);
  if (J.is_discarded() || !J.is_object()) {
    ADD_FAILURE() << "not one JSON object:\n" << Out;
    return Json();
  }
  if (const char *Corpus = std::getenv("ORV_JSON_CORPUS")) {
    std::filesystem::create_directories(Corpus);
    char Name[32];
    std::snprintf(Name, sizeof Name, "%016zx.json", std::hash<std::string>{}(Out));
    std::ofstream(std::filesystem::path(Corpus) / Name, std::ios::binary) << Out;
  }
  if (Out.empty() || Out.back() != '\n' || Out.find('\n') != Out.size() - 1)
    ADD_FAILURE() << "the object is not one line:\n" << Out;
  return J;
}

// boardinfo writes each input byte as the code point of the same value;
// this takes them back (a code point past 0xFF is a failure).
inline std::string InputBytes(const Json &J) {
  const std::string Utf8 = J.get<std::string>();
  std::string Out;
  for (size_t I = 0; I < Utf8.size(); ++I) {
    unsigned char C = static_cast<unsigned char>(Utf8[I]);
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if ((C & 0xFE) == 0xC2 && I + 1 < Utf8.size()) {
      Out += static_cast<char>(((C & 0x03) << 6) | (static_cast<unsigned char>(Utf8[++I]) & 0x3F));
    } else {
      ADD_FAILURE() << "code point past U+00FF in " << J.dump();
      return Out;
    }
  }
  return Out;
}

// The findings of one group ("pool", "record", "board", ...) of a report.
inline std::vector<Json> FindingsOf(const Json &Report, const std::string &Group) {
  std::vector<Json> Out;
  for (const Json &F : Report.at("findings"))
    if (F.at("group") == Group) Out.push_back(F);
  return Out;
}

}  // namespace orv::test

#endif
