#pragma once
// The kinds of texture render sources a texture resource names by number,
// and the table of their prototypes (index = kind). The kinds' classes live
// with the visuals (visuals/rendersources.h), which fill the table as the
// renderer starts; the texture loader only reads it.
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
// destroying drops them all. Kinds out of range are ignored (null).
void SetRenderSourcePrototype(uint32_t kind, TextureRenderSource* prototype);
void DestroyRenderSourcePrototypes();
TextureRenderSource* GetRenderSourcePrototype(uint32_t kind);

// The generator block of a texture resource: reads the kind, makes the
// kind's source for the texture (a "ViewPoint" source without parameters
// for an unknown kind or one without a prototype) and lets it read its
// parameters; the source's flags join the texture's. False when the
// parameters are damaged (the texture then has no source).
bool LoadRenderSource(Texture* texture, StreamReader& reader);

}  // namespace zev
