/*
 * Groups the elements of a ClusterSound into clusters, using a distance that depends on the
 * reference micro, and plays either a sound per element or one shared sound per row, according to
 * how many elements share the row. Registering, updating and unregistering change membership and
 * row counts at once and set m_Recompute. The next Poll then runs MergePass, which joins close
 * clusters, drops empty ones and steps the rest; sounds are started in that step. Elements live in
 * the ClusterSound's m_pElements array, and clusters hold pointers to them, indexed by element id.
 */
#include "slib/clustersound.h"

#include <algorithm>
#include <cmath>

#include "kernel/math/vector.h"
#include "kernel/mem/new.h"
#include "slib/clustermanager.h"
#include "slib/configdescriptors.h"
#include "slib/engine.h"
#include "slib/mixdescriptors.h"
#include "slib/recordalloc.h"

namespace slib {

namespace {

constexpr float kClusterDegrees = 57.29578f;
constexpr float kClusterInverse180 = 0.0055555557f;
// Settings used while no cluster manager exists.
constexpr uint16_t kClusterDefaultWeight = 25;
constexpr float kClusterDefaultGain = 1.25f;
// Kept when finished; the first play waits for the frame.
constexpr uint32_t kClusterSoundFlags = 0x22;

// Anything outside the descriptor reads as 0. IncrementRow takes a 0 here as a level that cannot
// be entered, and a 0 from ClusterLeave is a threshold no unsigned count can fall below.
uint32_t ClusterEnter(const ClusterDescriptor* d, uint32_t row, uint32_t level) {
  return d && row < d->m_RowCount && level < d->m_pLevelCounts[row] ? d->m_ppEnter[row][level] : 0;
}
uint32_t ClusterLeave(const ClusterDescriptor* d, uint32_t row, uint32_t level) {
  return d && row < d->m_RowCount && level < d->m_pLevelCounts[row] ? d->m_ppLeave[row][level] : 0;
}
SoundDescriptor* ClusterLevelSound(const ClusterDescriptor* d, uint32_t row, uint32_t level) {
  return d && row < d->m_RowCount && level < d->m_pLevelCounts[row] ? d->m_pppLevelSounds[row][level] : nullptr;
}

// Posts the stop and detaches the callback: the sound is released when it
// has finished and nothing here hears of it again.
void ClusterStopSound(SoundObject*& sound) {
  if (!sound) return;
  sound->m_pCallback = nullptr;
  sound->m_pUserData = nullptr;
  sound->m_Flags |= SoundObject::kReleaseWhenFinished;
  sound->RequestState(SoundObject::kStop);
  // The caller's slot is emptied through the reference, so stopping the same slot twice does
  // nothing the second time.
  sound = nullptr;
}

// The cluster pointer becomes the callback's user data. A sound must therefore be stopped,
// detached or handed over through Join before its cluster is freed.
SoundObject* ClusterCreateSound(SoundDescriptor* descriptor, SoundCluster* cluster) {
  if (!descriptor || !g_Engine) return nullptr;
  return g_Engine->CreateSound(descriptor, kClusterSoundFlags, static_cast<uint32_t>(descriptor->GetPriority()),
                               &SoundCluster::OnSoundGone, cluster, nullptr);
}

// The signed angle in degrees; 0 when either direction is undefined (a
// micro without an orientation yet, a position on the micro itself).
float ClusterAngle(const mth::Vector3& reference, const mth::Vector3& v, const mth::Vector3& axis) {
  if (reference.LengthSquared() <= 0.0f || v.LengthSquared() <= 0.0f) return 0.0f;
  return mth::Vector3::SignedAngle(reference, v, axis) * kClusterDegrees;
}

bool ClusterMoved(const float a[3], const float b[3], float tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a[i] - b[i]) > tolerance) return true;
  return false;
}

}  // namespace

