/* BROTLI_VERSION (major << 24 | minor << 12 | patch) comes from the build,
   computed from the installed libbrotli's pkg-config version, so the tool's
   -v names the library it is linked with. */
#ifndef ORV_BROTLI_SHIM_VERSION_H_
#define ORV_BROTLI_SHIM_VERSION_H_

#ifndef BROTLI_VERSION
#error "BROTLI_VERSION must be defined by the build (see Tests/VolumeLib/CMakeLists.txt)"
#endif

#endif
