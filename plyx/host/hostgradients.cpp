/*
 * Makes host bitmaps from ramp records or ready pixels and keeps each one under a handle. The
 * handle is the address of an Entry that pairs the bitmap with its host. Both ways of creating end
 * in Keep, which lists the entry in live_, and Release and Bitmap look a handle up in that list
 * before they read through it.
 */
#include "plyx/host/hostgradients.h"

#include <cstring>
#include <new>

#include "plyx/host/plyxgradient.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

bool PlyxHostGradients::Describe(const uint8_t* record, GradientDescription* out) {
  if (!record || !out) return false;
  // The record holds 16 ratios from byte 0, 16 four-byte colours from byte 16, the stop count at
  // 80 and the kind at 81.
  const uint8_t kind = record[81];
  uint8_t count = record[80];
  if (count > GradientDescription::kMaxStops) count = GradientDescription::kMaxStops;
  if (count == 0 || kind > 2) return false;
  *out = GradientDescription{};
  std::memcpy(out->ratios, record, GradientDescription::kMaxStops);
  std::memcpy(out->colors, record + 16, sizeof(out->colors));
  out->stopCount = count;
  out->shape = kind;
  return true;
}

void* PlyxHostGradients::Create(zev::PlyxHost* host, const uint8_t* record) {
  GradientDescription description;
  if (!host || !Describe(record, &description)) return nullptr;
  const PlyxGradient gradient(description);
  uint32_t width = 0, height = 0;
  gradient.EstimateSize(&width, &height);
  const size_t words = size_t{width} * height;
  auto* pixels = static_cast<uint32_t*>(PlyxMem::Alloc(words * 4, 16, memory_));
  if (!pixels) return nullptr;
  zev::PlyxBitmap* bitmap = nullptr;
  if (gradient.Request(pixels, width, height, GradientBitmap::kARGB) == 0)
    bitmap = host->CreateBitmap(pixels, width, height);
  // The pixels are freed whether or not a bitmap was made, so the host must be done with them when
  // CreateBitmap returns.
  PlyxMem::FreeEntry(pixels);
  return Keep(host, bitmap);
}

void* PlyxHostGradients::CreateFromPixels(zev::PlyxHost* host, const uint32_t* pixels, uint32_t width,
                                          uint32_t height) {
  if (!host || !pixels || !width || !height) return nullptr;
  return Keep(host, host->CreateBitmap(pixels, width, height));
}

void* PlyxHostGradients::Keep(zev::PlyxHost* host, zev::PlyxBitmap* bitmap) {
  if (!bitmap) return nullptr;
  auto* entry = static_cast<Entry*>(PlyxMem::Alloc(sizeof(Entry), alignof(Entry), memory_));
  // From here the bitmap is either listed or given back to its host, so callers have nothing to
  // clean up on null.
  if (!entry || !live_.Append(entry)) {
    if (entry) PlyxMem::FreeEntry(entry);
    host->ReleaseBitmap(bitmap);
    return nullptr;
  }
  *entry = Entry{host, bitmap};
  return entry;
}

// Compares addresses only, so a foreign or already released handle is not read.
bool PlyxHostGradients::Owns(const void* handle) const {
  for (uint32_t i = 0; i < live_.Count(); ++i)
    if (live_[i] == handle) return true;
  return false;
}

void PlyxHostGradients::Release(void* handle) {
  if (!handle || !Owns(handle)) return;
  auto* entry = static_cast<Entry*>(handle);
  live_.Remove(entry);
  entry->host->ReleaseBitmap(entry->bitmap);
  PlyxMem::FreeEntry(entry);
}

// Each Release takes its entry off live_, which is what ends the loop.
void PlyxHostGradients::ReleaseAll() {
  while (live_.Count()) Release(live_[live_.Count() - 1]);
}

const zev::PlyxBitmap* PlyxHostGradients::Bitmap(const void* handle) const {
  return handle && Owns(handle) ? static_cast<const Entry*>(handle)->bitmap : nullptr;
}

}  // namespace plyx
