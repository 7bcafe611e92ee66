/*
 * Creates sound descriptors by kind, fills them from keyed resources and manages the wave data
 * behind them. LoadDescriptorRecord sends wave descriptors to LoadWaveRecord, which hangs a
 * WaveData on m_pKindWord; other kinds are parsed by their own Read after the file header. Prepare
 * then loads resident samples, and Release detaches the wave and makes the descriptor ready to be
 * prepared again.
 */
#include "slib/sounddescriptor.h"

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/new.h"
#include "kernel/stream/streamreader.h"
#include "slib/deferredrelease.h"
#include "slib/engine.h"
#include "slib/configdescriptors.h"
#include "slib/mixdescriptors.h"
#include "slib/sounditemdescriptor.h"
#include "slib/prefetchcache.h"
#include "slib/sampledecoder.h"
#include "slib/wavedata.h"

namespace slib {

// LoadDescriptorRecord calls Read only for a non-empty payload, so a kind that keeps this default
// fails to load when its resource carries data.
bool SoundDescriptor::Read(StreamReader&, const big::FileHeader& header) { return header.GetPayloadSize() == 0; }

// An unknown kind gives null, which LoadDescriptorRecord accepts and reports as 0.
SoundDescriptor* CreateDescriptor(uint32_t kind) {
  switch (kind) {
    case BlankDescriptor::kKind: return mem::New<BlankDescriptor>();
    case EmulationDescriptor::kKind: return mem::New<EmulationDescriptor>();
    case WaveDescriptor::kKind: return mem::New<WaveDescriptor>();
    case SoundItemDescriptor::kKind: return mem::New<SoundItemDescriptor>();
    case PlayingGroupDescriptor::kKind: return mem::New<PlayingGroupDescriptor>();
    case ClusterDescriptor::kKind: return mem::New<ClusterDescriptor>();
    case PropagationDescriptor::kKind: return mem::New<PropagationDescriptor>();
    case MixDescriptor::kKind: return mem::New<MixDescriptor>();
    case MicroSetDescriptor::kKind: return mem::New<MicroSetDescriptor>();
    case ChoiceDescriptor::kKind: return mem::New<ChoiceDescriptor>();
    case SwitchSetDescriptor::kKind: return mem::New<SwitchSetDescriptor>();
    default: return nullptr;
  }
}

void DeleteDescriptor(SoundDescriptor* descriptor) { mem::Delete(descriptor); }

namespace {

uint32_t LoadWaveRecord(SoundDescriptor* descriptor, big::Key key) {
  WaveData* wave = mem::New<WaveData>();
  if (!wave) return 0;
  if (!LoadWaveData(wave, key, key)) {
    mem::Delete(wave);
    return 0;
  }
  // Streamed reads come from the streaming thread and the main thread:
  // they take the decoder's lock. Resident data needs no seek table.
  if (wave->IsStreamed())
    wave->decoder->SetFlags(SampleDecoder::kLocked, SampleDecoder::kDropSeekTable);
  else
    wave->decoder->SetFlags(SampleDecoder::kDropSeekTable, 0);
  // Stored only after a successful load, so a failure leaves the descriptor's pointer as it was.
  descriptor->m_pKindWord = wave;
  return 1;
}

}  // namespace

void WaveDescriptor::Release() {
  if (WaveData* wave = GetWaveData()) {
    // The prefetch cache is told first, while the descriptor still points at its wave.
    if (wave->IsStreamed() && g_Engine)
      if (SoundPrefetchCache* cache = g_Engine->GetPrefetchCache()) cache->Release(this, true);
    // The pointer is cleared before the wave is handed on, so the descriptor no longer leads to
    // data that may be freed.
    m_pKindWord = nullptr;
    DeferredReleaseList::ReleaseOrDefer(wave);
  }
  us_Flags &= static_cast<uint16_t>(~kPrepared);
}

uint32_t WaveDescriptor::Prepare() {
  if (us_Flags & kPrepared) return 0;
  // Set before the checks: a streamed wave or a failed load is not tried again until Release
  // clears the flag. The result is 1 only for the call that really loaded resident bytes.
  us_Flags |= kPrepared;
  WaveData* wave = GetWaveData();
  if (!wave || wave->IsStreamed()) return 0;
  uint32_t size = 0;
  if (!wave->LoadResident(&size, 1) || size == 0) return 0;
  m_ResidentSize = size;
  return 1;
}

uint32_t LoadDescriptorRecord(SoundDescriptor* descriptor, big::Key key) {
  if (!descriptor) return 0;
  descriptor->m_Key = key;
  if (descriptor->GetKind() == WaveDescriptor::kKind) return LoadWaveRecord(descriptor, key);
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return 0;
  StreamReader reader(stream, false);
  uint32_t result = 0;
  {
    // The header refuses payload and references that the resource does
    // not hold.
    big::FileHeader header;
    // A valid header with no payload is a success without calling Read.
    if (header.Read(reader) != 0) result = header.GetPayloadSize() ? (descriptor->Read(reader, header) ? 1 : 0) : 1;
  }
  files->CloseFile(stream);
  return result;
}

void RequestResourceInto(const big::Key* keyHolder, void** out) {
  loa::Interface* preloader = loa::g_pInterface;
  // A request that cannot be made clears the output, so the caller does not keep an old pointer.
  if (!keyHolder || !preloader) {
    if (out) *out = nullptr;
    return;
  }
  // No loader of its own: the preloader stores what is registered under
  // the key.
  preloader->RequestLoad(*keyHolder, out, nullptr, 0, 0, true, big::InvalidKey);
}

}  // namespace slib
