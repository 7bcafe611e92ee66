/*
 * Loads groups of timed signals and turns the passing of play time into calls on their payloads.
 * SignalTracker::Update compares a time step with a group's signals and creates or refreshes
 * instances in the SignalTable; ApplyAll then hands their states to the payloads, and Purge
 * deletes the ended ones. The table owns the instances while the tracker's m_Live holds bare
 * pointers to them, so an instance has to leave m_Live before Purge may delete it.
 */
#include "animation/signals.h"

#include "kernel/app/log.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

// Copies share one payload and count a reference for it.
SignalDefinition::SignalDefinition(const SignalDefinition& other)
    : m_Time(other.m_Time),
      m_Length(other.m_Length),
      m_SignalFlags(other.m_SignalFlags),
      m_Type(other.m_Type),
      m_pPayload(other.m_pPayload) {
  if (m_pPayload) m_pPayload->AddRef();
}

SignalDefinition& SignalDefinition::operator=(const SignalDefinition& other) {
  if (this == &other) return *this;
  // The incoming payload gains its reference before the old one is released, which also holds when
  // both are the same object.
  if (other.m_pPayload) other.m_pPayload->AddRef();
  if (m_pPayload) m_pPayload->Release();
  m_pPayload = other.m_pPayload;
  m_Time = other.m_Time;
  m_Length = other.m_Length;
  m_SignalFlags = other.m_SignalFlags;
  m_Type = other.m_Type;
  return *this;
}

SignalDefinition::~SignalDefinition() {
  if (m_pPayload) m_pPayload->Release();
}

// Takes over the caller's reference: nothing is added here, unlike in the copy operations.
void SignalDefinition::SetPayload(SignalPayload* payload) {
  if (m_pPayload) m_pPayload->Release();
  m_pPayload = payload;
}

namespace {

constexpr uint16_t kVersionMarker = 0xC0DE;
// The smallest stored group and signal, for checking counts against the
// bytes left before anything is made.
constexpr uint32_t kGroupBytes = 8;
// Four 4-byte fields, then at least one 4-byte payload word, as an id payload has.
constexpr uint32_t kSignalBytes = 16 + 4;

// Zero once the position is at or past the end, where the subtraction would wrap.
uint32_t BytesLeft(const ResourceStream* stream) {
  const uint32_t size = stream->GetSize(), at = stream->Tell();
  return at < size ? size - at : 0u;
}

}  // namespace

bool SignalList::Read(StreamReader& reader, const big::FileHeader& header) {
  m_Groups.clear();
  m_Events.clear();
  ResourceStream* stream = reader.GetStream();
  uint16_t marker = 0;
  uint32_t count = 0;
  if (reader.ReadU16(&marker, "marker") != 2) return false;
  if (marker == kVersionMarker) {
    uint32_t version = 0;
    if (reader.Read32(&version, "version") != 4) return false;
  }
  if (reader.Read32(&count, "groupCount") != 4) return false;
  // Dividing the bytes left avoids overflow in count * 8: with 100 bytes left, 12 groups pass and
  // 13 are refused.
  if (count > BytesLeft(stream) / kGroupBytes) {
    APP_Log("Signal list: %u groups do not fit the data", count);
    return false;
  }
  m_Groups.resize(count);
  for (SignalGroup& group : m_Groups) {
    uint32_t signals = 0;
    if (reader.Read32(&group.m_Id, "id") != 4 || reader.Read32(&signals, "signalCount") != 4) break;
    if (signals > BytesLeft(stream) / kSignalBytes) {
      APP_Log("Signal list: %u signals do not fit the data", signals);
      m_Groups.clear();
      return false;
    }
    group.m_Signals.resize(signals);
    for (SignalDefinition& s : group.m_Signals) {
      if (reader.Read32(&s.m_Time, "Time") != 4 || reader.Read32(&s.m_Length, "Length") != 4 ||
          reader.Read32(&s.m_SignalFlags, "SignalFlags") != 4 || reader.Read32(&s.m_Type, "Type") != 4) {
        m_Groups.clear();
        return false;
      }
      SignalPayload* payload = SignalPayload::Create(static_cast<uint32_t>(s.m_Type));
      // The length of an unknown payload is not known either, so the data after it cannot be
      // found.
      if (!payload) {
        APP_Log("Signal list: signal type %d is unknown", s.m_Type);
        m_Groups.clear();
        return false;
      }
      // Handed over before it is read, so that clearing the groups also releases it when the read
      // fails.
      s.SetPayload(payload);
      if (!payload->Read(reader, header)) {
        m_Groups.clear();
        return false;
      }
    }
  }
  if (m_Groups.size() != count) {
    m_Groups.clear();
    return false;
  }
  // The events point at the signal vectors inside m_Groups, so they are made last; resizing
  // m_Groups afterwards would leave them dangling.
  m_Events.reserve(m_Groups.size());
  for (const SignalGroup& group : m_Groups) m_Events.push_back({group.m_Id, &group.m_Signals});
  return true;
}