// The element table has room for the whole ClusterSound, because elements are stored under their
// id there; a merge can then move pointers without renumbering. A false return may leave some
// arrays allocated, and the caller has to delete the cluster.
bool SoundCluster::Init(const ClusterDescriptor* descriptor, uint32_t index, uint32_t capacity, uint32_t rowCount,
                        int32_t lifetime) {
  m_pDescriptor = descriptor;
  m_Index = index;
  m_Capacity = capacity;
  m_RowCount = rowCount;
  m_ppElements = AllocZeroed<ClusterElement*>(capacity);
  m_pRowCounts = AllocZeroed<uint32_t>(rowCount);
  m_pLevels = AllocZeroed<uint32_t>(rowCount);
  m_ppRowSounds = AllocZeroed<SoundObject*>(rowCount);
  m_Timer = lifetime;
  return m_ppElements && m_pRowCounts && m_pLevels && m_ppRowSounds;
}

// Sounds are stopped before the arrays are freed, which also cuts their callbacks into this
// cluster.
void SoundCluster::Release() {
  for (uint32_t r = 0; m_ppRowSounds && r < m_RowCount; ++r) ClusterStopSound(m_ppRowSounds[r]);
  for (uint32_t i = 0; m_ppElements && i < m_Capacity; ++i)
    if (m_ppElements[i]) ClusterStopSound(m_ppElements[i]->sound);
  FreeBlock(m_ppElements);
  FreeBlock(m_pRowCounts);
  FreeBlock(m_pLevels);
  FreeBlock(m_ppRowSounds);
  m_ppElements = nullptr;
  m_pRowCounts = m_pLevels = nullptr;
  m_ppRowSounds = nullptr;
  m_ElementCount = 0;
}

// Needs a valid id and row in the element, and a free slot under that id. A sound that is already
// playing is pointed at this cluster, so it can go on through a move or merge and still report its
// end to the right owner.
void SoundCluster::Join(ClusterElement* element) {
  m_ppElements[element->id] = element;
  element->cluster = m_Index;
  ++m_ElementCount;
  if (element->sound) {
    element->sound->m_pCallback = &SoundCluster::OnSoundGone;
    element->sound->m_pUserData = this;
  }
  IncrementRow(element->row);
}

// The first element supplies the centre directly, so FindNearestCluster can measure this cluster
// at once. For later ones a pending refresh is finished first, while the newcomer is still left
// out of the average.
void SoundCluster::AddElement(ClusterElement* element) {
  if (m_ElementCount)
    RefreshCentre();
  else
    std::copy(element->position, element->position + 3, m_Centre);
  Join(element);
  // The centre takes the new element at the next step, not only when an
  // element moves.
  m_Flags |= kUpdateSounds | (m_ElementCount > 1 ? kRefreshCentre : 0);
}

// Does nothing unless this cluster holds the element. Its sound keeps playing without a callback,
// so the caller must either stop it, as UnregisterElement does, or pass the element to a cluster
// again, as UpdateElement does. When the last element leaves, the centre keeps its old value.
void SoundCluster::RemoveElement(ClusterElement* element) {
  if (element->id < 0 || uint32_t(element->id) >= m_Capacity || m_ppElements[element->id] != element) return;
  m_ppElements[element->id] = nullptr;
  --m_ElementCount;
  if (element->sound) {
    element->sound->m_pCallback = nullptr;
    element->sound->m_pUserData = nullptr;
  }
  DecrementRow(element->row);
  m_Flags |= kRefreshCentre;
  RefreshCentre();
}

// The element must still carry its old row for the decrement, or the wrong count would drop.
void SoundCluster::ChangeRow(ClusterElement* element, uint8_t row) {
  if (row == element->row) return;
  DecrementRow(element->row);
  element->row = row;
  IncrementRow(row);
}

// Both clusters must belong to the same ClusterSound: ids are unique there, so slot i is free here
// whenever the other cluster uses it. The timer restarts, which holds back sound changes for a
// while after a merge.
void SoundCluster::Absorb(SoundCluster* other, int32_t lifetime) {
  for (uint32_t i = 0; i < other->m_Capacity && i < m_Capacity; ++i) {
    ClusterElement* element = other->m_ppElements[i];
    if (!element) continue;
    other->m_ppElements[i] = nullptr;
    --other->m_ElementCount;
    // Lowers the count directly rather than through DecrementRow, since MergePass frees the
    // emptied cluster right afterwards and its levels no longer matter.
    if (other->m_pRowCounts && element->row < other->m_RowCount && other->m_pRowCounts[element->row])
      --other->m_pRowCounts[element->row];
    Join(element);
    m_Flags |= kUpdateSounds;
  }
  m_Timer = lifetime;
  m_Flags |= kRefreshCentre;
  RefreshCentre();
}

