// The runner's executable (Host/Runner/Runner.cpp), as bytes of this
// library: Host/ImageRun.cpp executes it from a sealed memory file.
#ifndef ORV_RUNNER_FILE
#error "ORV_RUNNER_FILE names the built runner"
#endif

asm(".section .rodata\n"
    ".balign 64\n"
    ".globl orv_runner_image\n"
    ".hidden orv_runner_image\n"
    "orv_runner_image:\n"
    ".incbin \"" ORV_RUNNER_FILE "\"\n"
    ".globl orv_runner_image_end\n"
    ".hidden orv_runner_image_end\n"
    "orv_runner_image_end:\n"
    ".previous\n");
