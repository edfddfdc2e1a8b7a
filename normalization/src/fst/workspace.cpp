#include <atomic>
#include <mutex>
#include <vector>

#include "normalization/src/fst/composition.hpp"

namespace fst {
namespace engine {

namespace {

// The workspaces no call holds, the one given back last on top (its memory is the likeliest to
// be in the cache still).
class WorkspacePool {
 public:
  std::unique_ptr<Workspace> take() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<Workspace> workspace = std::move(free_.back());
        free_.pop_back();
        return workspace;
      }
    }
    return std::make_unique<Workspace>();
  }

  void give_back(std::unique_ptr<Workspace> workspace) {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(workspace));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Workspace>> free_;
};

// Never destroyed: a thread may still give a workspace back while the process exits.
WorkspacePool& pool() {
  static WorkspacePool* const instance = new WorkspacePool;
  return *instance;
}

thread_local Workspace* leased = nullptr;

}  // namespace

size_t Workspace::next_slot() {
  static std::atomic<size_t> next{0};
  return next.fetch_add(1);
}

WorkspaceLease::WorkspaceLease() {
  if (leased != nullptr) return;
  held_ = pool().take();
  leased = held_.get();
}

WorkspaceLease::~WorkspaceLease() {
  if (!held_) return;
  leased = nullptr;
  pool().give_back(std::move(held_));
}

Workspace& current_workspace() {
  if (leased != nullptr) return *leased;
  static thread_local Workspace own;
  return own;
}

}  // namespace engine
}  // namespace fst
