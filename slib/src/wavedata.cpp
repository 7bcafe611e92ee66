// The wave data record: construction values, destruction, the resident
// load and the block reads of streamed players.
#include "slib/wavedata.h"

#include <algorithm>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/engine.h"
#include "slib/prefetchcache.h"
#include "slib/sampledecoder.h"

namespace slib {

namespace {
constexpr uint32_t kResidentAlignment = 64;
constexpr uint32_t kWavePhaseMask = 0xF;
constexpr uint32_t kPhaseReadThrough = 4;
}  // namespace

WaveData::~WaveData() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  allocator->Free(cues);
  cues = nullptr;
  cueCount = 0;
  allocator->Free(cueOrder);
  cueOrder = nullptr;
  if (residentData) allocator->FreeAligned(const_cast<int16_t*>(residentData));
  residentData = nullptr;
  residentBytes = 0;
  mem::Delete(decoder);
  decoder = nullptr;
  reader.Close();
}

uint32_t WaveData::GetPlaneSize() const {
  if (!channels) return 0;
  // Rounded up before the alignment too, so that the planes always hold
  // the decoded size (a count of channels above the bytes would give 0).
  const uint32_t plane = decodedSize / channels + (decodedSize % channels ? 1 : 0);
  return (plane + kResidentAlignment - 1) & ~(kResidentAlignment - 1);
}

int16_t* WaveData::AllocateResident() {
  if (!decoder || !channels) return nullptr;
  decodedSize = decoder->GetDecodedSize();
  const size_t bytes = size_t{GetPlaneSize()} * channels;
  auto* buffer = static_cast<int16_t*>(mem::GetAllocator()->AllocAligned(bytes ? bytes : kResidentAlignment,
                                                                          kResidentAlignment));
  residentData = buffer;
  return buffer;
}

bool WaveData::OpenFile() {
  std::lock_guard<std::mutex> lock(fileMutex);
  if (!reader.file.IsOpen()) {
    if (!reader.file.Open()) return false;
    reader.size = reader.file.GetPayloadSize();
  }
  // A data chunk that declares more than the resource holds is damaged.
  if (uint64_t{dataOffset} + dataSize > reader.size) {
    reader.file.Close();
    return false;
  }
  return true;
}

int16_t* WaveData::LoadResident(uint32_t* outSize, uint32_t interleaved) {
  if (decoder && loadState == kNotLoaded) {
    if (!residentData && AllocateResident() && (flags & kMultiChannel)) flags |= kResidentInterleaved;
    const bool open = OpenFile();
    if (decodedSize && residentData && open) {
      residentBytes = decoder->Read(0, const_cast<int16_t*>(residentData), decodedSize, interleaved, GetPlaneSize());
      loadState = residentBytes == decodedSize ? kLoaded : kLoadFailed;
      std::lock_guard<std::mutex> lock(fileMutex);
      reader.file.Close();
    } else {
      loadState = kLoadFailed;
    }
  }
  if (outSize) *outSize = loadState == kLoaded ? decodedSize : 0;
  return const_cast<int16_t*>(residentData);
}

uint32_t WaveData::ReadDecodedBlock(void* destination, uint32_t position, uint32_t count, uint32_t prefetchedOnly,
                                    uint32_t planar, uint32_t stride) {
  if (!decoder) return 0;
  // The engine's phase belongs to the main thread, which writes it every
  // frame: only a prefetched-only read asks for it. The streamed players'
  // reads (on the streaming thread too) never are.
  uint32_t d = 0;
  if (prefetchedOnly) {
    const Engine* engine = g_Engine;
    const uint32_t phase = engine ? engine->GetState() & kWavePhaseMask : 0;
    d = phase != kPhaseReadThrough ? SampleDecoder::kPrefetchedOnly : 0;
  }
  decoder->SetFlags(d, 0);
  if (!OpenFile()) {
    decoder->SetFlags(0, d);
    return 0;
  }
  if (!planar) stride = channels ? count / channels : count;
  const uint32_t result = decoder->Read(position, destination, count, planar ? 0 : 1, stride);
  decoder->SetFlags(0, d);
  return result;
}

uint32_t WaveData::ReadSource(void* destination, uint32_t offset, uint32_t count, bool prefetchedOnly) {
  if (!destination || !count) return 0;
  if (prefetchedOnly) return ReadPrefetched(*this, destination, offset, count);
  return ReadWithPrefetch(*this, destination, offset, count);
}

}  // namespace slib
