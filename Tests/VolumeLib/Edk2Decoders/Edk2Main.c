// The decoder oracle's command: `OrvEdk2Decoders uefi|tiano|lzma IN OUT`
// decodes IN with EDK II's own decompressor (Edk2Side.c) and prints its
// status ("status 0x0 size 96"), writing what it decoded to OUT. A failed
// ASSERT prints "assert FILE:LINE" and exits 3.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

uint64_t OrvEdk2Decode(int Kind, const void *Source, uint32_t SourceSize, void **Out, uint32_t *OutSize);

void OrvAssertFailed(const char *File, uintptr_t Line, const char *Description) {
  printf("assert %s:%lu %s\n", File, (unsigned long)Line, Description);
  exit(3);
}

int main(int Argc, char **Argv) {
  if (Argc != 4) return 2;
  const int Kind = !strcmp(Argv[1], "uefi") ? 0 : !strcmp(Argv[1], "tiano") ? 1 : !strcmp(Argv[1], "lzma") ? 2 : -1;
  FILE *In = fopen(Argv[2], "rb");
  if (Kind < 0 || !In) return 2;
  static unsigned char Source[64 << 20];
  const size_t Size = fread(Source, 1, sizeof Source, In);
  fclose(In);
  void *Out = NULL;
  uint32_t OutSize = 0;
  const uint64_t Status = OrvEdk2Decode(Kind, Source, (uint32_t)Size, &Out, &OutSize);
  printf("status 0x%llx size %u\n", (unsigned long long)Status, OutSize);
  FILE *Written = fopen(Argv[3], "wb");
  if (!Written) return 2;
  if (Status == 0 && OutSize) fwrite(Out, 1, OutSize, Written);
  fclose(Written);
  return 0;
}
