// Strings that come from an input (names, OEM IDs, signatures, the driver's
// messages) are bytes, not text: a hostile volume can put a terminal escape
// sequence into an OEM ID. They are shown through Printable in text and
// through JsonBytes in JSON.
#ifndef ORV_TOOLS_TEXT_H_
#define ORV_TOOLS_TEXT_H_

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace orv::tools {

// Key order as written, so the output reads in a stable order.
using Json = nlohmann::ordered_json;

// Printable ASCII stays; a backslash becomes "\\" and every other byte
// (control, DEL, 0x80 and above) "\xHH", so what is shown is unambiguous and
// the terminal sees no control byte. Newlines too: each line of output is one
// fact. KeepNewlines leaves '\n' for multi-line messages the caller splits.
inline std::string Printable(const std::string &Bytes, bool KeepNewlines = false) {
  std::string Out;
  Out.reserve(Bytes.size());
  for (unsigned char C : Bytes) {
    if (C == '\\') {
      Out += "\\\\";
    } else if ((C >= 0x20 && C < 0x7F) || (KeepNewlines && C == '\n')) {
      Out += static_cast<char>(C);
    } else {
      char B[5];
      std::snprintf(B, sizeof B, "\\x%02x", C);
      Out += B;
    }
  }
  return Out;
}

// JSON strings are Unicode, input bytes need not be UTF-8: each byte becomes
// the code point of the same value (ISO 8859-1), so ASCII is unchanged and a
// reader gets the exact bytes back by taking every code point as one byte
// (in Python: s.encode("latin-1")). Control bytes come out as \u00XX and, as
// the dump is ASCII-only, so does every byte from 0x80.
inline Json JsonBytes(const std::string &Bytes) {
  std::string Utf8;
  Utf8.reserve(Bytes.size());
  for (unsigned char C : Bytes) {
    if (C < 0x80) {
      Utf8 += static_cast<char>(C);
    } else {
      Utf8 += static_cast<char>(0xC0 | (C >> 6));
      Utf8 += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Json(std::move(Utf8));
}

// One object per line, ASCII only, so any byte-clean pipe carries it.
inline std::string DumpJson(const Json &J) { return J.dump(-1, ' ', true) + "\n"; }

}  // namespace orv::tools

#endif
