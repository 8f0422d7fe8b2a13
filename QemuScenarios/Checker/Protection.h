// Whether the firmware protected a loaded image as its sections ask. The
// sections come from the image's own headers in memory; each page is looked
// up twice: as the memory-space descriptor the DXE services keep, and as the
// processor's page-table entry, which is what is enforced.
#ifndef ORV_QEMU_SCENARIOS_PROTECTION_H_
#define ORV_QEMU_SCENARIOS_PROTECTION_H_

#include "QemuScenarios/Checker/Checker.h"

namespace orv::check {

enum class Expect { Nothing, Protected, Unprotected };

// One INFO line for the image and one per part of it (headers, sections),
// with the part's descriptor attributes and its page-table protection, then
// a line on what the descriptors record. The checks follow the expectation:
//   Protected: image-section-alignment (page-aligned), image-pages-code-ro
//     (code not writable, CR0.WP set), image-pages-data-nx (every other page
//     no-execute, writable data still writable, EFER.NXE set);
//   Unprotected (an image packed below the page size): image-section-alignment
//     (below the page size), image-left-unprotected (every page writable and
//     executable);
//   Nothing: no check, one INFO line saying what the firmware did.
// Returns the address of the image's first code section, 0 if there is none.
UINT64 ReportImageProtection(EFI_DXE_SERVICES *Dxe, const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR8 *Who,
                           Expect Judge);

}  // namespace orv::check

#endif
