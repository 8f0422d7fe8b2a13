/*
 * Gives the commands their shared handling of arguments, limits and output. On the way in, options
 * are registered with CLI11 as plain text, leftover arguments are refused with a spelling hint,
 * and size and handler texts are parsed only when a command asks for them. On the way out,
 * WriteOutput sends the bytes either to standard output or to a file that is replaced in one step.
 * Failures travel as base::Result values, and a failed write to standard output is also remembered
 * in a flag for the whole process.
 */
#include "Tools/Commands/CommandSupport.h"

#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "Base/Guid.h"
#include "Base/InputFile.h"
#include "Host/KnownGuids.h"
#include "Pi/PiFirmwareVolume.h"
#include "VolumeLib/VolumeSet.h"
#include "Tools/Inputs.h"

namespace orv::tools {

// Giving the option twice is a parse error, so neither value silently wins. Value is bound by
// reference and must outlive the parse.
CLI::Option *AddSingle(CLI::App &App, const std::string &Names, std::string &Value, const std::string &Description) {
  return App.add_option(Names, Value, Description)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// CLI11 keeps values per option, which loses the order between options. parse_order restores it,
// and Used counts the values already taken from each option: "-a 1 -b 2 -a 3" gives (0, 1), (1,
// 2), (0, 3).
std::vector<std::pair<size_t, std::string>> ValuesInOrder(const CLI::App &App,
                                                          const std::vector<const CLI::Option *> &Options) {
  std::vector<size_t> Used(Options.size(), 0);
  std::vector<std::pair<size_t, std::string>> Out;
  for (const CLI::Option *Seen : App.parse_order())
    for (size_t I = 0; I < Options.size(); ++I)
      if (Seen == Options[I] && Used[I] < Options[I]->results().size())
        Out.emplace_back(I, Options[I]->results()[Used[I]++]);
  return Out;
}

std::string Nearest(const std::string &Word, const std::vector<std::string> &Candidates) {
  // Optimal string alignment distance: a swapped pair counts as one slip.
  auto Distance = [](const std::string &A, const std::string &B) {
    std::vector<std::vector<size_t>> D(A.size() + 1, std::vector<size_t>(B.size() + 1));
    for (size_t I = 0; I <= A.size(); ++I) D[I][0] = I;
    for (size_t J = 0; J <= B.size(); ++J) D[0][J] = J;
    for (size_t I = 1; I <= A.size(); ++I)
      for (size_t J = 1; J <= B.size(); ++J) {
        D[I][J] = std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + (A[I - 1] == B[J - 1] ? 0 : 1)});
        if (I > 1 && J > 1 && A[I - 1] == B[J - 2] && A[I - 2] == B[J - 1])
          D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
      }
    return D[A.size()][B.size()];
  };
  size_t Letters = Word.find_first_not_of('-');
  // Leading dashes don't count as typed letters. "--inptu" has 5, so one slip is allowed; 6
  // letters allow two; "-x" has 1 and allows none.
  size_t Typed = Letters == std::string::npos ? 0 : Word.size() - Letters;
  // One slip in a short word, two in a long one; a single letter is no word.
  size_t Allowed = Typed < 2 ? 0 : std::min<size_t>(2, std::max<size_t>(1, Typed / 3));
  std::string Best;
  // Starting one above the limit lets the strict comparison below do two jobs: it rejects anything
  // too far off, and it keeps the first of equally near candidates. If none qualifies, Best stays
  // empty.
  size_t BestDistance = Allowed + 1;
  for (const std::string &C : Candidates) {
    size_t D = Distance(Word, C);
    if (D < BestDistance) {
      Best = C;
      BestDistance = D;
    }
  }
  return Best;
}

// CLI11 stores names without their dashes. They are put back so that the names compare with words
// as typed.
std::vector<std::string> OptionNames(const CLI::App &App) {
  std::vector<std::string> Names;
  for (const CLI::Option *O : App.get_options()) {
    for (const std::string &S : O->get_snames()) Names.push_back("-" + S);
    for (const std::string &L : O->get_lnames()) Names.push_back("--" + L);
  }
  return Names;
}

base::Result<void> RefuseExtras(const CLI::App &App) {
  std::vector<std::string> Extra;
  for (const std::string &Arg : App.remaining())
    if (Arg != "--") Extra.push_back(Arg);  // the end of options, kept by CLI11 among the extras
  if (Extra.empty()) return base::Success();
  std::string Hint;
  // Only something shaped like an option gets a hint; a stray file name or a lone "-" does not.
  if (Extra[0].size() > 1 && Extra[0][0] == '-') {
    // The value is cut off first, so "--inptu=x" is compared as "--inptu".
    std::string Near = Nearest(Extra[0].substr(0, Extra[0].find('=')), OptionNames(App));
    if (!Near.empty()) Hint = " (did you mean " + Near + "?)";
  }
  return base::Err(App.get_name() + ": unknown argument '" + Extra[0] + "'" + Hint + "; see boardinfo " +
                   App.get_name() + " --help");
}

