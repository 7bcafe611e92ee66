/*
 * Hands out wave data from two alternating lists of entries, keeps the engine's count of used
 * voices against a threshold, and wraps an XAudio2 source voice. InitBase charges the channels to
 * that count before they are set up, and DestroyBase gives them back, unless the object is exempt.
 * Changes to the lists of a live object are made under its lock. m_RestartNeeded links emptying
 * and refilling: it is raised when both lists are gone, and the next stored list then resets the
 * stream.
 */
#include "slib/playlistbase.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "slib/auxbus.h"
#include "slib/engine.h"
#include "slib/soundcontainer.h"
#include "slib/sounddescriptor.h"
#include "slib/sounditemdescriptor.h"

namespace slib {

namespace {
void* ListAlloc(size_t bytes) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  return allocator ? allocator->Alloc(bytes) : nullptr;
}
void ListFree(void* block) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (block && allocator) allocator->Free(block);
}
}  // namespace

// Over the threshold, containers of a lower priority than the asking
// object give their voices up with an urgent fade, the lowest first (then
// the oldest), until enough are freed; a refused request is not counted.
uint32_t PolyphonyBudgetAdd(Engine* engine, uint32_t voices, int16_t priority) {
  if (!engine) return 0;
  // Summed in 64 bits so that a large request cannot wrap. With 60 voices used, a threshold of 64
  // and 8 asked for, wanted is 68 and needed is 4, so one container with 6 voices is enough.
  const uint64_t wanted = uint64_t{engine->m_VoicesUsed} + voices;
  if (wanted <= engine->m_PolyphonyThreshold) {
    engine->m_VoicesUsed += voices;
    return 1;
  }
  const uint64_t needed = wanted - engine->m_PolyphonyThreshold;
  uint64_t freed = 0;
  const ObjectTable& table = engine->GetTable(kTable512);
  // Each pass silences one container (its voice count drops to 0), so the
  // table's size bounds the passes.
  for (uint32_t pass = 0; pass <= table.count; ++pass) {
    SoundContainer* victim = nullptr;
    for (uint32_t i = 0; i < table.count; ++i) {
      SoundObject* o = table.items[i];
      if (!o->m_pDescriptor || o->m_pDescriptor->GetKind() != SoundItemDescriptor::kKind ||
          o->m_State == SoundObject::kDestroyed)
        continue;
      auto* c = static_cast<SoundContainer*>(o);
      if (!c->VoiceCount()) continue;
      if (!victim || c->m_Priority < victim->m_Priority ||
          (c->m_Priority == victim->m_Priority && c->m_StartTime < victim->m_StartTime))
        victim = c;
    }
    // The victim has the lowest priority of all candidates, so if it does not rank below the
    // asker, no other one does. Equal priority is not enough to take voices.
    if (!victim || victim->m_Priority >= priority) return 0;
    // Counted before the stop, because the stop drops the voice count to 0.
    freed += victim->VoiceCount();
    victim->UrgentStop();
    if (freed >= needed) {
      engine->m_VoicesUsed += voices;
      return 1;
    }
  }
  return 0;
}

void PolyphonyBudgetRemove(Engine* engine, uint32_t voices) {
  if (!engine) return;
  // Stops at zero, since the unsigned count would otherwise wrap and block every later request.
  engine->m_VoicesUsed = voices > engine->m_VoicesUsed ? 0 : engine->m_VoicesUsed - voices;
}

PlayListBase::~PlayListBase() {
  FreeList(0);
  FreeList(1);
}

// A refused budget request returns 0 before any channel is set up.
uint32_t PlayListBase::InitBase(Engine* engine, int16_t priority) {
  if (!m_BudgetExempt && !PolyphonyBudgetAdd(engine, m_Channels, priority)) return 0;
  return InitChannels();
}

// Takes no lock itself; callers that share the object hold it. Clearing the pointer and the count
// together makes a second call harmless.
void PlayListBase::FreeList(uint32_t list) {
  ListFree(m_pLists[list]);
  m_pLists[list] = nullptr;
  m_ListCounts[list] = 0;
}

uint32_t PlayListBase::DestroyBase() {
  // Voices are given back only while the state is not yet kDestroyed, so destroying again after
  // that state is set does not credit them twice.
  if (m_State != kDestroyed && !m_BudgetExempt) PolyphonyBudgetRemove(g_Engine, m_Channels);
  DestroyMixing();
  // Counted before the lists are freed, since FreeList zeroes the counts.
  const uint32_t entries = m_ListCounts[0] + m_ListCounts[1];
  for (uint32_t list = 0; list < 2; ++list) {
    Lock();
    FreeList(list);
    Unlock();
  }
  m_RestartNeeded = 1;
  return entries;
}

