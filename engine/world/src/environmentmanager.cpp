/*
 * Keeps, for each view, a live settings record that the renderer reads, and blends it bit by bit
 * toward whichever record currently has the highest priority. Callers offer records and zones.
 * Update then weighs the zones at the camera, layers and mixes them into one record, picks a
 * winner per presence bit among that mix, the base and the offered records, and advances timed
 * transitions from a snapshot of the live state. The zone weights, lists and coverage are shared
 * scratch data rebuilt by each Update, while snapshots, transitions and previous priorities
 * persist per view. Nothing is blended unless Init succeeded.
 */
#include "world/environmentmanager.h"

#include <algorithm>

#include "world/modifier_rdp.h"

namespace {

// Not owned here: SetCurrent only stores the pointer, and the destructor clears it.
EnvironmentManager* g_CurrentEnvironment = nullptr;

constexpr uint32_t EnvBit(uint32_t index) { return 1u << index; }

// A record applies to view v unless it limits itself (presence bit 0x1) to
// views that exclude v.
bool EnvApplies(const renderer::SettingsHeader& h, uint32_t view) {
  // With presence bit 0x1 set, a mask of 0x5 admits views 0 and 2 and rejects view 1. Without that
  // bit the mask is ignored, whatever it holds.
  return !(h.mu32_Presence & 0x1) || (h.mu8_ViewMask & (1u << view));
}

// The bits a zone mix receives mixed values for, besides the view mask.
constexpr uint32_t kEnvMixAccumulated[] = {0x2, 0x4};
// For these bits a zone takes part only if HasLightingBit also confirms the bit, so the presence
// mask alone is not enough.
constexpr uint32_t kEnvMixLighting[] = {0x80, 0x400};
// The number of zones mixed for this bit decides the flag passed to FinishZoneMix.
constexpr uint32_t kEnvNormalisedLighting = 0x400;

}  // namespace

EnvironmentManager* EnvironmentManager::Get() { return g_CurrentEnvironment; }
void EnvironmentManager::SetCurrent(EnvironmentManager* manager) { g_CurrentEnvironment = manager; }

EnvironmentManager::EnvironmentManager() { mb_Valid = Init(); }

EnvironmentManager::~EnvironmentManager() {
  // Only clears the global if it still points here, so destroying an old manager leaves a newer
  // current one in place.
  if (g_CurrentEnvironment == this) g_CurrentEnvironment = nullptr;
  Free();
}

// Needs the renderer's environment to exist already. A false return part way through can leave
// some records created; Free releases whichever are not null.
bool EnvironmentManager::Init() {
  mp_Env = renderer::g_pEnvironment.Get();
  if (mp_Env == nullptr) return false;
  for (View& v : ma_Views) {
    v.mp_Snapshot = mp_Env->Create(false);
    v.mp_ZoneMix = mp_Env->Create(false);
    v.mp_Live = mp_Env->Create(false);
    if (v.mp_Snapshot == nullptr || v.mp_ZoneMix == nullptr || v.mp_Live == nullptr) return false;
    ResetLive(v);
  }
  mp_Missing = mp_Env->Create(false);
  mp_Base = mp_Env->Create(false);
  if (mp_Missing == nullptr || mp_Base == nullptr) return false;
  mp_Env->SetDefaults(mp_Base, kBaseBackColor);
  m_Active.reserve(16);
  mp_MixOwner = static_cast<Modifier_RDP*>(Modifier_RDP::MakeMixOwner());
  mp_Override = nullptr;
  return mp_MixOwner != nullptr;
}

// Releases only the records Init created. Offered records and zones belong to others, so their
// lists are just emptied. Pointers are nulled as they are released, so a second call releases
// nothing twice.
void EnvironmentManager::Free() {
  if (mp_MixOwner != nullptr) {
    mp_MixOwner->Unregister(true);
    mp_MixOwner = nullptr;
  }
  if (mp_Env != nullptr) {
    for (View& v : ma_Views)
      for (RenderSettings** r : {&v.mp_Live, &v.mp_Snapshot, &v.mp_ZoneMix}) {
        if (*r != nullptr) mp_Env->Release(*r);
        *r = nullptr;
      }
    for (RenderSettings** r : {&mp_Missing, &mp_Base}) {
      if (*r != nullptr) mp_Env->Release(*r);
      *r = nullptr;
    }
  }
  m_Active.clear();
  m_Zones.clear();
  for (std::vector<uint32_t>& list : m_ZoneLists) list.clear();
  mb_Valid = false;
}