base::Result<uint64_t> ParseSize(const std::string &Option, const std::string &Text) {
  size_t Digits = 0;
  while (Digits < Text.size() && Text[Digits] >= '0' && Text[Digits] <= '9') ++Digits;
  std::string Unit = Text.substr(Digits);
  // A shift of 64 marks an unknown unit. It makes Fits false, and the test below then returns
  // before any shift by 64, which would be undefined.
  unsigned Shift = Unit.empty() ? 0 : Unit == "K" ? 10 : Unit == "M" ? 20 : Unit == "G" ? 30 : 64;
  uint64_t Value = 0;
  // Twelve digits at most stay far below the 64-bit limit, so the loop can't overflow.
  bool Fits = Digits > 0 && Digits <= 12 && Shift < 64;
  for (size_t I = 0; Fits && I < Digits; ++I) Value = Value * 10 + static_cast<uint64_t>(Text[I] - '0');
  // Checks that the shift loses no bits. "64M" passes as 64 << 20, which is 67108864; with G the
  // largest number accepted is 17179869183.
  if (!Fits || Value > (UINT64_MAX >> Shift))
    return base::Err(Option + " needs a size in bytes (a number, or with K, M or G), not '" + Text + "'");
  return Value << Shift;
}

base::Result<uint64_t> InputLimits::Input() const {
  // Empty text means the default. A malformed size is reported when the limit is asked for, not
  // while the arguments are parsed.
  if (InputText.empty()) return base::kDefaultInputLimit;
  return ParseSize(Command + ": " + kInputLimitOption, InputText);
}

base::Result<uint64_t> InputLimits::Decoded() const {
  if (DecodedText.empty()) return fv::kDefaultDecodeBudget;
  return ParseSize(Command + ": " + kDecodeBudgetOption, DecodedText);
}

// Set is left as it was when no list is given or the list doesn't parse.
base::Result<void> InputLimits::ApplyHandlers(fv::VolumeSet &Set) const {
  if (HandlersText.empty()) return base::Success();
  base::Result<fv::HandlerSet> Handlers = fv::ParseHandlers(HandlersText);
  if (!Handlers) return base::Err("--handlers " + Handlers.Error());
  Set.GiveHandlers(*Handlers);
  return base::Success();
}

// CLI11 writes into Limits during the parse, so Limits must outlive it. Without Decoding the other
// two texts stay unset, and Decoded and ApplyHandlers fall back to their defaults.
void AddInputLimits(CLI::App &App, InputLimits &Limits, bool Decoding) {
  Limits.Command = App.get_name();
  AddSingle(App, kInputLimitOption, Limits.InputText,
            "Refuse an input file larger than this (default " + std::to_string(base::kDefaultInputLimit >> 20) +
                "M; K, M and G suffixes)")
      ->type_name("SIZE");
  if (Decoding)
    AddSingle(App, kDecodeBudgetOption, Limits.DecodedText,
              "Bytes that compressed sections may decode to in all, checked from their headers before anything is "
              "allocated (default " +
                  std::to_string(fv::kDefaultDecodeBudget >> 20) + "M)")
        ->type_name("SIZE");
  if (Decoding)
    AddSingle(App, "--handlers", Limits.HandlersText,
              "The GUIDed section handlers the platform registers, comma-separated: lzma, lzma-x86, tiano, brotli, "
              "crc32, or none (default: those the DXE core in the flash links in, or every one when there is none)")
        ->type_name("LIST");
}

bool IsVolumeFile(const std::vector<uint8_t> &Data) { return IsVolumeFile(Data.data(), Data.size()); }

bool IsVolumeFile(const uint8_t *Data, size_t Size) {
  EFI_FIRMWARE_VOLUME_HEADER H;
  if (Size < sizeof H) return false;
  // Data may not be aligned for the header, so it is copied out once the size is known to suffice.
  std::memcpy(&H, Data, sizeof H);
  // The length must equal the whole file: a flash image that merely starts with a volume is not a
  // volume file.
  return H.Signature == EFI_FVH_SIGNATURE && H.FvLength == Size && fv::HoldsFiles(H.FileSystemGuid);
}

namespace {
// Set by a failed write and not cleared again. Refusing a terminal does not set it, as nothing was
// tried.
bool gStandardOutputFailed = false;
}  // namespace

bool StandardOutputFailed() { return gStandardOutputFailed; }

base::Result<void> WriteStandardOutput(const std::vector<uint8_t> &Data, OutputKind Kind) {
  if (Kind == OutputKind::Binary && isatty(STDOUT_FILENO))
    return base::Err("standard output is a terminal; redirect it to a file or a pipe, or name a file with -o");
  size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t N = write(STDOUT_FILENO, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      gStandardOutputFailed = true;
      // A write that returns 0 sets no errno, so "no space" is reported in its place.
      return base::Err(std::string("standard output: write failed: ") + std::strerror(N < 0 ? errno : ENOSPC));
    }
    Done += static_cast<size_t>(N);
  }
  return base::Success();
}

