// EDK II's AsciiBSPrint, as a platform's status-code handler applies it to a
// DEBUG() record: an ASCII format over a BASE_LIST of 8-byte argument slots.
// Every conversion BasePrintLib knows (%a %s %S %g %t %r %c %d %u %x %X %p
// %%, the flags - + space 0 , L l, widths and precisions, * from the list)
// and its newline handling ("\n" and "\n\r" give "\r\n") behave as there.
// What a pointer argument points at is read through Read, bounded; one that
// cannot be read renders as a marker naming the conversion and the address.
#ifndef ORV_HOST_BASE_PRINT_H_
#define ORV_HOST_BASE_PRINT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::host {

// Copies Size bytes at Address of the driver's memory into Out; false when
// the driver may not read them.
using ReadMemory = std::function<bool(uint64_t Address, void *Out, size_t Size)>;

// Format (Length bytes, up to its first NUL) rendered over the argument
// slots in [Args, Args + ArgsSize) (slots past them read as 0), into a
// buffer of Room bytes: at most Room - 1 characters, as AsciiBSPrint fills
// one. A string argument is read for at most kMaxArgumentRead characters.
// Each argument that could not be read is added to Unreadable, when given
// ("%a argument at 0x10"), as its marker in the text names it.
std::string FormatBaseList(const char *Format, size_t Length, const uint8_t *Args, size_t ArgsSize,
                           const ReadMemory &Read, size_t Room, std::vector<std::string> *Unreadable = nullptr);
inline constexpr size_t kMaxArgumentRead = 4096;

}  // namespace orv::host

#endif
