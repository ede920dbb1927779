// Timed sequences: waits, nesting, and resumption by the owning component.
#include <algorithm>

#include "platform/world.h"

namespace sb {

using Wake = Sequence::Wake;

// Runs coroutines that belong to a component and pause on waits. StartSequence takes over the
// handle, runs the body to its first wait and lists it; each await_transform notes in the promise
// what the body waits for. ResumeSequences is then called per phase: Ready tests the innermost
// child, and Advance resumes it and, when it ends, its parents. While a sequence of the component
// runs, runningDepth_ is above zero and stops only set ids to 0; Sweep destroys those frames once
// the depth is back to zero.
Sequence& Sequence::operator=(Sequence&& o) noexcept {
  if (this != &o) {
    if (h_) h_.destroy();
    h_ = std::exchange(o.h_, {});
  }
  return *this;
}

Sequence::~Sequence() {
  if (h_) h_.destroy();
}

namespace {
// Destroys a sequence and its nested ones from the outside in. The child handle is stored in the
// frame about to go, so it is taken out first.
void DestroyChain(Sequence::Handle h) {
  while (h) {
    Sequence::Handle child = std::exchange(h.promise().child, {});
    h.destroy();
    h = child;
  }
}
}  // namespace

// At time 10 a wait of 2 seconds sets until to 12. Recording the frame as well makes a wait of
// zero seconds last until the next frame.
Sequence::promise_type::Waiter Sequence::promise_type::await_transform(WaitSeconds w) {
  wake = Wake::GameTime;
  afterFrame = world->time().frameCount();
  until = world->time().time() + w.seconds;
  return {this};
}

Sequence::promise_type::Waiter Sequence::promise_type::await_transform(WaitRealSeconds w) {
  wake = Wake::RealTime;
  afterFrame = world->time().frameCount();
  until = world->time().unscaledTime() + w.seconds;
  return {this};
}

Sequence::promise_type::Waiter Sequence::promise_type::await_transform(WaitFrame) {
  wake = Wake::Frame;
  afterFrame = world->time().frameCount();
  return {this};
}

Sequence::promise_type::Waiter Sequence::promise_type::await_transform(WaitFixedStep) {
  wake = Wake::FixedStep;
  afterFixedStep = world->time().fixedStepCount();
  return {this};
}

// Takes over the nested sequence and runs it at once, up to its first wait. If it finishes there,
// the outer one has nothing to wait for; otherwise the two are linked through parent and child.
Sequence::promise_type::Waiter Sequence::promise_type::await_transform(Sequence&& nested) {
  Handle c = nested.Release();
  if (!c) {
    wake = Wake::Now;
    return {this};
  }
  // Set before resuming, because the nested body's own waits read the clock through world.
  c.promise().world = world;
  c.promise().parent = Handle::from_promise(*this);
  c.resume();
  if (c.done()) {
    // The error is copied out before its frame is destroyed. Rethrown here, it surfaces at the
    // co_await in the outer body, which can catch it.
    std::exception_ptr e = c.promise().error;
    DestroyChain(c);
    if (e) std::rethrow_exception(e);
    wake = Wake::Now;
  } else {
    wake = Wake::Child;
    child = c;
  }
  return {this};
}

bool Component::Ready(Sequence::Handle h, Wake phase, const World& w) {
  while (h.promise().wake == Wake::Child) h = h.promise().child;
  const auto& p = h.promise();
  const Clock& t = w.time();
  switch (p.wake) {
    case Wake::FixedStep:
      return phase == Wake::FixedStep && t.fixedStepCount() > p.afterFixedStep;
    case Wake::Frame:
      return phase == Wake::Frame && t.frameCount() > p.afterFrame;
    case Wake::GameTime:
      // The small slack absorbs rounding in the summed times, which could otherwise delay the
      // wake-up by a whole frame.
      return phase == Wake::Frame && t.frameCount() > p.afterFrame && t.time() >= p.until - 1e-9;
    case Wake::RealTime:
      return phase == Wake::Frame && t.frameCount() > p.afterFrame &&
             t.unscaledTime() >= p.until - 1e-9;
    case Wake::Now:
      return true;
    case Wake::Child:
      break;
  }
  return false;
}

// Resumes the innermost waiting sequence of the chain starting at `top`; when it finishes,
// its parents continue at once. Returns true when the whole chain is done.
bool Component::Advance(Sequence::Handle top, Wake /*phase*/, const World& /*w*/) {
  Sequence::Handle h = top;
  while (h.promise().wake == Wake::Child) h = h.promise().child;
  // Clears the finished wait before the body runs; the next co_await writes a new one.
  h.promise().wake = Wake::Now;
  h.resume();
  while (h.done()) {
    std::exception_ptr e = h.promise().error;
    if (h == top) {
      if (e) std::rethrow_exception(e);
      return true;
    }
    // The parent is unlinked before the child is destroyed, so that no later DestroyChain reaches
    // the freed frame.
    auto parent = Sequence::Handle::from_address(h.promise().parent.address());
    parent.promise().child = {};
    h.destroy();
    if (e) std::rethrow_exception(e);
    h = parent;
    h.promise().wake = Wake::Now;
    h.resume();
  }
  return false;
}

SequenceId Component::StartSequence(Sequence sequence) {
  static SequenceId nextId = 1;
  if (!sequence) return 0;
  if (destroyed_ || !gameObject_->activeInHierarchy()) {
    world().log().Error("a timed sequence cannot start on '" + gameObject_->name() +
                        "': the object is inactive");
    return 0;
  }
  Sequence::Handle h = sequence.Release();
  h.promise().world = &world();
  h.promise().wake = Wake::Now;
  bool stoppedBefore = stopRequested_;
  ++runningDepth_;
  try {
    h.resume();
  } catch (...) {
    --runningDepth_;
    DestroyChain(h);
    throw;
  }
  --runningDepth_;
  if (h.done()) {
    std::exception_ptr e = h.promise().error;
    DestroyChain(h);
    if (runningDepth_ == 0) Sweep();
    if (e) std::rethrow_exception(e);
    return 0;
  }
  Running r{nextId++, h};
  // Stopped from inside its own first run (it deactivated its object, say).
  if (stopRequested_ && !stoppedBefore) r.id = 0;
  sequences_.push_back(r);
  world().Enlist(*this, World::kSequenceList);
  if (runningDepth_ == 0) Sweep();
  return r.id;
}

void Component::Sweep() {
  for (auto& r : sequences_)
    if (r.id == 0 && r.handle) {
      DestroyChain(r.handle);
      r.handle = {};
    }
  std::erase_if(sequences_, [](const Running& r) { return !r.handle; });
  stopRequested_ = false;
}

void Component::StopSequence(SequenceId id) {
  auto it = std::find_if(sequences_.begin(), sequences_.end(),
                         [id](const Running& r) { return r.id == id; });
  if (it == sequences_.end()) return;
  // The sequence to stop may be the one calling, and a coroutine's frame must not be destroyed
  // while it runs.
  if (runningDepth_ > 0) {
    it->id = 0;  // finished off once the running one yields
    stopRequested_ = true;
    return;
  }
  DestroyChain(it->handle);
  sequences_.erase(it);
}

void Component::StopAllSequences() {
  if (runningDepth_ > 0) {
    for (auto& r : sequences_) r.id = 0;
    stopRequested_ = true;
    return;
  }
  for (auto& r : sequences_) DestroyChain(r.handle);
  sequences_.clear();
}

void Component::ResumeSequences(Wake phase) {
  if (sequences_.empty()) return;
  ++runningDepth_;
  for (std::size_t i = 0; i < sequences_.size(); ++i) {
    // Copied, because the resumed body may start another sequence and make the vector move its
    // elements.
    Running r = sequences_[i];
    if (r.id == 0 || !r.handle) continue;
    if (!Ready(r.handle, phase, world())) continue;
    bool done;
    try {
      done = Advance(r.handle, phase, world());
    } catch (...) {
      // Goes back through the index, since a reference taken before the call could be stale. The
      // entry is only marked, and Sweep destroys what is left of the chain.
      sequences_[i].id = 0;
      --runningDepth_;
      if (runningDepth_ == 0) Sweep();
      throw;
    }
    if (done) {
      DestroyChain(sequences_[i].handle);
      sequences_[i].handle = {};
      sequences_[i].id = 0;
    }
  }
  --runningDepth_;
  if (runningDepth_ == 0) Sweep();
}

}  // namespace sb