namespace {

std::string DirectoryOf(const std::string &Path) {
  std::vector<char> Copy(Path.begin(), Path.end());
  Copy.push_back('\0');
  // dirname may change its argument and return a pointer into it, hence the copy, which lives
  // until the result has become a string. A bare file name gives ".".
  return dirname(Copy.data());
}

// The file a path names once its symbolic links are followed; it need not
// exist yet (a link may point at the file to be created).
base::Result<std::string> FollowLinks(const std::string &Path) {
  std::string At = Path;
  // The bound ends a circle of links, such as a to b and back to a.
  for (int Hops = 0; Hops < 40; ++Hops) {
    struct stat St;
    // A path that can't be examined ends the search too, which lets a link name a file still to be
    // created.
    if (lstat(At.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return At;
    std::vector<char> Target(PATH_MAX + 1);
    ssize_t N = readlink(At.c_str(), Target.data(), PATH_MAX);
    if (N < 0) return base::Err(Path + ": cannot read the link: " + std::strerror(errno));
    // readlink adds no terminating zero, so the length comes from N.
    std::string Next(Target.data(), static_cast<size_t>(N));
    // A relative target counts from the link's own folder: "out/a" pointing to "b" leads to
    // "out/b".
    At = Next[0] == '/' ? Next : DirectoryOf(At) + "/" + Next;
  }
  return base::Err(Path + ": too many levels of symbolic links");
}

}  // namespace

base::Result<void> WriteFileAtomically(const std::string &Path, const std::vector<uint8_t> &Data) {
  if (Path.empty()) return base::Err("the output is named by an empty file name");
  // Links are followed first because rename would replace the link itself and leave the file
  // behind it untouched.
  base::Result<std::string> Followed = FollowLinks(Path);
  if (!Followed) return Followed.AsFailure();
  const std::string Target = *Followed;
  const std::string Shown = Target == Path ? Path : Path + " (-> " + Target + ")";
  struct stat Existing;
  bool Exists = stat(Target.c_str(), &Existing) == 0;
  // A rename would replace a device or FIFO by a regular file (and a
  // directory cannot be renamed over): only regular files are written.
  if (Exists && !S_ISREG(Existing.st_mode))
    return base::Err(Shown + ": is " + base::FileKind(Existing.st_mode) + "; only a regular file is written");

  // A short temporary name, so a legal long output name never makes it too
  // long; in the same folder, so the rename stays on one file system.
  std::string Temp = DirectoryOf(Target) + "/.boardinfo-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, zero-terminated buffer.
  std::vector<char> Name(Temp.begin(), Temp.end());
  Name.push_back('\0');
  int Fd = mkstemp(Name.data());
  if (Fd < 0) return base::Err(Shown + ": cannot create a temporary beside it: " + std::strerror(errno));
  // Every failure from here removes the temporary.
  auto Fail = [&](const std::string &What, int Err) {
    // Err was passed by value, so close and unlink can't disturb the error being reported.
    close(Fd);
    unlink(Name.data());
    return base::Err(Shown + ": " + What + ": " + std::strerror(Err));
  };
  size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return Fail("write failed", N < 0 ? errno : ENOSPC);
    Done += static_cast<size_t>(N);
  }
  // mkstemp creates 0600: keep the mode of the file replaced, or give the
  // one an ordinary create would.
  mode_t Mask = umask(0);
  umask(Mask);
  // 07777 keeps the set-ID and sticky bits along with the permissions. For a new file, a mask of
  // 022 gives 0644.
  if (fchmod(Fd, Exists ? (Existing.st_mode & 07777) : (0666 & ~Mask)) != 0) return Fail("cannot set its mode", errno);
  if (fsync(Fd) != 0) return Fail("write failed", errno);
  // Fail is not used from here on, because it would close the descriptor a second time.
  if (close(Fd) != 0) {
    int Err = errno;
    unlink(Name.data());
    return base::Err(Shown + ": write failed: " + std::strerror(Err));
  }
  if (rename(Name.data(), Target.c_str()) != 0) {
    int Err = errno;
    unlink(Name.data());
    return base::Err(Shown + ": cannot write: " + std::strerror(Err));
  }
  return base::Success();
}

base::Result<void> WriteOutput(const std::string &Command, const std::string &Out, const std::vector<uint8_t> &Data,
                               OutputKind Kind) {
  // Kind matters only for standard output; a file takes any bytes.
  if (Out != "-") return WriteFileAtomically(Out, Data);
  base::Result<void> Written = WriteStandardOutput(Data, Kind);
  if (!Written) return std::move(Written).Context(Command + " -o -").AsFailure();
  return Written;
}

}  // namespace orv::tools
