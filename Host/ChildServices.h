// The firmware as the driver's process sees it: the ServiceStubs
// (Host/ServiceStubs.h) whose services the emulation offers each marshal their
// arguments into one frame over the channel (Host/Channel.h) and return the
// status the firmware, in the parent, answers. A boot service it does not
// offer crosses too, with the member's index, so the trace names it; the
// runtime services and the volume protocol's other members answer
// EFI_UNSUPPORTED in the child. They touch no firmware state and allocate
// nothing.
#ifndef ORV_HOST_CHILD_SERVICES_H_
#define ORV_HOST_CHILD_SERVICES_H_

namespace orv::host {

// In the driver's process, before its entry is called: the tables'
// trampolines enter the channel's services from then on, and read no
// variadic arguments past StackTop, the top of the driver's stack.
void UseChildServices(const void *StackTop);

}  // namespace orv::host

#endif
