#include "Host/ImageRun.h"

#include <thread>

namespace orv::host {
namespace {

struct Shared {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Returned = false;
  EFI_STATUS Status = 0;
};

bool IsAssert(const Message &M) { return M.HasText && M.Text.rfind("ASSERT", 0) == 0; }

}  // namespace

EntryResult RunEntry(std::shared_ptr<Firmware> Fw, std::shared_ptr<LoadedImage> Image, const RunLimits &Limits) {
  auto State = std::make_shared<Shared>();
  size_t Seen = 0;
  std::string AssertText;
  Fw->BeginRun();
  std::thread Worker([Fw, Image, State]() {
    EFI_STATUS Status = Image->Entry()(Fw->ImageHandle(), Fw->SystemTable());
    std::lock_guard<std::mutex> G(State->Mutex);
    State->Returned = true;
    State->Status = Status;
    State->Done.notify_all();
  });

  auto Start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> AssertAt;
  // The ASSERT text is what tells a halt from a slow return: watch messages.
  for (;;) {
    {
      std::unique_lock<std::mutex> G(State->Mutex);
      State->Done.wait_for(G, std::chrono::milliseconds(10), [&] { return State->Returned; });
      if (State->Returned) {
        G.unlock();
        // Once joined, the worker holds nothing: the caller may unload.
        Worker.join();
        return {EntryEnd::Returned, State->Status, ""};
      }
    }
    std::vector<Message> Messages = Fw->MessagesSince(Seen);
    for (const Message &M : Messages)
      if (!AssertAt && IsAssert(M)) {
        AssertAt = std::chrono::steady_clock::now();
        AssertText = M.Text;
      }
    Seen += Messages.size();
    auto Now = std::chrono::steady_clock::now();
    if (AssertAt && Now - *AssertAt >= Limits.HaltGrace) {
      Worker.detach();
      return {EntryEnd::Halted, 0, AssertText};
    }
    if (!AssertAt && Now - Start >= Limits.Timeout) {
      Worker.detach();
      return {EntryEnd::Hung, 0, ""};
    }
  }
}

}  // namespace orv::host
