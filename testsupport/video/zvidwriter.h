#pragma once
// Writes "ZVID" containers (platform/bink/include/bink/zvid.h) for tests,
// benchmarks and the demo data. Every plane sample is a function of frame,
// plane and position (ZvidSample), so a reader can check what it decoded.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bink/zvid.h"

namespace testsupport::video {

struct ZvidSpec {
  uint32_t width = 32;
  uint32_t height = 18;
  uint32_t frames = 10;
  uint32_t rate = 25;
  uint32_t rateDiv = 1;
  bool alpha = false;
  // Every n-th frame (0-based) is a key frame; frame 0 always is.
  uint32_t keyEvery = 4;
};

// Plane numbers of ZvidSample: 0 Y, 1 cR, 2 cB, 3 A.
inline uint8_t ZvidSample(uint32_t frame, uint32_t plane, uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(frame * 37 + plane * 61 + x * 3 + y * 7);
}

inline void ZvidPut32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> WriteZvid(const ZvidSpec& spec) {
  std::vector<uint8_t> out;
  out.insert(out.end(), {'Z', 'V', 'I', 'D'});
  ZvidPut32(out, binkapi::kZvidVersion);
  ZvidPut32(out, spec.width);
  ZvidPut32(out, spec.height);
  ZvidPut32(out, spec.frames);
  ZvidPut32(out, spec.rate);
  ZvidPut32(out, spec.rateDiv);
  ZvidPut32(out, spec.alpha ? binkapi::kZvidFlagAlpha : 0);
  std::vector<uint8_t> keys((spec.frames + 7) / 8, 0);
  for (uint32_t i = 0; i < spec.frames; ++i) {
    if (i == 0 || (spec.keyEvery && i % spec.keyEvery == 0)) keys[i / 8] |= static_cast<uint8_t>(1u << (i & 7));
  }
  out.insert(out.end(), keys.begin(), keys.end());
  const uint64_t frameSize = binkapi::ZvidFrameSize(spec.width, spec.height, spec.alpha);
  uint64_t offset = binkapi::ZvidTableOffset(spec.frames) + uint64_t{spec.frames} * binkapi::kZvidTableEntrySize;
  for (uint32_t i = 0; i < spec.frames; ++i) {
    ZvidPut32(out, static_cast<uint32_t>(offset));
    ZvidPut32(out, static_cast<uint32_t>(offset >> 32));
    ZvidPut32(out, static_cast<uint32_t>(frameSize));
    offset += frameSize;
  }
  const uint32_t cw = binkapi::ZvidChromaSide(spec.width);
  const uint32_t ch = binkapi::ZvidChromaSide(spec.height);
  for (uint32_t frame = 0; frame < spec.frames; ++frame) {
    auto plane = [&](uint32_t number, uint32_t w, uint32_t h) {
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) out.push_back(ZvidSample(frame, number, x, y));
      }
    };
    plane(0, spec.width, spec.height);
    plane(1, cw, ch);
    plane(2, cw, ch);
    if (spec.alpha) plane(3, spec.width, spec.height);
  }
  return out;
}

// A single-frame clip.
inline std::vector<uint8_t> WriteZvidOneFrame(uint32_t width, uint32_t height) {
  ZvidSpec spec;
  spec.width = width;
  spec.height = height;
  spec.frames = 1;
  return WriteZvid(spec);
}

// A clip whose last frame is cut in half: reading it sets the read-error flag.
inline std::vector<uint8_t> WriteZvidTruncatedLastFrame(const ZvidSpec& spec) {
  std::vector<uint8_t> out = WriteZvid(spec);
  out.resize(out.size() - binkapi::ZvidFrameSize(spec.width, spec.height, spec.alpha) / 2);
  return out;
}

}  // namespace testsupport::video