// Coverage starts at 1 and previous priorities at 0, so the first winner after a reset always
// counts as a fade in. Replacing the transitions drops their targets, which makes the next Update
// start new ones.
void EnvironmentManager::ResetLive(View& v) {
  mp_Env->SetDefaults(v.mp_Live, 0);
  renderer::SettingsHeader h;
  mp_Env->GetHeader(v.mp_Live, &h);
  std::fill(std::begin(h.maf_Coverage), std::end(h.maf_Coverage), 1.0f);
  mp_Env->SetHeader(v.mp_Live, h);
  v.mu32_InProgress = 0;
  std::fill(std::begin(v.mau32_PreviousPriority), std::end(v.mau32_PreviousPriority), 0u);
  for (Transition& t : v.ma_Transitions) t = Transition{};
}

// A record is listed once, and a repeated offer keeps the modifier of the first. List order
// matters: at equal priority Update lets the later entry win.
void EnvironmentManager::Offer(std::vector<Entry>& list, RenderSettings* settings, Modifier* modifier) {
  if (settings == nullptr) return;
  for (const Entry& e : list)
    if (e.mp_Settings == settings) return;
  list.push_back({settings, modifier});
}

void EnvironmentManager::OfferZone(RenderSettings* settings, Modifier_RDP* modifier) {
  if (settings == nullptr) return;
  for (const Zone& z : m_Zones)
    if (z.mp_Settings == settings) return;
  m_Zones.push_back({settings, modifier, {}, 0.0f, {}});
}

// Drops what the modifier offered without reading the records themselves; only pointers are
// compared.
void EnvironmentManager::RemoveModifier(Modifier* modifier) {
  if (!mb_Valid || modifier == nullptr) return;
  std::vector<RenderSettings*> removed;
  std::erase_if(m_Active, [&](const Entry& e) {
    if (e.mp_Modifier != modifier) return false;
    removed.push_back(e.mp_Settings);
    return true;
  });
  if (!(modifier->mu32_Flags & Modifier::kWorldModifier)) {
    std::erase_if(m_Zones, [&](const Zone& z) {
      if (z.mp_Modifier != modifier) return false;
      removed.push_back(z.mp_Settings);
      return true;
    });
    // The zone lists hold indices into the zones: rebuilt at the next update.
    for (std::vector<uint32_t>& list : m_ZoneLists) list.clear();
  }
  // A running transition may still point at a removed record, and Update reads the target's
  // header, so such targets are redirected to the base record, which lives as long as the manager
  // is valid.
  for (View& v : ma_Views)
    for (Transition& t : v.ma_Transitions)
      if (std::find(removed.begin(), removed.end(), t.mp_Target) != removed.end()) t.mp_Target = mp_Base;
}

void EnvironmentManager::ResetForWorldSwitch() {
  if (!mb_Valid) return;
  for (View& v : ma_Views) ResetLive(v);
}

// An override is returned even when the manager is invalid or the view is out of range; otherwise
// the caller must cope with null.
RenderSettings* EnvironmentManager::GetRendererSettings(uint32_t view) const {
  if (mp_Override != nullptr) return mp_Override;
  if (!mb_Valid || view >= kViewCount) return nullptr;
  return mu32_BaseOnly ? mp_Base : ma_Views[view].mp_Live;
}

// Fills one index list per presence bit: a zone with presence 0x82 and a positive weight enters
// lists 1 and 7. A zone without a modifier weighs 0 and enters none. The full coverage is written
// back to the zone's record too.
void EnvironmentManager::WeighZones(const mth::Vector3& camera) {
  for (std::vector<uint32_t>& list : m_ZoneLists) list.clear();
  for (uint32_t i = 0; i < m_Zones.size(); ++i) {
    Zone& z = m_Zones[i];
    z.mf_Weight = z.mp_Modifier != nullptr ? z.mp_Modifier->GetWeight(camera) : 0.0f;
    mp_Env->GetHeader(z.mp_Settings, &z.m_Header);
    std::fill(std::begin(z.m_Header.maf_Coverage), std::end(z.m_Header.maf_Coverage), 1.0f);
    mp_Env->SetHeader(z.mp_Settings, z.m_Header);
    std::fill(std::begin(z.maf_BitWeight), std::end(z.maf_BitWeight), 0.0f);
    if (z.mf_Weight <= 0.0f) continue;
    for (uint32_t b = 0; b < kBitCount; ++b)
      if (z.m_Header.mu32_Presence & EnvBit(b)) m_ZoneLists[b].push_back(i);
  }
}

