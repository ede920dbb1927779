// Timed sequences: coroutines owned by the component that started them, and what they wait for.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>

namespace sb {

class World;

struct WaitSeconds {  // game seconds (scaled by the time scale)
  double seconds;
};
struct WaitRealSeconds {  // real seconds, whatever the time scale
  double seconds;
};
struct WaitFrame {};      // resume in the next frame
struct WaitFixedStep {};  // resume after the next fixed step

class Sequence {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  enum class Wake { Now, Frame, GameTime, RealTime, FixedStep, Child };

  struct promise_type {
    World* world = nullptr;
    Wake wake = Wake::Now;
    int64_t afterFrame = 0;
    int64_t afterFixedStep = 0;
    double until = 0;
    Handle child;                    // owned: a nested sequence being awaited
    std::coroutine_handle<> parent;  // set when this one is a child
    std::exception_ptr error;

    Sequence get_return_object() { return Sequence(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      void await_suspend(Handle) noexcept {}
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }

    struct Waiter {
      promise_type* p;
      bool await_ready() { return false; }
      void await_suspend(std::coroutine_handle<>) {}
      void await_resume() {}
    };
    Waiter await_transform(WaitSeconds w);
    Waiter await_transform(WaitRealSeconds w);
    Waiter await_transform(WaitFrame);
    Waiter await_transform(WaitFixedStep);
    Waiter await_transform(Sequence&& child);
  };

  Sequence() = default;
  Sequence(Sequence&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Sequence& operator=(Sequence&& o) noexcept;
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;
  ~Sequence();

  Handle Release() { return std::exchange(h_, {}); }
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  explicit Sequence(Handle h) : h_(h) {}
  Handle h_;
};

using SequenceId = uint64_t;

}  // namespace sb
