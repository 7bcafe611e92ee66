// The decoder base, the factory, plain PCM and the interleave routines.
#include "slib/sampledecoder.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/vorbisdecoder.h"
#include "slib/wavedata.h"

namespace slib {

// An unknown tag gives null, which the caller has to test for.
SampleDecoder* SampleDecoder::Create(uint16_t formatTag, WaveData* owner) {
  switch (formatTag) {
    case kFormatPcm: return mem::New<PcmDecoder>(owner);
    case kFormatVorbis: return mem::New<VorbisDecoder>(owner);
    case kFormatAdpcm: return mem::New<AdpcmDecoder>(owner);
    default: return nullptr;
  }
}

void SampleDecoder::FinishHeader() { m_pOwner->sampleCount = GetSampleCount(); }

uint32_t SampleDecoder::ReadSource(void* destination, uint32_t offset, uint32_t count) {
  return m_pOwner->ReadSource(destination, offset, count, (m_Flags & kPrefetchedOnly) != 0);
}

void SampleDecoder::MarkPlanar() { m_pOwner->flags &= ~WaveData::kResidentInterleaved; }

uint32_t PcmDecoder::GetSampleCount() {
  const uint32_t channels = m_pOwner->channels;
  // Samples are 16 bits: 4096 bytes of stereo are 1024 frames. Zero channels give 0 instead of a
  // division by zero.
  return channels ? m_pOwner->dataSize / (channels * 2u) : 0;
}

uint32_t PcmDecoder::GetDecodedSize() { return m_pOwner->dataSize; }

// Position, count and result are in bytes. Interleaved or mono data is read straight into the
// destination; planar output goes through a temporary block that is split into one plane per
// channel.
uint32_t PcmDecoder::Read(uint32_t position, void* destination, uint32_t count, uint32_t interleaved,
                          uint32_t stride) {
  const WaveData& w = *m_pOwner;
  if (!destination || !count || position >= w.dataSize) return 0;
  // The position test above keeps this subtraction from wrapping: asking for 200 bytes at 900 of
  // 1000 gives 100.
  if (count > w.dataSize - position) count = w.dataSize - position;
  const uint32_t channels = w.channels;
  if (interleaved || channels <= 1) {
    const uint32_t got = ReadSource(destination, w.dataOffset + position, count);
    if (!interleaved) MarkPlanar();
    return got;
  }
  auto* block = static_cast<int16_t*>(mem::GetAllocator()->Alloc(count));
  if (!block) return 0;
  const uint32_t got = ReadSource(block, w.dataOffset + position, count);
  if (got) {
    // Only whole frames of what was read go to the planes.
    const uint32_t frames = got / channels / 2;
    auto* out = static_cast<uint8_t*>(destination);
    for (uint32_t c = 0; c < channels; ++c) {
      Deinterleave(reinterpret_cast<int16_t*>(out), block, c, channels, frames);
      // The stride between planes is in bytes here, and its lowest bit is dropped to keep each
      // plane aligned for 16-bit samples.
      out += stride & ~1u;
    }
  }
  mem::GetAllocator()->Free(block);
  MarkPlanar();
  return got;
}

// The stride counts samples, not bytes, between planes. Sample 3 of channel 1 in stereo lands at 3
// * 2 + 1 = 7; the size_t casts keep large products from wrapping at 32 bits.
void Interleave(int16_t* out, const int16_t* planes, uint32_t channels, uint32_t count, uint32_t stride) {
  for (uint32_t c = 0; c < channels; ++c) {
    const int16_t* plane = planes + static_cast<size_t>(c) * stride;
    for (uint32_t k = 0; k < count; ++k) out[static_cast<size_t>(k) * channels + c] = plane[k];
  }
}

void Deinterleave(int16_t* out, const int16_t* interleaved, uint32_t channel, uint32_t channels, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) out[k] = interleaved[static_cast<size_t>(k) * channels + channel];
}

}  // namespace slib