// Climbs at most one level per added element. With enter thresholds 0, 3, 6, a row at level 0
// whose count goes from 2 to 3 moves to level 1, and needs a count of 6 for level 2. A row staying
// at level 0 still asks for a sound update, because there the new element needs a sound of its
// own.
void SoundCluster::IncrementRow(uint32_t row) {
  if (row >= m_RowCount) return;
  const uint32_t count = ++m_pRowCounts[row];
  const uint32_t level = m_pLevels[row];
  const uint32_t levels = m_pDescriptor && row < m_pDescriptor->m_RowCount ? m_pDescriptor->m_pLevelCounts[row] : 0;
  const uint32_t enter = ClusterEnter(m_pDescriptor, row, level + 1);
  if (level + 1 < levels && enter != 0 && count >= enter) {
    m_pLevels[row] = level + 1;
    m_Flags |= kUpdateSounds;
  } else if (level == 0) {
    m_Flags |= kUpdateSounds;
  }
}

// Falls at most one level per removed element, and by the leave threshold rather than the enter
// one. With enter 3 and leave 2 for level 1, a count of 2 holds the level and a count of 1 drops
// it, so a count wavering between 2 and 3 does not toggle the sounds.
void SoundCluster::DecrementRow(uint32_t row) {
  if (row >= m_RowCount) return;
  // The test keeps the unsigned count from wrapping below zero.
  if (m_pRowCounts[row]) --m_pRowCounts[row];
  const uint32_t level = m_pLevels[row];
  if (m_pRowCounts[row] < ClusterLeave(m_pDescriptor, row, level)) {
    if (level > 0) m_pLevels[row] = level - 1;
    m_Flags |= kUpdateSounds;
  } else if (level == 0) {
    m_Flags |= kUpdateSounds;
  }
}

// Does its work only when kRefreshCentre is pending, so callers can invoke it freely. The centre
// is the plain mean of the positions: elements at x = 0 and x = 10 give 5. Afterwards row sounds
// move to the centre and element sounds to their own element.
void SoundCluster::RefreshCentre() {
  if (!(m_Flags & kRefreshCentre)) return;
  m_Flags &= ~kRefreshCentre;
  if (m_ElementCount < 2) {
    for (uint32_t i = 0; i < m_Capacity; ++i)
      if (m_ppElements[i]) {
        std::copy(m_ppElements[i]->position, m_ppElements[i]->position + 3, m_Centre);
        break;
      }
  } else {
    float sum[3] = {};
    for (uint32_t i = 0; i < m_Capacity; ++i)
      if (m_ppElements[i])
        for (int k = 0; k < 3; ++k) sum[k] += m_ppElements[i]->position[k];
    for (int k = 0; k < 3; ++k) m_Centre[k] = sum[k] / static_cast<float>(m_ElementCount);
  }
  for (uint32_t r = 0; r < m_RowCount; ++r)
    if (m_ppRowSounds[r]) m_ppRowSounds[r]->SetPosition(m_Centre);
  for (uint32_t i = 0; i < m_Capacity; ++i)
    if (m_ppElements[i] && m_ppElements[i]->sound) m_ppElements[i]->sound->SetPosition(m_ppElements[i]->position);
}

// The timer counts steps, not milliseconds. With a lifetime of 3, three steps count down and the
// fourth is the first to reach UpdateSounds; the centre is refreshed meanwhile.
void SoundCluster::Step(float gainPerElement) {
  RefreshCentre();
  if (m_Timer > 0)
    --m_Timer;
  else
    UpdateSounds(gainPerElement);
}