// Zones of a higher order cover first; each lower order shares what is left.
void EnvironmentManager::LayerZones() {
  std::fill(std::begin(maf_MixCoverage), std::end(maf_MixCoverage), 0.0f);
  for (uint32_t b = 0; b < kBitCount; ++b) {
    std::vector<uint32_t>& list = m_ZoneLists[b];
    if (list.empty()) continue;
    std::stable_sort(list.begin(), list.end(), [&](uint32_t x, uint32_t y) {
      return m_Zones[x].m_Header.mu8_ZoneOrder > m_Zones[y].m_Header.mu8_ZoneOrder;
    });
    // Example: weight 0.6 at order 2 and 0.5 at order 1. The first takes 0.6, leaving 0.4, so the
    // second gets 0.5 * 0.4 = 0.2. The sum 0.8 becomes the mix's coverage, and the weights are
    // divided by it into shares of 0.75 and 0.25.
    float total = 0.0f, remaining = 1.0f, orderSum = 0.0f, sum = 0.0f;
    for (size_t i = 0; i < list.size(); ++i) {
      Zone& z = m_Zones[list[i]];
      if (i > 0 && z.m_Header.mu8_ZoneOrder != m_Zones[list[i - 1]].m_Header.mu8_ZoneOrder) {
        total += orderSum * remaining;
        remaining = std::max(0.0f, 1.0f - total);
        orderSum = 0.0f;
      }
      orderSum += z.mf_Weight;
      z.maf_BitWeight[b] = z.mf_Weight * remaining;
      sum += z.maf_BitWeight[b];
    }
    maf_MixCoverage[b] = std::min(sum, 1.0f);
    if (sum > 0.0f)
      for (uint32_t index : list) m_Zones[index].maf_BitWeight[b] /= sum;
  }
}

// Relies on the lists and weights left by WeighZones and LayerZones for the same camera. The mix
// gets the highest priority among the zones that contributed a value.
void EnvironmentManager::MixZones(View& view, float now) {
  renderer::SettingsHeader mix;
  mp_Env->GetHeader(view.mp_ZoneMix, &mix);
  uint32_t priority = 0;
  uint8_t viewMask = mix.mu8_ViewMask;
  // The list runs from high to low order and each match overwrites the last, so the mask comes
  // from the final weighted zone whose order is not 0.
  for (uint32_t index : m_ZoneLists[0]) {
    const Zone& z = m_Zones[index];
    if (z.m_Header.mu8_ZoneOrder != 0 && z.maf_BitWeight[0] > 0.0f) viewMask = z.m_Header.mu8_ViewMask;
  }
  // Sums start from nothing; the coverage of the layering is set after.
  std::fill(std::begin(mix.maf_Coverage), std::end(mix.maf_Coverage), 0.0f);
  mp_Env->SetHeader(view.mp_ZoneMix, mix);
  auto mixBit = [&](uint32_t bit, bool lighting) {
    // Turns the mask into its list index, such as 0x80 into 7; the bit must not be 0.
    const uint32_t b = static_cast<uint32_t>(__builtin_ctz(bit));
    uint32_t zones = 0;
    for (uint32_t index : m_ZoneLists[b]) {
      const Zone& z = m_Zones[index];
      if (lighting && !mp_Env->HasLightingBit(z.mp_Settings, bit)) continue;
      mp_Env->AccumulateBit(view.mp_ZoneMix, z.mp_Settings, bit, z.maf_BitWeight[b], now);
      priority = std::max<uint32_t>(priority, z.m_Header.mu8_Priority);
      ++zones;
    }
    return zones;
  };
  for (uint32_t bit : kEnvMixAccumulated) mixBit(bit, false);
  uint32_t lightZones = 0;
  for (uint32_t bit : kEnvMixLighting) {
    const uint32_t n = mixBit(bit, true);
    if (bit == kEnvNormalisedLighting) lightZones = n;
  }
  mp_Env->FinishZoneMix(view.mp_ZoneMix, lightZones > 1);
  // Accumulation may have touched the header: the mix's own fields last.
  mp_Env->GetHeader(view.mp_ZoneMix, &mix);
  mix.mu8_Priority = static_cast<uint8_t>(priority);
  mix.mu8_ViewMask = viewMask;
  mix.mu32_Presence = 0;
  for (uint32_t b = 0; b < kBitCount; ++b)
    if (!m_ZoneLists[b].empty()) mix.mu32_Presence |= EnvBit(b);
  mp_Env->SetHeader(view.mp_ZoneMix, mix);
}

