// Batching: a pass's mesh draws gathered into as few draw calls as give the same picture. Draws
// that differ only in where their mesh stands (the valley's firs and rocks, a shed's planks)
// become one instanced call; neighbouring parts of one large mesh (the terrain's chunks) become
// one call over their joined index range; small meshes of one look that are left on their own
// (the parts of the characters' rigs, the items) are copied, moved to where they stand, into
// one mesh drawn in one call. Every draw of a batch is drawn with the very same program and
// uniforms it had on its own, so the picture does not change; only the calls do.
//
// The planner knows nothing of GL: the renderer hands it what each draw uses, as numbers and
// opaque keys, and draws the batches it gets back.
#pragma once

#include <cstdint>
#include <vector>

namespace sb::render {

// One draw as the renderer would issue it on its own.
struct DrawItem {
  uint32_t state = 0;           // what the draw's program reads besides the transform (an id)
  const void* mesh = nullptr;   // the uploaded mesh (its vertex and index buffers)
  const void* owner = nullptr;  // whose transform it is drawn with (the renderer)
  int first = 0, count = 0;     // the indices drawn
  float distance = 0;           // from the camera, for the order of the batches
  bool small = false;           // a mesh small enough to be copied into a merged batch
};

// Draws of one state and mesh over the same indices [first, first + count): one call.
// members[begin, end) are the items whose owners it draws, one each, nearest first; one member is a
// plain draw (perhaps of several of its owner's items joined), more are instances. A merged batch
// draws its members' small meshes, each whole, copied into one (mesh is null, count the sum of
// theirs): one call, no instances.
struct Batch {
  uint32_t state = 0;
  const void* mesh = nullptr;
  int first = 0, count = 0;
  float distance = 0;  // the nearest member's
  std::size_t begin = 0, end = 0;
  bool merged = false;
  std::size_t instances() const { return merged ? 1 : end - begin; }
};

struct BatchPlan {
  std::vector<Batch> batches;        // nearest first, so hidden pixels are not shaded
  std::vector<std::size_t> members;  // indices into the items, batch by batch
};

// Plans the batches of `items`. An owner's items of one state and mesh whose index ranges
// follow one another are joined first; then owners whose joined ranges are the same are
// instanced together; then the small meshes left alone in their call are merged, those of one
// state into one call. With `instancing` off, every owner keeps a call of its own (only the
// joining is done).
BatchPlan PlanBatches(const std::vector<DrawItem>& items, bool instancing = true);

// Gives each distinct value of a draw state a small id, so that draws can be compared by it.
// `State` needs operator==; ids count from 0 in the order states were first seen.
template <class State>
class StateTable {
 public:
  uint32_t Id(const State& s) {
    for (std::size_t i = 0; i < states_.size(); ++i)
      if (states_[i] == s) return uint32_t(i);
    states_.push_back(s);
    return uint32_t(states_.size() - 1);
  }
  const State& operator[](uint32_t id) const { return states_[id]; }
  std::size_t size() const { return states_.size(); }
  void Clear() { states_.clear(); }

 private:
  std::vector<State> states_;
};

}  // namespace sb::render
