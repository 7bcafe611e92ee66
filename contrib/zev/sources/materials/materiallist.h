#pragma once
// The material list a visual draws with: a preloader resource shared by
// every visual and instance that names it, held by counted references.
// Only its life cycle lives here so far; its groups, reading and
// preparation come with the material resources.
#include <cstdint>

class MaterialList {
 public:
  MaterialList() = default;
  virtual ~MaterialList() = default;
  MaterialList(const MaterialList&) = delete;
  MaterialList& operator=(const MaterialList&) = delete;

  // Drops one preloader reference and destroys the list when it was the
  // last one (or when no preloader holds it).
  void Release();
  // Adds one preloader reference (skipped for null or without a preloader).
  static void AddRef(MaterialList* list);
};
