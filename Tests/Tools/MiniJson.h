// A small JSON reader for checking `boardinfo run --json` field by field.
#ifndef ORV_TESTS_TOOLS_MINI_JSON_H_
#define ORV_TESTS_TOOLS_MINI_JSON_H_

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } K = Null;
  bool B = false;
  double N = 0;
  std::string S;
  std::vector<Json> A;
  std::map<std::string, Json> O;

  const Json &operator[](const std::string &Key) const {
    auto It = O.find(Key);
    if (K != Object || It == O.end()) throw std::runtime_error("no key " + Key);
    return It->second;
  }
  const Json &operator[](size_t I) const { return A.at(I); }
  bool Has(const std::string &Key) const { return K == Object && O.count(Key); }

  static Json Parse(const std::string &Text) {
    size_t Pos = 0;
    Json J = Value(Text, Pos);
    Skip(Text, Pos);
    if (Pos != Text.size()) throw std::runtime_error("trailing text after JSON");
    return J;
  }

 private:
  static void Skip(const std::string &T, size_t &P) {
    while (P < T.size() && (T[P] == ' ' || T[P] == '\n' || T[P] == '\t' || T[P] == '\r')) ++P;
  }
  static void Expect(const std::string &T, size_t &P, char C) {
    Skip(T, P);
    if (P >= T.size() || T[P] != C) throw std::runtime_error(std::string("expected ") + C);
    ++P;
  }
  static std::string Str(const std::string &T, size_t &P) {
    Expect(T, P, '"');
    std::string Out;
    while (P < T.size() && T[P] != '"') {
      char C = T[P++];
      if (C != '\\') {
        Out += C;
        continue;
      }
      char E = T.at(P++);
      switch (E) {
        case 'n': Out += '\n'; break;
        case 't': Out += '\t'; break;
        case 'r': Out += '\r'; break;
        case 'u': Out += static_cast<char>(std::strtol(T.substr(P, 4).c_str(), nullptr, 16)); P += 4; break;
        default: Out += E;
      }
    }
    Expect(T, P, '"');
    return Out;
  }
  static Json Value(const std::string &T, size_t &P) {
    Skip(T, P);
    Json J;
    if (P >= T.size()) throw std::runtime_error("JSON ends early");
    char C = T[P];
    if (C == '{') {
      J.K = Object;
      ++P;
      Skip(T, P);
      if (T.at(P) == '}') return ++P, J;
      for (;;) {
        std::string Key = Str(T, P);
        Expect(T, P, ':');
        J.O[Key] = Value(T, P);
        Skip(T, P);
        if (T.at(P) == ',') { ++P; continue; }
        Expect(T, P, '}');
        return J;
      }
    }
    if (C == '[') {
      J.K = Array;
      ++P;
      Skip(T, P);
      if (T.at(P) == ']') return ++P, J;
      for (;;) {
        J.A.push_back(Value(T, P));
        Skip(T, P);
        if (T.at(P) == ',') { ++P; continue; }
        Expect(T, P, ']');
        return J;
      }
    }
    if (C == '"') {
      J.K = String;
      J.S = Str(T, P);
      return J;
    }
    if (T.compare(P, 4, "null") == 0) return P += 4, J;
    if (T.compare(P, 4, "true") == 0) { J.K = Bool; J.B = true; P += 4; return J; }
    if (T.compare(P, 5, "false") == 0) { J.K = Bool; P += 5; return J; }
    J.K = Number;
    char *End = nullptr;
    J.N = std::strtod(T.c_str() + P, &End);
    if (End == T.c_str() + P) throw std::runtime_error("bad JSON value");
    P = static_cast<size_t>(End - T.c_str());
    return J;
  }
};

}  // namespace orv::test

#endif