// Brings the playing sounds in line with the row levels. At level 0 the elements sound
// individually and the row is silent; above it the row plays one sound at the centre and its
// elements are silent.
void SoundCluster::UpdateSounds(float gainPerElement) {
  if (m_Flags & kUpdateSounds) {
    for (uint32_t i = 0; i < m_Capacity; ++i) {
      ClusterElement* element = m_ppElements[i];
      if (!element) continue;
      const uint32_t row = element->row;
      if (GetLevel(row) > 0) {
        ClusterStopSound(element->sound);
        continue;
      }
      SoundDescriptor* s = ClusterLevelSound(m_pDescriptor, row, 0);
      // A row change can leave the element with the old row's sound, so a descriptor mismatch
      // stops it and the next test creates the new one. A matching sound plays on without a
      // restart.
      if (element->sound && element->sound->m_pDescriptor != s) ClusterStopSound(element->sound);
      if (!element->sound && s) {
        element->sound = ClusterCreateSound(s, this);
        if (element->sound) element->sound->SetPosition(element->position);
      }
    }
    for (uint32_t row = 0; row < m_RowCount; ++row) {
      const uint32_t level = m_pLevels[row];
      if (level == 0) {
        ClusterStopSound(m_ppRowSounds[row]);
        continue;
      }
      SoundDescriptor* s = ClusterLevelSound(m_pDescriptor, row, level);
      // The same swap for the shared sound, needed when the row moves between two levels above 0.
      if (m_ppRowSounds[row] && m_ppRowSounds[row]->m_pDescriptor != s) ClusterStopSound(m_ppRowSounds[row]);
      if (!m_ppRowSounds[row] && s) {
        m_ppRowSounds[row] = ClusterCreateSound(s, this);
        if (m_ppRowSounds[row]) m_ppRowSounds[row]->SetPosition(m_Centre);
      }
    }
  }
  // Louder by a step per element of the cluster above the level's
  // threshold.
  const int32_t step = static_cast<int32_t>(gainPerElement * 100.0f);
  // With a gain of 1.25 the step is 125, so 7 elements against an enter threshold of 5 add 250.
  // The casts to signed matter: a level can be held with fewer elements than its enter threshold,
  // and 2 against 3 must give -125, not a huge unsigned number.
  for (uint32_t row = 0; row < m_RowCount; ++row)
    if (m_ppRowSounds[row])
      m_ppRowSounds[row]->m_VolumeOffset +=
          (static_cast<int32_t>(m_ElementCount) - static_cast<int32_t>(ClusterEnter(m_pDescriptor, row, m_pLevels[row]))) *
          step;
  m_Flags &= ~kUpdateSounds;
}

// Forgets a sound that is gone, so that no slot points at it. Nothing is restarted here: a
// replacement is created when a later change sets kUpdateSounds and the cluster is stepped.
void SoundCluster::OnSoundGone(SoundObject* sound, void* user) {
  auto* cluster = static_cast<SoundCluster*>(user);
  if (!cluster) return;
  for (uint32_t r = 0; r < cluster->m_RowCount; ++r)
    if (cluster->m_ppRowSounds[r] == sound) {
      cluster->m_ppRowSounds[r] = nullptr;
      return;
    }
  for (uint32_t i = 0; i < cluster->m_Capacity; ++i)
    if (cluster->m_ppElements[i] && cluster->m_ppElements[i]->sound == sound) {
      cluster->m_ppElements[i]->sound = nullptr;
      return;
    }
}

// Leaves the manager first, so its Update cannot mark a sound that is being torn down.
ClusterSound::~ClusterSound() {
  if (m_pManager) m_pManager->RemoveObject(this);
  for (uint32_t i = 0; m_ppClusters && i < m_Capacity; ++i) FreeCluster(i);
  // Elements no cluster holds (never the case once registered) keep no
  // sound alive either.
  for (uint32_t i = 0; m_pElements && i < m_Capacity; ++i) ClusterStopSound(m_pElements[i].sound);
  FreeBlock(m_ppClusters);
  FreeBlock(m_pElements);
}

