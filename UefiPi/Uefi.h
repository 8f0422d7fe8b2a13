// One include for the UEFI base types and tables.
#ifndef ORV_UEFI_H_
#define ORV_UEFI_H_
#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiSpec.h"
#endif