// Blends one bit into the live record. A side that lacks the bit is replaced by mp_Missing, so a
// setting fades in from, or out to, that record. If neither side has it, the bit is simply
// dropped.
void EnvironmentManager::BlendBit(View& view, RenderSettings* source, RenderSettings* target, uint32_t bit,
                                  float factor, bool finished, float now) {
  renderer::SettingsHeader live, from, to;
  mp_Env->GetHeader(source, &from);
  mp_Env->GetHeader(target, &to);
  mp_Env->GetHeader(view.mp_Live, &live);
  const bool fromHas = (from.mu32_Presence & bit) != 0, toHas = (to.mu32_Presence & bit) != 0;
  if (!fromHas && !toHas) {
    live.mu32_Presence &= ~bit;
    mp_Env->SetHeader(view.mp_Live, live);
    mp_Env->SetLightingBit(view.mp_Live, bit, false);
    return;
  }
  live.mu32_Presence |= bit;
  mp_Env->SetHeader(view.mp_Live, live);
  mp_Env->SetLightingBit(view.mp_Live, bit, true);
  mp_Env->BlendBit(view.mp_Live, fromHas ? source : mp_Missing, toHas ? target : mp_Missing, bit, factor, finished,
                   now);
  // The lighting bit has to stay on during a fade out and goes off only once the blend has
  // finished.
  if (finished && !toHas) mp_Env->SetLightingBit(view.mp_Live, bit, false);
}

