#pragma once
// The kinds of texture render sources a texture resource names by number,
// and a table of their prototypes (index = kind). The kinds' classes live
// with the visuals (visuals/rendersources.h), which fill a renderer's table
// as it starts: a prototype may hold what sources made from it need of
// that renderer (its device); the texture loader only reads the table.
#include <cstdint>

class StreamReader;
class Texture;

namespace zev {

class TextureRenderSource;

enum RenderSourceKind : uint32_t {
  kSourceNone = 0,
  kSourceVideoPlayer = 1,
  kSourceViewPoint = 2,
  kSourcePerlinNoise = 3,
  kSourcePlyx = 4,
  kSourcePhotoDisplayer = 5,
  kSourceCameraTracker = 6,
  kSourceKinds = 7,
};

// The table owns its prototypes: setting a kind drops the one it held,
// clearing (and the table's end) drops them all. Kinds out of range are
// ignored (null).
class RenderSourcePrototypes {
 public:
  RenderSourcePrototypes() = default;
  ~RenderSourcePrototypes() { Clear(); }
  RenderSourcePrototypes(const RenderSourcePrototypes&) = delete;
  RenderSourcePrototypes& operator=(const RenderSourcePrototypes&) = delete;

  void Set(uint32_t kind, TextureRenderSource* prototype);
  void Clear();
  TextureRenderSource* Get(uint32_t kind) const { return kind < kSourceKinds ? mp_Prototypes[kind] : nullptr; }

 private:
  TextureRenderSource* mp_Prototypes[kSourceKinds] = {};
};

// The generator block of a texture resource: reads the kind, makes the
// kind's source for the texture from the table given (a "ViewPoint" source
// without parameters for an unknown kind or one without a prototype; no
// source without a table) and lets it read its parameters; the source's
// flags join the texture's. False when the parameters are damaged (the
// texture then has no source).
bool LoadRenderSource(Texture* texture, StreamReader& reader, const RenderSourcePrototypes* prototypes);

}  // namespace zev
