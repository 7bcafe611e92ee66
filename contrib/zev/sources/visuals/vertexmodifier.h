#pragma once
// VertexModifier: what changes a geometric visual's vertices at draw time
// (skinning, morph targets, GPU morphing). The visual keeps its modifiers in
// a singly linked list it owns; each kind overrides the operations it needs
// and every other one keeps the neutral behaviour below. The loader reads
// them through the kind table (vertexmodifierkinds.h): each kind's registry
// object reads one modifier of its kind.
#include <cstdint>

class SettingsReader;
class StreamReader;
class VisualInstance;
class Zev_geometric;
namespace zev {
class RenderContext;
struct DrawInstance;
class PaletteStore;
}

class VertexModifier {
 public:
  // Modifier flags.
  static constexpr uint32_t kOff = 0x1;
  static constexpr uint32_t kPrimary = 0x2;  // the visual's active modifier
  static constexpr uint32_t kPacked = 0x4;   // its GPU data is packed
  // The kind number every kind without a class of its own answers.
  static constexpr uint32_t kKindPlain = 5;
  static constexpr uint32_t kKindSkin = 2;
  // A skin read from an old file: skeletons do not bind to it.
  static constexpr uint32_t kOldSkin = 0x10000000;

  VertexModifier() = default;
  virtual ~VertexModifier() = default;
  VertexModifier(const VertexModifier&) = delete;
  VertexModifier& operator=(const VertexModifier&) = delete;

  // Called on the kind's registry object: reads one modifier of the kind
  // and returns it, or null (the base reads nothing). A damaged payload
  // marks the reader failed.
  virtual VertexModifier* Load(StreamReader& /*reader*/, SettingsReader& /*in*/) { return nullptr; }
  // Asks for the resources the stored form named; called once the owner's
  // whole payload has been read.
  virtual void RequestResources() {}
  virtual VertexModifier* Create(Zev_geometric* /*owner*/) const { return nullptr; }
  virtual VertexModifier* Clone() const { return nullptr; }
  virtual uint32_t GetKind() const { return kKindPlain; }
  // Forwarded from the owner's Invalidate.
  virtual void Invalidate(VisualInstance* /*instance*/) {}
  virtual void Destroy() { delete this; }
  virtual bool IsActive(VisualInstance* /*instance*/) const { return (mu32_Flags & kOff) == 0; }
  // Per-instance CPU work for a draw on the renderer whose context is
  // given; hands the data on to the next modifier.
  virtual void* Update(VisualInstance* /*instance*/, void* value, zev::RenderContext* /*context*/) { return value; }
  // Lets the modifier follow the owner's current source data.
  virtual void Prepare() {}
  virtual bool IsAnimated() const { return false; }
  // Once per drawn instance and frame; palettes is the drawing renderer's
  // palette store (null without one).
  virtual void* PrepareInstance(zev::PaletteStore* /*palettes*/, VisualInstance* /*instance*/, void* streamData,
                                zev::DrawInstance* /*draw*/, uint32_t /*frame*/) {
    return streamData;
  }
  // Bits 0x1, 0x2, 0x4 select "USE_GEOM0", "USE_GEOM1", "USE_GEOM2".
  virtual uint32_t GetDefineFlags() const { return 0; }
  virtual uint32_t GetExtraStreamCount() const { return 0; }
  // ORed into the owner's vertex-format mask.
  virtual uint32_t GetVertexFormatBits() const { return 0; }
  // The four weights and four bone bytes (byte 0 first) of one of the
  // owner's pointCount points, for its GPU build; false when the kind has
  // no per-point skin or the point is not skinned.
  virtual bool GetPointSkin(uint32_t /*point*/, uint32_t /*pointCount*/, float /*weights*/[4],
                            uint32_t* /*indexWord*/) {
    return false;
  }
  // The skeleton bone ids the modifier's vertices use (a skin's bone
  // table); 0 for a kind without bones.
  virtual uint32_t GetBoneTable(const uint32_t** ids) const {
    if (ids) *ids = nullptr;
    return 0;
  }

  uint32_t mu32_Flags = 0;
  VertexModifier* mp_Next = nullptr;
  Zev_geometric* mp_Owner = nullptr;
};
