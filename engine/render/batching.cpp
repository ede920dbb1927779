// Batching: joining an owner's neighbouring index ranges, instancing equal ranges, then
// merging the small meshes left alone.
#include "engine/render/batching.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <tuple>

namespace sb::render {

namespace {

// An owner's items of one state and mesh over one joined index range.
struct Run {
  uint32_t state;
  const void* mesh;
  const void* owner;
  int first, count;
  float distance;
  std::size_t item;  // one of its items
};

auto Less = std::less<const void*>();

std::vector<Run> JoinRuns(const std::vector<DrawItem>& items) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const DrawItem &x = items[a], &y = items[b];
    if (x.state != y.state) return x.state < y.state;
    if (x.mesh != y.mesh) return Less(x.mesh, y.mesh);
    if (x.owner != y.owner) return Less(x.owner, y.owner);
    return x.first < y.first;
  });
  std::vector<Run> runs;
  for (std::size_t i : order) {
    const DrawItem& it = items[i];
    if (it.count <= 0) continue;
    if (!runs.empty()) {
      Run& r = runs.back();
      if (r.state == it.state && r.mesh == it.mesh && r.owner == it.owner &&
          r.first + r.count == it.first) {
        r.count += it.count;
        r.distance = std::min(r.distance, it.distance);
        continue;
      }
    }
    runs.push_back({it.state, it.mesh, it.owner, it.first, it.count, it.distance, i});
  }
  return runs;
}

bool SameCall(const Run& a, const Run& b) {
  return a.state == b.state && a.mesh == b.mesh && a.first == b.first && a.count == b.count;
}

// Appends batch `b` of `from` to `to`, with its members.
void Append(const BatchPlan& from, const Batch& b, BatchPlan& to) {
  Batch copy = b;
  copy.begin = to.members.size();
  to.members.insert(to.members.end(), from.members.begin() + std::ptrdiff_t(b.begin),
                    from.members.begin() + std::ptrdiff_t(b.end));
  copy.end = to.members.size();
  to.batches.push_back(copy);
}

// The plan with the small meshes drawn alone gathered: one merged batch for each state that
// has two or more of them.
BatchPlan MergeSmall(const std::vector<DrawItem>& items, const BatchPlan& plan) {
  BatchPlan out;
  std::map<uint32_t, std::vector<const Batch*>> alone;  // small meshes by state
  for (const Batch& b : plan.batches) {
    if (b.instances() == 1 && items[plan.members[b.begin]].small)
      alone[b.state].push_back(&b);
    else
      Append(plan, b, out);
  }
  for (const auto& [state, list] : alone) {
    if (list.size() == 1) {
      Append(plan, *list[0], out);
      continue;
    }
    Batch merged{state, nullptr, 0, 0, list[0]->distance, out.members.size(), 0, true};
    for (const Batch* b : list) {
      out.members.push_back(plan.members[b->begin]);
      merged.count += b->count;
      merged.distance = std::min(merged.distance, b->distance);
    }
    merged.end = out.members.size();
    out.batches.push_back(merged);
  }
  return out;
}

}  // namespace

BatchPlan PlanBatches(const std::vector<DrawItem>& items, bool instancing) {
  std::vector<Run> runs = JoinRuns(items);
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    const auto ka = std::tie(a.state, a.first, a.count), kb = std::tie(b.state, b.first, b.count);
    return ka != kb ? ka < kb : Less(a.mesh, b.mesh);
  });
  BatchPlan plan;
  plan.members.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    if (instancing && !plan.batches.empty()) {
      Batch& b = plan.batches.back();
      if (SameCall(runs[i - 1], r)) {
        plan.members.push_back(r.item);
        b.end = plan.members.size();
        b.distance = std::min(b.distance, r.distance);
        continue;
      }
    }
    plan.members.push_back(r.item);
    plan.batches.push_back({r.state, r.mesh, r.first, r.count, r.distance, plan.members.size() - 1,
                            plan.members.size()});
  }
  if (instancing) plan = MergeSmall(items, plan);
  // Nearest first within a batch too, as without batching: what is hidden is then not shaded.
  for (const Batch& b : plan.batches)
    std::stable_sort(
        plan.members.begin() + std::ptrdiff_t(b.begin),
        plan.members.begin() + std::ptrdiff_t(b.end),
        [&](std::size_t x, std::size_t y) { return items[x].distance < items[y].distance; });
  std::stable_sort(plan.batches.begin(), plan.batches.end(),
                   [](const Batch& a, const Batch& b) { return a.distance < b.distance; });
  return plan;
}

}  // namespace sb::render
