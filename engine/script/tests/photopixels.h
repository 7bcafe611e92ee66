#pragma once
// Test helpers over the photo album: a stored photo's decoded pixel and a
// loose colour comparison (JPEG moves colours a little).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/photoalbum.h"
#include "storage/photo/photojpeg.h"

namespace phototest {

// The decoded RGB pixel (x, y) of a stored photo; empty when the photo is
// missing or does not decode.
inline std::vector<int> DecodedPixel(uint32_t id, int x, int y) {
  PhotoRecord* r = PhotoAlbum::FindPhoto(id);
  if (r == nullptr) return {};
  std::vector<uint8_t> rgb(size_t{r->mu16_Width} * r->mu16_Height * 3);
  PhotoJpegJob job;
  job.m_pPixels = rgb.data();
  job.mu64_PixelsSize = rgb.size();
  PhotoJpeg_Decode(&job, r->Data(), r->DataSize());
  if (job.mi32_Failed != 0) return {};
  const uint8_t* p = &rgb[(size_t(y) * r->mu16_Width + x) * 3];
  return {p[0], p[1], p[2]};
}

inline void ExpectNear(const std::vector<int>& got, const std::vector<int>& want) {
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 12) << i;
}

}  // namespace phototest
