// The host side's one way to fail: a Result holds either a value or the
// message saying what was wrong. A caller that knows where the failure sits
// adds that in front (`.Context("volume 2")` gives "volume 2: <message>"),
// so the innermost code names the fault and each level above names the place.
#ifndef ORV_BASE_RESULT_H_
#define ORV_BASE_RESULT_H_

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orv::base {

// A failure on its way into a Result of any type.
struct Failure {
  std::string Message;

  Failure &&Context(const std::string &Where) && {
    Message = Where + ": " + Message;
    return std::move(*this);
  }
};

// Named apart from the Fail() helpers that tests and fuzz targets keep.
inline Failure Err(std::string Message) { return Failure{std::move(Message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T Value) : State_(std::in_place_index<0>, std::move(Value)) {}
  Result(Failure F) : State_(std::in_place_index<1>, std::move(F.Message)) {}

  bool Ok() const { return State_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  T &operator*() { return Value(); }
  const T &operator*() const { return Value(); }
  T *operator->() { return &Value(); }
  const T *operator->() const { return &Value(); }
  T &Value() {
    assert(Ok());
    return std::get<0>(State_);
  }
  const T &Value() const {
    assert(Ok());
    return std::get<0>(State_);
  }

  const std::string &Error() const {
    assert(!Ok());
    return std::get<1>(State_);
  }
  // The failure, to hand on as another Result type's.
  Failure AsFailure() const { return Failure{Error()}; }

  // "Where: message" on failure; a value passes unchanged.
  Result &&Context(const std::string &Where) && {
    if (!Ok()) std::get<1>(State_) = Where + ": " + std::get<1>(State_);
    return std::move(*this);
  }

 private:
  std::variant<T, std::string> State_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure F) : Failed_(true), Error_(std::move(F.Message)) {}

  bool Ok() const { return !Failed_; }
  explicit operator bool() const { return Ok(); }

  const std::string &Error() const {
    assert(!Ok());
    return Error_;
  }
  Failure AsFailure() const { return Failure{Error_}; }

  Result &&Context(const std::string &Where) && {
    if (Failed_) Error_ = Where + ": " + Error_;
    return std::move(*this);
  }

 private:
  bool Failed_ = false;
  std::string Error_;
};

// Success for a Result<void>.
inline Result<void> Success() { return {}; }

}  // namespace orv::base

#endif