const ClusterDescriptor* ClusterSound::Descriptor() const {
  return m_pDescriptor && m_pDescriptor->GetKind() == ClusterDescriptor::kKind
             ? static_cast<const ClusterDescriptor*>(m_pDescriptor)
             : nullptr;
}

uint16_t ClusterSound::MaxWeight() const { return m_pManager ? m_pManager->m_MaxWeight : kClusterDefaultWeight; }
int32_t ClusterSound::Lifetime() const { return m_pManager ? m_pManager->m_MinimumLifetime : 0; }
float ClusterSound::GainPerElement() const { return m_pManager ? m_pManager->m_GainPerElement : kClusterDefaultGain; }

// Returns 0 on a wrong descriptor kind, a capacity outside 1 to kMaxCapacity or a failed
// allocation; arrays already allocated are left to the destructor. Registration with the manager
// is optional. Without one no distance can be measured, and the elements end up in separate
// clusters.
uint32_t ClusterSound::Init(Engine* engine, uint32_t) {
  const ClusterDescriptor* d = Descriptor();
  if (!d || d->m_Capacity == 0 || d->m_Capacity > kMaxCapacity) return 0;
  m_Capacity = d->m_Capacity;
  m_pElements = AllocZeroed<ClusterElement>(m_Capacity);
  m_ppClusters = AllocZeroed<SoundCluster*>(m_Capacity);
  if (!m_pElements || !m_ppClusters) return 0;
  // m_Capacity is one past the last slot and stands for no cluster; the zero from the allocation
  // would name slot 0.
  for (uint32_t i = 0; i < m_Capacity; ++i) m_pElements[i].cluster = m_Capacity;
  if (engine && engine->GetClusterManager()) engine->GetClusterManager()->AddObject(this);
  return 1;
}

// The range test comes before the cast to a byte, which would otherwise turn 256 into 0 and match
// a wrong row.
int32_t ClusterSound::RowOf(int32_t value) const {
  const ClusterDescriptor* d = Descriptor();
  if (!d || !d->m_pVariable || value < 0 || value > 255) return -1;
  return d->m_pVariable->IndexOfValue(static_cast<uint8_t>(value));
}

// Blends straight-line distance with the difference in angle as seen from the stored micro pose;
// -1 means it cannot be measured. The straight part fades as a nears the maximum distance from the
// micro, the angle part as b turns away from the sight direction. With the maximum at 100, a at 25
// from the micro, a and b 20 apart, angles 120 and 90 and proportion 0.5, the parts are 0.75 * 20
// * 0.5 = 7.5 and 0.5 * (0.5 * 30) = 7.5, together 15. Swapping a and b can change the result.
float ClusterSound::ClusterDistance(const float a[3], const float b[3]) const {
  float current[3];
  if (!m_pManager || !m_pManager->GetReferenceMicroPosition(current)) return -1.0f;
  const mth::Vector3 R(m_pManager->m_LastPosition[0], m_pManager->m_LastPosition[1], m_pManager->m_LastPosition[2]);
  const mth::Vector3 O(m_pManager->m_LastOrientation[0], m_pManager->m_LastOrientation[1],
                       m_pManager->m_LastOrientation[2]);
  const mth::Vector3 P(current[0], current[1], current[2]);
  const mth::Vector3 A(a[0], a[1], a[2]), B(b[0], b[1], b[2]);
  const float c = (A - R).Length();
  const float angleA = ClusterAngle(O, A - R, P);
  const float angleB = ClusterAngle(O, B - R, P);
  const float d = (1.0f - std::fabs(angleB) * kClusterInverse180) * std::fabs(angleA - angleB);
  const float e = (B - A).Length();
  const float t = static_cast<float>(m_pManager->m_MaxDistance);
  const float f = m_pManager->m_Proportion;
  // A maximum distance of 0 puts everything beyond it.
  const float nearness = t > 0.0f ? 1.0f - std::min(c, t) / t : 0.0f;
  return nearness * e * (1.0f - f) + f * d;
}