void EnvironmentManager::Update(uint32_t viewIndex, const mth::Vector3& camera, bool zonesOn, float now) {
  // An override suspends blending but not time: transitions keep their start, so once it is lifted
  // they continue from the elapsed time.
  if (mp_Override != nullptr || !mb_Valid || viewIndex >= kViewCount) return;
  View& view = ma_Views[viewIndex];

  renderer::SettingsHeader base;
  mp_Env->GetHeader(mp_Base, &base);
  // The base competes for these bits at the lowest priority, giving them a target when no other
  // record claims them.
  base.mu32_Presence = kAllBits;
  base.mu8_Priority = 0;
  mp_Env->SetHeader(mp_Base, base);
  mp_Env->SetDefaults(view.mp_ZoneMix, 0);
  renderer::SettingsHeader mix;
  mp_Env->GetHeader(view.mp_ZoneMix, &mix);
  mix.mu32_Presence = 0;
  mix.mu8_Priority = 0;
  mix.mf_FadeIn = mix.mf_FadeOut = 0.0f;
  mp_Env->SetHeader(view.mp_ZoneMix, mix);

  WeighZones(camera);
  LayerZones();
  if (zonesOn) MixZones(view, now);
  // Set after mixing because MixZones zeroes the coverage. With zones off the mix keeps presence
  // 0, so it can win no bit.
  mp_Env->GetHeader(view.mp_ZoneMix, &mix);
  std::copy(std::begin(maf_MixCoverage), std::end(maf_MixCoverage), mix.maf_Coverage);
  mp_Env->SetHeader(view.mp_ZoneMix, mix);
  Offer(m_Active, view.mp_ZoneMix, mp_MixOwner);

  // The candidates in order: the base record, then the offered ones.
  std::vector<std::pair<RenderSettings*, renderer::SettingsHeader>> records;
  records.reserve(m_Active.size() + 1);
  records.emplace_back(mp_Base, base);
  for (const Entry& e : m_Active) {
    // Another view's zone mix was weighed at that view's camera.
    if (e.mp_Modifier == mp_MixOwner && e.mp_Settings != view.mp_ZoneMix) continue;
    renderer::SettingsHeader h;
    mp_Env->GetHeader(e.mp_Settings, &h);
    if (EnvApplies(h, viewIndex)) records.emplace_back(e.mp_Settings, h);
  }

  uint32_t winning[kBitCount] = {};
  bool fadeIn[kBitCount];
  // Per bit, the last record at the winning priority: it alone is the
  // target, so records that tie do not take the bit from each other.
  int32_t chosen[kBitCount];
  std::fill(std::begin(chosen), std::end(chosen), -1);
  for (uint32_t b = 0; b < kBitCount; ++b) {
    for (const auto& r : records)
      if (r.second.mu32_Presence & EnvBit(b)) winning[b] = std::max<uint32_t>(winning[b], r.second.mu8_Priority);
    for (int32_t i = 0; i < static_cast<int32_t>(records.size()); ++i) {
      const renderer::SettingsHeader& h = records[i].second;
      if ((h.mu32_Presence & EnvBit(b)) && h.mu8_Priority == winning[b]) chosen[b] = i;
    }
    // Equal priority counts as a fade in. Falling from 5 to 3 is a fade out, timed by the record
    // being left.
    fadeIn[b] = winning[b] >= view.mau32_PreviousPriority[b];
    view.mau32_PreviousPriority[b] = winning[b];
  }

  for (uint32_t i = 0; i < records.size(); ++i) {
    RenderSettings* record = records[i].first;
    renderer::SettingsHeader& h = records[i].second;
    bool restartCleared = false;
    for (uint32_t b = 0; b < kBitCount; ++b) {
      if (chosen[b] != static_cast<int32_t>(i)) continue;
      const uint32_t bit = EnvBit(b);
      Transition& t = view.ma_Transitions[b];
      // Keeps a running transition when the winner is unchanged, unless the record asks for a
      // restart of this bit in this view.
      if (!(h.mau32_Restart[viewIndex] & bit) && t.mp_Target == record) continue;
      // The new blend starts from what is shown now, so interrupting a transition half way does
      // not jump back to its old source.
      mp_Env->CopyBit(view.mp_Snapshot, view.mp_Live, bit);
      renderer::SettingsHeader live, snapshot;
      mp_Env->GetHeader(view.mp_Live, &live);
      mp_Env->GetHeader(view.mp_Snapshot, &snapshot);
      snapshot.maf_Coverage[b] = live.maf_Coverage[b];
      mp_Env->SetHeader(view.mp_Snapshot, snapshot);
      if (fadeIn[b]) {
        t.mf_Duration = h.mf_FadeIn;
      } else {
        renderer::SettingsHeader before = base;
        if (t.mp_Target != nullptr) mp_Env->GetHeader(t.mp_Target, &before);
        t.mf_Duration = before.mf_FadeOut;
      }
      t.mf_Start = now;
      t.mp_Target = record;
      h.mau32_Restart[viewIndex] &= ~bit;
      restartCleared = true;
      view.mu32_InProgress |= bit;
    }
    if (restartCleared) {
      // The header is read again so that only this view's restart mask is replaced, not the other
      // fields with the earlier copy.
      renderer::SettingsHeader current;
      mp_Env->GetHeader(record, &current);
      current.mau32_Restart[viewIndex] = h.mau32_Restart[viewIndex];
      mp_Env->SetHeader(record, current);
    }
  }

  renderer::SettingsHeader live;
  mp_Env->GetHeader(view.mp_Live, &live);
  // BlendBit sets presence again for each bit that either side still has.
  live.mu32_Presence = 0;
  mp_Env->SetHeader(view.mp_Live, live);
  renderer::SettingsHeader snapshot;
  mp_Env->GetHeader(view.mp_Snapshot, &snapshot);
  for (uint32_t b = 0; b < kBitCount; ++b) {
    Transition& t = view.ma_Transitions[b];
    if (t.mp_Target == nullptr) continue;
    // The lower bound avoids dividing by zero; a duration of exactly 0 is then completed at once
    // below.
    float x = (now - t.mf_Start) / std::max(t.mf_Duration, kMinDuration);
    x = std::max(x, 0.0f);
    bool finished = false;
    if (x > 1.0f || t.mf_Duration == 0.0f) {
      x = 1.0f;
      finished = true;
    }
    renderer::SettingsHeader target;
    mp_Env->GetHeader(t.mp_Target, &target);
    const float s = snapshot.maf_Coverage[b], c = target.maf_Coverage[b];
    // Coverage moves from the snapshot's to the target's while the blend advances. With s = 1, c =
    // 0.5 and x = 0.5 the factor is 0.75 * 0.5 = 0.375; at x = 1 it equals c.
    const float factor = (s + (c - s) * x) * x;
    // A target covering only part, say 0.8, never finishes: the snapshot still supplies the rest,
    // so the bit stays in progress.
    if (factor < 1.0f) finished = false;
    BlendBit(view, view.mp_Snapshot, t.mp_Target, EnvBit(b), factor, finished, now);
    if (finished) view.mu32_InProgress &= ~EnvBit(b);
  }
  mp_Env->MarkChanged(view.mp_Live);
}