// Returns the next wave, or null with *silenceBytes set for a stretch of silence, or null with 0
// when nothing is left. The position is saved for the next call.
const WaveData* PlayListBase::NextListEntry(uint32_t* silenceBytes) {
  Lock();
  if (silenceBytes) *silenceBytes = 0;
  const WaveData* result = nullptr;
  uint32_t list = m_CurrentList;
  uint32_t position = m_Position;
  // At the end of one list reading goes on at the start of the other. With list 0 at 3 of 3 and
  // two entries in list 1, the call returns entry 0 of list 1 and saves position 1. Two switches
  // at most, so two empty lists cannot loop forever.
  for (uint32_t switches = 0; m_pLists[list] && switches < 2;) {
    if (position >= m_ListCounts[list]) {
      list ^= 1;
      position = 0;
      ++switches;
      continue;
    }
    const PlayListEntry& e = m_pLists[list][position];
    // An entry with neither wave nor length ends the list. The position is not moved past it, so
    // later calls stop here too.
    if (!e.descriptor && e.word == 0) break;
    ++position;
    if (e.descriptor) {
      result = e.descriptor->GetWaveData();
      break;
    }
    // A caller that passes no silenceBytes skips silence and gets the next wave.
    if (silenceBytes) {
      *silenceBytes = e.word;
      break;
    }
  }
  m_CurrentList = list;
  m_Position = position;
  Unlock();
  return result;
}

bool PlayListBase::StoreList(uint32_t list, uint32_t count, const PlayListEntry* entries) {
  // A list of the same length reuses its block. An empty list still gets room for one entry, so
  // its pointer is not null and NextListEntry can step over it. The old block is freed only after
  // the new one is allocated, so a failure leaves the list as it was.
  if (count != m_ListCounts[list] || !m_pLists[list]) {
    auto* grown = static_cast<PlayListEntry*>(ListAlloc(sizeof(PlayListEntry) * (count ? count : 1)));
    if (!grown) return false;
    ListFree(m_pLists[list]);
    m_pLists[list] = grown;
  }
  if (count) std::memcpy(m_pLists[list], entries, sizeof(PlayListEntry) * count);
  m_ListCounts[list] = count;
  return true;
}

void PlayListBase::ReplaceEntries(uint32_t count, const PlayListEntry* entries, bool append) {
  if (!m_ListActive) return;
  Lock();
  if (append) {
    // The current entry stays; the new ones follow it.
    const uint32_t keep = m_Position + 1 < m_ListCounts[m_CurrentList] ? m_Position + 1 : m_ListCounts[m_CurrentList];
    // With position 2 of 5 entries and 4 new ones, entries 0 to 2 are kept and the list becomes 7
    // long. The extra slot keeps the size above zero.
    auto* grown = static_cast<PlayListEntry*>(ListAlloc(sizeof(PlayListEntry) * (keep + count + 1)));
    if (grown) {
      if (keep) std::memcpy(grown, m_pLists[m_CurrentList], sizeof(PlayListEntry) * keep);
      if (count) std::memcpy(grown + keep, entries, sizeof(PlayListEntry) * count);
      ListFree(m_pLists[m_CurrentList]);
      m_pLists[m_CurrentList] = grown;
      m_ListCounts[m_CurrentList] = keep + count;
    }
  } else {
    m_CurrentList = 0;
    m_Position = 0;
    m_InEntry = 0;
    StoreList(0, count, entries);
  }
  // The other list is dropped, so none of its old entries play after the new ones.
  FreeList(m_CurrentList ^ 1);
  Unlock();
}

void PlayListBase::ClearList(uint32_t list) {
  Lock();
  FreeList(list & 1);
  Unlock();
  if (!m_ListCounts[0] && !m_ListCounts[1]) m_RestartNeeded = 1;
}

void PlayListBase::SetPlayListEntries(uint32_t list, uint32_t count, const PlayListEntry* entries) {
  Lock();
  const bool stored = StoreList(list & 1, count, entries);
  Unlock();
  if (!stored) return;
  // The first stored list makes the object a list player, which ReplaceEntries requires, and
  // forces a stream reset.
  if (!m_ListActive) {
    m_ListActive = 1;
    m_RestartNeeded = 1;
  }
  if (m_RestartNeeded) {
    m_RestartNeeded = 0;
    // Reset only after the entries are stored and the lock is released, so the stream starts on
    // the new list.
    ResetStream(1);
  }
}