// The limit is strict, so a cluster exactly MaxWeight away is not chosen, and between equal
// distances the lower slot wins. One unmeasurable distance ends the search with -1, which sends
// the caller on to open a new cluster.
int32_t ClusterSound::FindNearestCluster(const ClusterElement* element) const {
  int32_t chosen = -1;
  float best = static_cast<float>(MaxWeight());
  for (uint32_t i = 0; i < m_Capacity; ++i) {
    const SoundCluster* cluster = m_ppClusters[i];
    if (!cluster) continue;
    const float distance = ClusterDistance(element->position, cluster->m_Centre);
    if (distance < 0.0f) return -1;
    if (distance < best) {
      best = distance;
      chosen = static_cast<int32_t>(i);
    }
  }
  return chosen;
}

// Joins the nearest cluster or opens a new one in the lowest free slot. On false the element
// belongs to no cluster, and the caller has to deal with that.
bool ClusterSound::AssignCluster(ClusterElement* element) {
  const int32_t nearest = FindNearestCluster(element);
  if (nearest >= 0) {
    m_ppClusters[nearest]->AddElement(element);
    return true;
  }
  if (m_LowestFreeCluster >= m_Capacity) return false;
  const ClusterDescriptor* d = Descriptor();
  auto* cluster = mem::New<SoundCluster>();
  const uint32_t rows = d && d->m_pVariable ? d->m_pVariable->valueCount : 0;
  // The index given to Init must be the slot the cluster is stored in below, because Join copies
  // it into element->cluster and later lookups go through it.
  if (!cluster || !cluster->Init(d, m_LowestFreeCluster, m_Capacity, rows, Lifetime())) {
    mem::Delete(cluster);
    return false;
  }
  m_ppClusters[m_LowestFreeCluster] = cluster;
  cluster->AddElement(element);
  while (m_LowestFreeCluster < m_Capacity && m_ppClusters[m_LowestFreeCluster]) ++m_LowestFreeCluster;
  return true;
}

// Elements still in the cluster keep their old cluster index, so callers empty it first, except in
// the destructor, where the elements go as well.
void ClusterSound::FreeCluster(uint32_t slot) {
  if (slot >= m_Capacity || !m_ppClusters[slot]) return;
  mem::Delete(m_ppClusters[slot]);
  m_ppClusters[slot] = nullptr;
  if (slot < m_LowestFreeCluster) m_LowestFreeCluster = slot;
}

// Returns the element's id, or -1 when the table is full, the value has no row or no cluster can
// be had.
int32_t ClusterSound::RegisterElement(const float position[3], int32_t value) {
  if (m_LowestFreeElement >= m_Capacity) return -1;
  const int32_t row = RowOf(value);
  if (row < 0) return -1;
  const uint32_t n = m_LowestFreeElement;
  ClusterElement& element = m_pElements[n];
  // Position, row and id have to be set before AssignCluster, which measures with the position,
  // while Join stores by id and counts by row. The lowest free index moves on only after success,
  // so a failed attempt leaves the slot available.
  std::copy(position, position + 3, element.position);
  element.row = static_cast<uint8_t>(row);
  element.id = static_cast<int32_t>(n);
  if (!AssignCluster(&element)) {
    // No cluster takes it and no slot is left for a new one.
    element = ClusterElement();
    element.cluster = m_Capacity;
    return -1;
  }
  while (m_LowestFreeElement < m_Capacity && m_pElements[m_LowestFreeElement].row != ClusterElement::kFree)
    ++m_LowestFreeElement;
  m_Recompute = true;
  return static_cast<int32_t>(n);
}

void ClusterSound::UnregisterElement(int32_t index) {
  if (index < 0 || uint32_t(index) >= m_Capacity) return;
  ClusterElement& element = m_pElements[index];
  if (element.row == ClusterElement::kFree) return;
  // Removal comes before the row is cleared, since RemoveElement needs the old row to lower its
  // count. An emptied cluster is freed at once instead of waiting for MergePass.
  if (SoundCluster* cluster = GetCluster(element.cluster)) {
    cluster->RemoveElement(&element);
    if (cluster->m_ElementCount == 0) FreeCluster(element.cluster);
  }
  // The element's own sound goes with it.
  ClusterStopSound(element.sound);
  std::fill(element.position, element.position + 3, 0.0f);
  element.row = ClusterElement::kFree;
  element.cluster = m_Capacity;
  if (uint32_t(index) < m_LowestFreeElement) m_LowestFreeElement = uint32_t(index);
  m_Recompute = true;
}

