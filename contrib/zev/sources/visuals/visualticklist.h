#pragma once
// The tick list of self-animating visual instances a renderer keeps.
#include <cstdint>

#include "device/growarray.h"

class Visual;
class VisualInstance;

namespace zev {

// The visual instances whose visual animates by itself; each rendered frame
// advances them until their visual says it is done. An entry keeps the
// visual the instance showed when it was added.
class VisualTickList {
 public:
  struct Entry {
    VisualInstance* mp_Instance;
    Visual* mp_Visual;
  };

  ~VisualTickList() { m_Entries.Free(); }
  // The entry's index; an instance listed already keeps its entry. -1 when
  // the list cannot grow.
  int32_t Add(VisualInstance* instance, Visual* visual);
  // The first equal entry goes, the last taking its place.
  void Remove(VisualInstance* instance);
  // Advances every entry by the frame time; an entry whose visual then
  // needs no further advancing leaves (the last entry takes its place and
  // is visited next).
  void Tick(float frameTime, uint32_t rendererState);

  uint32_t Count() const { return m_Entries.Count(); }
  const Entry& At(uint32_t i) const { return m_Entries[i]; }
  // Both end as the number of entries kept by the last tick.
  uint32_t mu32_Kept = 0;
  uint32_t mu32_Left = 0;

 private:
  void RemoveAt(uint32_t i);
  GrowArray<Entry> m_Entries;
};

}  // namespace zev
