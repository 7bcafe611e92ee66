#pragma once
// The table of vertex-modifier kinds the geometric loader reads through:
// eleven entries {name, registry object}, indexed by the stored kind word.
// Kinds without a class of their own are served by a base object, whose
// load gives no modifier; kind 7 has neither name nor object. Engine
// creation sets the table up and application shutdown tears it down
// (materials::ServicesInterface); the skin kind's object is added by the
// library that implements skinning.
#include <cstdint>

class SettingsReader;
class StreamReader;
class VertexModifier;

namespace zev {

class VertexModifierKindTable {
 public:
  static constexpr uint32_t kKindCount = 11;
  static constexpr uint32_t kKindGpuMorph = 1;
  static constexpr uint32_t kKindSkin = 2;
  static constexpr uint32_t kKindMorphing = 3;
  static constexpr uint32_t kKindNone = 7;

  // Fills the table (every object allocated apart); false when memory ran
  // out (the table is then left empty). A second call changes nothing.
  static bool Init();
  // Destroys every object present; the table is empty afterwards.
  static void Shutdown();
  static bool IsInitialised();
  // Null for kind 7 and kinds past the table.
  static const char* GetName(uint32_t kind);
  static VertexModifier* GetObject(uint32_t kind);
  // Puts the skin kind's registry object in place (the table then owns it
  // and destroys it at shutdown); false when the table is not set up or
  // already holds one.
  static bool InstallSkin(VertexModifier* object);

  // Reads one modifier of that kind. `known` is false when the kind has
  // no registry object: its data carries no length, so the caller cannot
  // read past it. A known kind may still give no modifier.
  static VertexModifier* Load(StreamReader& reader, SettingsReader& in, uint32_t kind, bool* known);
};

}  // namespace zev
