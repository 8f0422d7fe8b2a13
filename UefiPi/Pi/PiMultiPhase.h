// PI definitions shared by every phase: the authentication status bits a
// section read reports (ReadSection's AuthenticationStatus, a section
// extraction handler's result).
#ifndef ORV_PI_MULTI_PHASE_H_
#define ORV_PI_MULTI_PHASE_H_

#define EFI_AUTH_STATUS_PLATFORM_OVERRIDE 0x01
#define EFI_AUTH_STATUS_IMAGE_SIGNED      0x02
#define EFI_AUTH_STATUS_NOT_TESTED        0x04
#define EFI_AUTH_STATUS_TEST_FAILED       0x08
#define EFI_AUTH_STATUS_ALL               0x0f

#endif