// Masked by the signal's own flags, so a payload hears only of the states its signal asks for.
void SignalInstance::Apply(uint32_t state, Gao* owner) const {
  if (SignalPayload* payload = m_Definition.GetPayload()) payload->Apply(state & m_Definition.m_SignalFlags, owner);
}

// A given owner replaces the one stored with the instances.
void SignalTable::ApplyAll(Gao* owner) const {
  for (const Entry& entry : m_Entries)
    for (const SignalInstance* instance : entry.m_Instances)
      instance->Apply(instance->m_State, owner ? owner : instance->m_pOwner);
}

SignalTable::~SignalTable() {
  for (Entry& e : m_Entries)
    for (SignalInstance* i : e.m_Instances) delete i;
}

SignalInstance* SignalTable::Add(uint32_t key, const SignalDefinition& definition, Gao* owner) {
  Entry* entry = Find(key);
  if (!entry) {
    m_Entries.push_back({key, {}});
    entry = &m_Entries.back();
  }
  auto* instance = new SignalInstance();
  instance->m_Definition = definition;
  instance->m_pOwner = owner;
  entry->m_Instances.push_back(instance);
  return instance;
}

SignalTable::Entry* SignalTable::Find(uint32_t key) {
  for (Entry& e : m_Entries)
    if (e.m_Key == key) return &e;
  return nullptr;
}

// Removes by moving the last element into the gap, so order is not kept and the index stays put to
// test the element moved in. Weights drop to zero here and stay so until an Update sets them
// again.
void SignalTable::Purge() {
  size_t e = 0;
  while (e < m_Entries.size()) {
    std::vector<SignalInstance*>& list = m_Entries[e].m_Instances;
    size_t i = 0;
    while (i < list.size()) {
      SignalInstance* instance = list[i];
      instance->m_Weight = 0.0f;
      if (instance->m_State & SignalInstance::kEnded) {
        list[i] = list.back();
        list.pop_back();
        delete instance;
      } else {
        ++i;
      }
    }
    if (list.empty()) {
      if (e + 1 != m_Entries.size()) m_Entries[e] = std::move(m_Entries.back());
      m_Entries.pop_back();
    } else {
      ++e;
    }
  }
}

SignalTracker* SignalTable::CreateTracker(Gao* owner) { return new SignalTracker(this, owner); }

void SignalTracker::Update(uint32_t key, const std::vector<SignalDefinition>& signals, const SignalWeights& w, float a,
                           float b) {
  if (IsReservedSignalGroup(key) || !m_pTable) return;
  for (uint32_t o = 0; o < signals.size(); ++o) {
    const SignalDefinition& s = signals[o];
    const float end = s.m_Time + s.m_Length;
    // The step a to b must touch the signal: with Time 1.0 and Length 0.5, the step 0.9 to 1.1
    // does, while one starting at 1.5 does not.
    if (!(b >= s.m_Time && a < end)) continue;
    const auto id = std::make_pair(key, o);
    const auto live = m_Live.find(id);
    if (live != m_Live.end()) {
      SignalInstance* instance = live->second;
      instance->m_CurrentTime = b;
      instance->m_Weight = w.m_Weight;
      instance->m_InvokingAction = w.m_InvokingAction;
      instance->m_AnimHandle = w.m_AnimHandle;
      // Clears kStarted after the first step, so a running signal reports its start once.
      instance->m_State = 0;
      if (b + 0.0000001f >= end) {
        instance->m_State = SignalInstance::kEnded;
        instance->m_AnimHandle = -1;
        m_Live.erase(live);
      }
      continue;
    }
    SignalInstance* instance = m_pTable->Add(key, s, m_pOwner);
    const bool ended = b >= end;
    // A step can cross a whole signal: Time 1.0, Length 0.1 and the step 0.9 to 1.2 give both
    // states at once, and the instance never enters m_Live.
    instance->m_State = ended ? (SignalInstance::kStarted | SignalInstance::kEnded) : SignalInstance::kStarted;
    instance->m_Weight = w.m_Weight;
    instance->m_InvokingAction = w.m_InvokingAction;
    instance->m_AnimHandle = ended ? -1 : w.m_AnimHandle;
    instance->m_CurrentTime = b;
    if (!ended) m_Live[id] = instance;
  }
}

void SignalTracker::RaiseSignals(PlayState*, uint32_t group, const void* signals, float, float oldTime,
                                 float newTime) {
  if (signals) Update(group, *static_cast<const std::vector<SignalDefinition>*>(signals), m_Weights, oldTime, newTime);
}

// The instances stay in the table, which owns them; only the tracker forgets them.
void SignalTracker::ReleaseAll() {
  for (auto& [id, instance] : m_Live) {
    instance->m_State = SignalInstance::kCutOff;
    instance->m_AnimHandle = -1;
  }
  m_Live.clear();
}

}  // namespace anim
