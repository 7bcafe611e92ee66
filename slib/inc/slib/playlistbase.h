#pragma once
// What the leaf players share: PlayListBase reserves voices in the
// engine's polyphony budget and keeps two play lists that a player works
// through one after the other (a sequencer refills one while the other
// plays); VoiceWrapper holds a wave player's source voice and the buffer
// it submits.
#include <cstdint>

#include "slib/mixingsoundobject.h"
#include "xaudio2/xaudio2.h"

namespace slib {

class SoundDescriptor;

// A descriptor plays; a null descriptor with a non-zero word is a silence
// of that many bytes of 16-bit samples (a gap between files); a null
// descriptor with word 0 ends the list.
struct PlayListEntry {
  SoundDescriptor* descriptor;
  uint32_t word;
};

class PlayListBase : public MixingSoundObject {
 public:
  explicit PlayListBase(bool budgetExempt) : m_BudgetExempt(budgetExempt ? 1 : 0) {}
  ~PlayListBase() override;

  // Lock and Unlock guard the lists; the players that share them with
  // another thread override both.
  virtual void SetPlayListEntries(uint32_t list, uint32_t count, const PlayListEntry* entries);

  // Asks the budget for one voice per channel unless exempt; 0 refused.
  // Then the channel records.
  uint32_t InitBase(Engine* engine, int16_t priority);
  // Gives the voices back and frees both lists; the entries they held.
  uint32_t DestroyBase();
  void Destroy() override { DestroyBase(); }
  // The wave data of the next file entry to play, or null; silences are
  // stepped over.
  const WaveData* NextEntry() { return NextListEntry(nullptr); }
  // The same, but a silence is an entry too: null is returned with its
  // byte length in silenceBytes (0 at the end of the lists).
  const WaveData* NextPlayable(uint32_t* silenceBytes) { return NextListEntry(silenceBytes); }
  void ReplaceEntries(uint32_t count, const PlayListEntry* entries, bool append);
  void ClearList(uint32_t list);
  // Back to the first entry of the first list there is (the search may
  // have moved on to a list that is gone).
  void RewindLists() {
    m_CurrentList = m_pLists[0] || !m_pLists[1] ? 0 : 1;
    m_Position = 0;
    m_InEntry = 0;
  }

  PlayListEntry* m_pLists[2] = {};
  uint32_t m_ListCounts[2] = {};
  uint32_t m_CurrentList = 0;
  uint32_t m_ListActive = 0;
  uint32_t m_RestartNeeded = 1;
  uint32_t m_Position = 0;
  uint32_t m_InEntry = 0;
  uint32_t m_BudgetExempt = 0;

 private:
  const WaveData* NextListEntry(uint32_t* silenceBytes);
  bool StoreList(uint32_t list, uint32_t count, const PlayListEntry* entries);
  void FreeList(uint32_t list);
};

// The voice budget: 1 admitted (sound containers of a lower priority may
// be stolen for it), 0 refused.
uint32_t PolyphonyBudgetAdd(Engine* engine, uint32_t voices, int16_t priority);
void PolyphonyBudgetRemove(Engine* engine, uint32_t voices);

// Our own buffer record: the nine words a player fills before submitting.
struct VoiceBuffer {
  uint32_t flags;
  uint32_t audioBytes;
  const void* audioData;
  uint32_t playBegin;
  uint32_t playLength;
  uint32_t loopBegin;
  uint32_t loopLength;
  uint32_t loopCount;
  void* context;
};

struct VoiceWrapper {
  // 1 when a source voice was made for the owner with its format: the
  // filter flag (and the music flag for music objects), a frequency-ratio
  // limit of 20, sends to the mastering voice.
  uint32_t Create(xaudio2::IXAudio2VoiceCallback* callback, SoundObject* owner,
                  const xaudio2::WAVEFORMATEXTENSIBLE& format);
  // Only after Create succeeded.
  bool Start();
  bool Submit();
  uint32_t GetSamplesPlayed();
  void Destroy();

  VoiceBuffer buffer{};
  xaudio2::WAVEFORMATEXTENSIBLE format{};
  uint32_t started = 0;
  xaudio2::IXAudio2SourceVoice* voice = nullptr;
  SoundObject* owner = nullptr;
};

// The sends of a source voice: every aux bus voice there is (with
// toBuses), then the mastering voice. The count written to list; 0
// without a mastering voice.
inline constexpr uint32_t kMaxVoiceSends = 5;
uint32_t BuildVoiceSends(Engine* engine, bool toBuses, xaudio2::XAUDIO2_SEND_DESCRIPTOR (&list)[kMaxVoiceSends]);

// The frequency-ratio limit of a source voice for a wave's format.
float MaxFrequencyRatio(uint16_t formatTag, uint32_t channels, uint32_t sampleRate);

}  // namespace slib