float MaxFrequencyRatio(uint16_t formatTag, uint32_t channels, uint32_t sampleRate) {
  // For this format the limit is a playback rate, so the ratio depends on the source: stereo at
  // 48000 Hz gives 300000 / 48000 = 6.25 and mono gives 12.5. A zero sample rate takes the fixed
  // ratio and avoids the division.
  if (formatTag == 0x166 && sampleRate) return (channels == 1 ? 600000.0f : 300000.0f) / static_cast<float>(sampleRate);
  return 20.0f;
}

// Fills the list with the existing bus voices first and the mastering voice last, and returns the
// number used. Without a mastering voice it returns 0 even if buses exist.
uint32_t BuildVoiceSends(Engine* engine, bool toBuses, xaudio2::XAUDIO2_SEND_DESCRIPTOR (&list)[kMaxVoiceSends]) {
  static_assert(kMaxVoiceSends == Engine::kAuxBusCount + 1, "a send per bus and the mastering voice");
  xaudio2::IXAudio2Voice* master = engine ? engine->GetMasteringVoice() : nullptr;
  if (!master) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; toBuses && i < Engine::kAuxBusCount; ++i) {
    AuxBus* bus = engine->GetAuxBus(i);
    if (bus && bus->GetVoice()) list[count++] = {0, bus->GetVoice()};
  }
  list[count++] = {0, master};
  return count;
}

// Returns 1 on success. On failure voice is not assigned, while owner and format are already
// updated.
uint32_t VoiceWrapper::Create(xaudio2::IXAudio2VoiceCallback* callback, SoundObject* object,
                              const xaudio2::WAVEFORMATEXTENSIBLE& sourceFormat) {
  owner = object;
  format = sourceFormat;
  xaudio2::IXAudio2* device = g_Engine ? g_Engine->GetXAudio2() : nullptr;
  if (!device) return 0;
  uint32_t flags = xaudio2::XAUDIO2_VOICE_USEFILTER;
  if (object && (object->m_Flags & SoundObject::kMusicVoice)) flags |= xaudio2::XAUDIO2_VOICE_MUSIC;
  const float ratio = MaxFrequencyRatio(format.Format.wFormatTag == 0xFFFE ? 1 : format.Format.wFormatTag,
                                        format.Format.nChannels, format.Format.nSamplesPerSec);
  // Without a mastering voice the device's default send.
  xaudio2::XAUDIO2_SEND_DESCRIPTOR sendList[kMaxVoiceSends] = {};
  const uint32_t sendCount = BuildVoiceSends(g_Engine, true, sendList);
  const xaudio2::XAUDIO2_VOICE_SENDS sends{sendCount, sendList};
  xaudio2::IXAudio2SourceVoice* created = nullptr;
  // Null selects the default output; a send list with zero entries would instead leave the voice
  // with no output.
  if (xaudio2::FAILED(device->CreateSourceVoice(&created, &format.Format, flags, ratio, callback,
                                                sendCount ? &sends : nullptr, nullptr)))
    return 0;
  voice = created;
  return 1;
}

bool VoiceWrapper::Start() { return voice && xaudio2::SUCCEEDED(voice->Start(0, 0)); }

bool VoiceWrapper::Submit() {
  if (!voice) return false;
  // Filled by position, so the order must follow the fields of XAUDIO2_BUFFER. The audio data is
  // not copied by XAudio2 and must stay valid until the buffer has been played.
  xaudio2::XAUDIO2_BUFFER b{buffer.flags,     buffer.audioBytes, static_cast<const xaudio2::BYTE*>(buffer.audioData),
                            buffer.playBegin, buffer.playLength, buffer.loopBegin,
                            buffer.loopLength, buffer.loopCount, buffer.context};
  return xaudio2::SUCCEEDED(voice->SubmitSourceBuffer(&b, nullptr));
}

uint32_t VoiceWrapper::GetSamplesPlayed() {
  if (!voice) return 0;
  xaudio2::XAUDIO2_VOICE_STATE state{};
  voice->GetState(&state, 0);
  // Keeps the low 32 bits of a 64-bit counter, so compare two readings by unsigned subtraction.
  return static_cast<uint32_t>(state.SamplesPlayed);
}

void VoiceWrapper::Destroy() {
  xaudio2::IXAudio2SourceVoice* v = voice;
  // Cleared first, so a repeated call returns early and the other methods see no voice.
  voice = nullptr;
  if (!v) return;
  v->Discontinuity();
  // Stopped before the flush, because flushing a running voice leaves the buffer that is playing
  // in the queue.
  v->Stop(0, 0);
  v->FlushSourceBuffers();
  const xaudio2::XAUDIO2_VOICE_SENDS none{0, nullptr};
  v->SetOutputVoices(&none);
  v->DestroyVoice();
}

}  // namespace slib
