/*
 * Each style callback builds a zeroed ShapeFill and hands it to Add, which appends it and returns
 * its position plus one. At and SourceAt turn that number back into an entry, so the replay has to
 * run before the edges are filled. Styles and bitmap sources sit in two arrays that grow together
 * and are freed with the object, while the sources themselves are only borrowed.
 */
#pragma once
// The fill styles a drawing's replay activates, by the fill index their
// edges carry (from 1), kept for the renderers that fill its edges.
#include <cstdint>
#include <cstring>

#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/classes/shapes/shapereader.h"
#include "plyx/core/render/tessellator.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

class DrawingStyles final : public DrawingSink {
 public:
  explicit DrawingStyles(MemContext* memory) : memory_(memory) {}
  ~DrawingStyles() override {
    if (styles_) PlyxMem::FreeEntry(styles_);
    if (sources_) PlyxMem::FreeEntry(sources_);
  }
  // The destructor frees both arrays, so a copy would free them a second time.
  DrawingStyles(const DrawingStyles&) = delete;
  DrawingStyles& operator=(const DrawingStyles&) = delete;

  // Index 0 and indexes past the count give null. The pointer holds only until a later Add moves
  // the array.
  const ShapeFill* At(uint16_t index) const { return index && index <= count_ ? &styles_[index - 1] : nullptr; }
  // The bitmap view a bitmap style fills with (null for other styles).
  const void* SourceAt(uint16_t index) const { return index && index <= count_ ? sources_[index - 1] : nullptr; }

  uint16_t SolidStyle(uint32_t rgba) override {
    ShapeFill f{};
    f.kind = ShapeFill::kSolid;
    f.color = rgba;
    return Add(f);
  }
  uint16_t GradientStyle(const DrawGradient& g, const FixedMatrix& matrix, bool linear) override {
    ShapeFill f{};
    f.kind = ShapeFill::kGradient;
    f.type = linear ? 0x10 : 0x12;
    f.gradient.matrix = matrix;
    f.gradient.count = g.count > DrawGradient::kMaxStops ? DrawGradient::kMaxStops : g.count;
    for (int i = 0; i < f.gradient.count; ++i) {
      f.gradient.ratios[i] = g.ratios[i];
      // Packed with the first channel lowest: 255, 128, 0, 255 becomes 0xFF0080FF.
      f.gradient.colors[i] = g.colors[i][0] | g.colors[i][1] << 8 | g.colors[i][2] << 16 |
                             static_cast<uint32_t>(g.colors[i][3]) << 24;
      if (g.colors[i][3] < 255) f.gradient.translucent = true;
    }
    return Add(f);
  }
  uint16_t BitmapStyle(void* source, const FixedMatrix& matrix, bool clipped, bool smoothed) override {
    ShapeFill f{};
    f.kind = ShapeFill::kBitmap;
    // Clipped sets bit 0 and unsmoothed sets bit 1, so a clipped, unsmoothed bitmap gets 0x43 and
    // a repeating, smoothed one 0x40.
    f.type = static_cast<uint8_t>(0x40 | (clipped ? 1 : 0) | (smoothed ? 0 : 2));
    f.matrix = matrix;
    return Add(f, source);
  }

 private:
  // Returns 0, the index for no fill, when the table is full or memory runs out; the entries
  // already held stay valid.
  uint16_t Add(const ShapeFill& f, const void* source = nullptr) {
    if (count_ >= Tessellator::kMaxFills) return 0;
    if (count_ == capacity_) {
      const uint32_t grown = capacity_ ? capacity_ * 2 : 8;
      auto* n = static_cast<ShapeFill*>(PlyxMem::Alloc(sizeof(ShapeFill) * grown, alignof(ShapeFill), memory_));
      auto* s = static_cast<const void**>(PlyxMem::Alloc(sizeof(void*) * grown, alignof(void*), memory_));
      if (!n || !s) {
        if (n) PlyxMem::FreeEntry(n);
        if (s) PlyxMem::FreeEntry(s);
        return 0;
      }
      if (styles_) {
        std::memcpy(static_cast<void*>(n), styles_, sizeof(ShapeFill) * count_);
        std::memcpy(static_cast<void*>(s), sources_, sizeof(void*) * count_);
        PlyxMem::FreeEntry(styles_);
        PlyxMem::FreeEntry(sources_);
      }
      styles_ = n;
      sources_ = s;
      capacity_ = grown;
    }
    sources_[count_] = source;
    styles_[count_++] = f;
    return static_cast<uint16_t>(count_);
  }
  MemContext* memory_;
  ShapeFill* styles_ = nullptr;
  const void** sources_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace plyx
