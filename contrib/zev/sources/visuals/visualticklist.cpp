/*
 * Keeps a flat, unordered array of instance and visual pairs and advances them in Tick. Removal
 * fills the hole with the last entry, so an index from Add holds only until the next removal.
 */
#include "visuals/visualticklist.h"

#include "visuals/visual.h"

namespace zev {

int32_t VisualTickList::Add(VisualInstance* instance, Visual* visual) {
  for (uint32_t i = 0; i < m_Entries.Count(); ++i)
    if (m_Entries[i].mp_Instance == instance) return static_cast<int32_t>(i);
  Entry* entry = m_Entries.Append();
  if (!entry) return -1;
  *entry = Entry{instance, visual};
  return static_cast<int32_t>(m_Entries.Count() - 1);
}

void VisualTickList::RemoveAt(uint32_t i) {
  // Needs a valid i; for the last entry the copy is onto itself.
  m_Entries[i] = m_Entries[m_Entries.Count() - 1];
  m_Entries.Remove(m_Entries.Count() - 1);
}

void VisualTickList::Remove(VisualInstance* instance) {
  for (uint32_t i = 0; i < m_Entries.Count(); ++i) {
    if (m_Entries[i].mp_Instance != instance) continue;
    RemoveAt(i);
    return;
  }
}

void VisualTickList::Tick(float frameTime, uint32_t rendererState) {
  mu32_Kept = 0;
  // With three entries of which one finishes, mu32_Left goes from 3 to 2 while mu32_Kept climbs to
  // 2.
  mu32_Left = m_Entries.Count();
  for (uint32_t i = 0; i < m_Entries.Count();) {
    Entry& entry = m_Entries[i];
    entry.mp_Visual->Update(entry.mp_Instance, frameTime, rendererState);
    if (entry.mp_Visual->IsAnimated() == 0) {
      RemoveAt(i);  // the last entry moved here: visit it next
      --mu32_Left;
    } else {
      ++mu32_Kept;
      ++i;
    }
  }
}

}  // namespace zev
