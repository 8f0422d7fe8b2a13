// Just enough JSON writing for `boardinfo run --json`.
#ifndef ORV_TOOLS_JSON_H_
#define ORV_TOOLS_JSON_H_

#include <cstdio>
#include <string>

namespace orv::tools {

inline std::string JsonString(const std::string &S) {
  std::string Out = "\"";
  for (unsigned char C : S) {
    switch (C) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (C < 0x20 || C >= 0x7F) {
          // Holds six characters and the null, 7 bytes.
          char B[8];
          std::snprintf(B, sizeof B, "\\u%04x", C);
          Out += B;
        } else {
          Out += static_cast<char>(C);
        }
    }
  }
  return Out + "\"";
}

}  // namespace orv::tools

#endif
