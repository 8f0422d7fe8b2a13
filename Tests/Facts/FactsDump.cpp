// Prints each constant of the sample table's generated header as
// "name hex-bytes", for the test that compares them with what Python reads.
#include <cstdio>
#include <cstring>

#include "Tests/Facts/Sample.h"

namespace {

void Dump(const char *Name, const char *Text, std::size_t Size) {
  std::printf("%s ", Name);
  // Size includes the terminating NUL, which shows that the literal ends where it should.
  for (std::size_t I = 0; I < Size; ++I) std::printf("%02x", static_cast<unsigned char>(Text[I]));
  std::printf("\n");
}

}  // namespace

#define DUMP(Name) Dump(#Name, orv::facts_test::Name, sizeof orv::facts_test::Name)

int main() {
  DUMP(kPlain);
  DUMP(kSpaced);
  DUMP(kLines);
  DUMP(kQuoted);
  DUMP(kByteThenDigit);
  DUMP(kQuestions);
  DUMP(kLast);
  DUMP(kFrame);
  DUMP(kPair);
  // The macro, given the arguments the test gives Python's expand().
  Dump("SAMPLE_PAIR", SAMPLE_PAIR("x", "y"), sizeof SAMPLE_PAIR("x", "y"));
  return 0;
}