// Unknown values are rejected before anything changes, so a bad value also discards the position
// passed with it. Moves within the descriptor's tolerance leave the stored position alone and are
// measured from there next time, so small moves add up.
void ClusterSound::UpdateElement(int32_t index, const float position[3], int32_t value) {
  if (index < 0 || uint32_t(index) >= m_Capacity) return;
  ClusterElement& element = m_pElements[index];
  if (element.row == ClusterElement::kFree) return;
  const int32_t row = RowOf(value);
  const ClusterDescriptor* d = Descriptor();
  if (row < 0 || !d || !d->m_pVariable || row >= d->m_pVariable->valueCount) return;
  const float tolerance = d->m_Tolerance;
  if (ClusterMoved(position, element.position, tolerance)) {
    std::copy(position, position + 3, element.position);
    SoundCluster* cluster = GetCluster(element.cluster);
    if (cluster && ClusterDistance(element.position, cluster->m_Centre) > static_cast<float>(MaxWeight())) {
      // The old cluster may now be empty but keeps its slot, which is what makes the fallback
      // below possible; if it stays empty, the next MergePass frees it.
      cluster->RemoveElement(&element);
      // With every slot taken and no cluster near, it stays where it was.
      if (!AssignCluster(&element)) cluster->AddElement(&element);
    }
    if (SoundCluster* now = GetCluster(element.cluster)) now->m_Flags |= SoundCluster::kRefreshCentre;
  }
  if (static_cast<uint8_t>(row) != element.row)
    if (SoundCluster* cluster = GetCluster(element.cluster)) cluster->ChangeRow(&element, static_cast<uint8_t>(row));
  m_Recompute = true;
}

// Compares the pairs of clusters once, then steps the survivors, so sounds are chosen for the
// merged groups and not for groups about to vanish. A centre moved by a merge is not compared
// again with slots already passed; that waits for the next pass.
void ClusterSound::MergePass() {
  const float weight = static_cast<float>(MaxWeight());
  for (uint32_t a = 0; a + 1 < m_Capacity; ++a) {
    for (uint32_t k = a + 1; k < m_Capacity && m_ppClusters[a]; ++k) {
      SoundCluster* ca = m_ppClusters[a];
      SoundCluster* ck = m_ppClusters[k];
      if (!ck || !ck->m_ElementCount) continue;
      // Without a reference micro there is no distance: nothing merges.
      const float distance = ClusterDistance(ca->m_Centre, ck->m_Centre);
      if (distance < 0.0f || !(weight > distance)) continue;
      // The larger cluster survives, so fewer elements change hands; on a tie the later slot does.
      // With 3 elements in a and 5 in k, a is freed and the inner loop ends through its test of
      // m_ppClusters[a].
      if (ca->m_ElementCount <= ck->m_ElementCount) {
        ck->Absorb(ca, Lifetime());
        FreeCluster(a);
      } else {
        ca->Absorb(ck, Lifetime());
        FreeCluster(k);
      }
    }
  }
  for (uint32_t i = 0; i < m_Capacity; ++i) {
    SoundCluster* cluster = m_ppClusters[i];
    if (!cluster) continue;
    if (!cluster->m_ElementCount)
      FreeCluster(i);
    else
      cluster->Step(GainPerElement());
  }
}

// However many elements changed since the last call, one pass handles them. The flag is also set
// by ClusterManager::Update when the micro moves.
uint32_t ClusterSound::Poll(Engine* engine) {
  const uint32_t status = SoundObject::Poll(engine);
  if (m_Recompute) {
    MergePass();
    m_Recompute = false;
  }
  return status;
}

uint32_t ClusterSound::CountClusters() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_Capacity; ++i) n += m_ppClusters[i] ? 1 : 0;
  return n;
}

}  // namespace slib
