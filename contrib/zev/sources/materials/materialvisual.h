#pragma once
// The visual as its material list sees it.
#include <cstdint>

class MaterialList;

// What a list asks of the visual it serves (implemented by the visuals):
// the geometry whose elements name its entries, and which entries need
// preparing.
class MaterialVisual {
 public:
  // The geometry of a level (0xFFFFFFFF: the visual's own); null for kinds
  // without geometry.
  virtual MaterialVisual* GetGeometry(uint32_t level) = 0;
  virtual uint32_t GetElementCount() = 0;
  // A geometry's element is a GeomElement.
  virtual void* GetElement(uint32_t index) = 0;
  // Marks the entries of the list the visual uses; 0 when it marks none.
  virtual uint32_t MarkUsedMaterials(MaterialList* list) = 0;

 protected:
  ~MaterialVisual() = default;
};
