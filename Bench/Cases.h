// What the benchmarks measure, shared by the timing run (MicroBench.cpp) and
// the instruction-count run (CountBench.cpp), so both see the same inputs and
// the same references.
#ifndef ORV_BENCH_CASES_H_
#define ORV_BENCH_CASES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::bench {

// ---- Signature search -------------------------------------------------------

// "$PCIDATA" as the driver searches for it.
constexpr uint64_t kSignature = 0x4154414449435024ull;

struct SearchCase {
  std::string Name;  // "<size>, <data>, <match>", e.g. "64 KiB, pseudo-random, no match"
  std::vector<uint8_t> Buffer;
};

// 4 KiB, 64 KiB and 1 MiB of pseudo-random bytes (a '$' every 256 bytes on
// average, the signature nowhere), and 64 KiB with '$' in every byte, where
// each start is a candidate; each without a match and with the signature at
// the last possible start.
std::vector<SearchCase> SearchCases();

// Each returns the offset found, or -1.
using SearchFunction = long (*)(const uint8_t *Buffer, size_t Size);
long SearchImage(const uint8_t *Buffer, size_t Size);      // FindTableSignature inside the loaded image
long SearchHost(const uint8_t *Buffer, size_t Size);       // FindTableSignature of the host build
long SearchWordLoop(const uint8_t *Buffer, size_t Size);   // every start, one unaligned 8-byte compare each
long SearchByteLoop(const uint8_t *Buffer, size_t Size);   // every start, compared a byte at a time
long SearchMemmem(const uint8_t *Buffer, size_t Size);     // glibc memmem

// Loads the driver image with the emulation's loader and finds its own
// FindTableSignature through the linker map written beside it, so the code
// measured is the code shipped (built as the image is built: for the UEFI
// target, size-optimised, link-time optimised). It is called with the UEFI
// calling convention; it touches nothing but its arguments.
bool LoadImageSearch(const std::string &ImagePath, std::string &Error);

struct SearchImplementation {
  const char *Name;
  SearchFunction Run;
};
// The image's search (when loaded), the host build's, and the references.
std::vector<SearchImplementation> SearchImplementations();

// ---- Formatter --------------------------------------------------------------

// The room a trace record gives its text.
constexpr size_t kTextRoom = 2008;

// One of the driver's messages, or group of messages, formatted from the
// driver's own format strings and arguments by FormatText, by glibc snprintf
// (given the status's name where the driver has '%r'), and, when the
// benchmarks are built with EDK II's source (ORV_BENCH_ASCIISPRINT), by
// BasePrintLib's AsciiSPrint ('%a' for the driver's 8-bit '%s', '%r' kept).
// Each function returns the characters written in all.
using FormatFunction = size_t (*)(char *Buffer);
struct MessageCase {
  const char *Name;
  FormatFunction Ours;
  FormatFunction Reference;
  FormatFunction AsciiSPrint;  // null without EDK II
};
extern const MessageCase kMessageCases[5];

struct Formatter {
  const char *Name;  // "ours", "snprintf", "AsciiSPrint"
  FormatFunction Run;
};
// The formatters a case has, in that order.
std::vector<Formatter> Formatters(const MessageCase &Case);

// Whether the driver image holds the ASSERT format and source path that the
// ASSERT case formats, so that the case measures the text the image sends;
// false, with what is missing in Error, when it does not.
bool CheckImageAssertText(const std::string &ImagePath, std::string &Error);

// Formats every case every way and compares the texts (AsciiSPrint ends its
// lines with "\r\n" and names a status "Not Found" where the driver writes
// "EFI_NOT_FOUND"); false, with the first difference in Error, when they differ.
bool CheckMessageCases(std::string &Error);

}  // namespace orv::bench

#endif
