#pragma once
// The nodes that take key presses, in the order a depth-first walk of the
// stage found them. Entries live in pages of 16 behind a directory that
// grows 16 pages at a time, so a rebuild reuses what earlier ones
// allocated. A node that goes away has its entry cleared in place: a walk
// over the list in progress keeps its positions.
#include <cstdint>

namespace plyx {

struct DisplayNode;
struct MemContext;

class TabList {
 public:
  static constexpr uint32_t kPageEntries = 16;
  static constexpr uint32_t kDirectoryStep = 16;

  TabList() = default;
  TabList(const TabList&) = delete;
  TabList& operator=(const TabList&) = delete;
  ~TabList() { Free(); }

  // Empties the list; every node in it loses its in-list flag.
  void Clear();
  // Appends the node and flags it; false when memory ran out.
  bool Add(MemContext* context, DisplayNode* node);
  uint32_t Count() const { return count_; }
  // The entry (null when its node went away or i is out of range).
  DisplayNode* At(uint32_t i) const;
  // The node is going away: its entry is cleared, its flag removed.
  void Forget(DisplayNode* node);
  // Releases the pages and the directory (the nodes are not touched).
  void Free();

 private:
  DisplayNode*** pages_ = nullptr;
  uint32_t pageCapacity_ = 0;  // directory slots
  uint32_t pageCount_ = 0;     // pages allocated
  uint32_t count_ = 0;
};

}  // namespace plyx
