/* What BaseTools' BrotliCompress.c takes from brotli's internal constants,
   for building it against the distribution's libbrotli: the furthest a
   backward reference reaches in a window of 2^W bytes. A Brotli window keeps
   its last 16 positions out of reach (RFC 7932, section 9.1). */
#ifndef ORV_BROTLI_SHIM_CONSTANTS_H_
#define ORV_BROTLI_SHIM_CONSTANTS_H_

#include <stddef.h>

#define BROTLI_WINDOW_GAP 16
#define BROTLI_MAX_BACKWARD_LIMIT(W) (((size_t)1 << (W)) - BROTLI_WINDOW_GAP)

#endif
