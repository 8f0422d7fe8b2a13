/* The PCDs BasePrintLib and BaseLib read, as EDK II's AutoGen.h would give
   them for a build with the values this project's platform sets. Included
   ahead of every EDK II source the benchmarks compile. */
#define _PCD_GET_MODE_32_PcdMaximumAsciiStringLength 1000000U
#define _PCD_GET_MODE_32_PcdMaximumUnicodeStringLength 1000000U
#define _PCD_GET_MODE_32_PcdMaximumLinkedListLength 1000000U
