#pragma once
// The effect description: per effect its key, the CRC-32 of its
// include-expanded source, its techniques with their shader entry points
// and compile flags, the permutation defines its directives test and the
// bool constants it declares. Positions are the indices of shader keys:
// effects by position in the list, techniques by position in their effect,
// defines by bit. A stored description is merged with each fresh scan so
// that positions stay and vanished entries age instead of disappearing.
#include <cstdint>

#include "device/growarray.h"
#include "device/shaderdefines.h"

namespace zev {

class EffectSourceList;

struct TechniqueEntry {
  char* mp_Name;
  char* mp_VertexShader;  // empty when the technique has no vertex shader
  char* mp_PixelShader;   // empty when the technique has no pixel shader
  // Texture signature, register count and two further values (0).
  uint16_t mu16_Values[4];
  uint8_t mu8_Age;

  uint16_t TextureSignature() const { return mu16_Values[0]; }
  uint16_t RegisterCount() const { return mu16_Values[1]; }
};

struct DefineEntry {
  char* mp_Name;
  uint8_t mu8_Age;  // 0: active
};

struct BoolConstantEntry {
  char m_Name[128];
  uint8_t mu8_FirstRegister;  // 255: not set
  uint8_t mu8_Count;
  int32_t ms32_Offset;
};

struct EffectEntry {
  char* mp_Key;
  GrowArray<BoolConstantEntry> m_BoolConstants;
  uint32_t mu32_ParseCursor;
  GrowArray<TechniqueEntry> m_Techniques;
  GrowArray<DefineEntry> m_Defines;
  uint32_t mu32_SourceCrc;
  uint32_t mu32_Changed;
  uint16_t mu16_UsedBoolRegisters;
  uint8_t mu8_Age;

  // The three text scans over an include-expanded text.
  void ScanTechniques(const char* text);
  // The names tested that the text does not define, less those of globals
  // (null: no global tables).
  void ScanDefines(const char* text, const GlobalDefineTables* globals);
  void ScanBoolConstants(const char* text);
  // Frees every name and array.
  void Release();
  // A deep copy of other into this (zeroed) entry.
  bool CopyFrom(const EffectEntry& other);
};

class EffectDescription {
 public:
  static constexpr uint32_t kVersion = 24;
  static constexpr uint8_t kNoEffect = 255;
  static constexpr uint8_t kNoTechnique = 143;
  // Entries a list takes before it evicts its oldest.
  static constexpr uint32_t kMaxListLength = 255;

  // Described against the global define tables of one shader system (their
  // names are not the effects' own; their stamps mark the file).
  explicit EffectDescription(const GlobalDefineTables* globals = nullptr) : mp_Globals(globals) {}
  ~EffectDescription() { Release(); }

  // Appends the effect of a key from the sources (parsed, or taken over
  // from the previous description when its source is unchanged).
  bool AddEffect(const EffectSourceList& sources, const char* key);
  // Builds a fresh description from the sources.
  bool BuildFromSources(const EffectSourceList& sources, EffectDescription* previous);

  // Reads the description file of a cache folder: false when missing,
  // damaged, of another version (deleted; *oldFormat set below 24) or made
  // with other define files (left in place).
  bool Read(const char* cacheFolder, const char* name, bool* oldFormat);
  // Parses a description image (the file's bytes); false when damaged.
  bool ReadImage(const uint8_t* data, uint32_t size, bool* oldFormat, uint32_t* version);
  bool Write(const char* cacheFolder, const char* name, uint32_t platformKind) const;
  // The file's bytes.
  bool WriteImage(uint8_t** data, uint32_t* size) const;

  // Merges mp_Previous (the fresh description) into this stored one; true
  // when anything changed.
  bool Merge();

  uint8_t FindEffect(const char* name) const;
  uint8_t FindTechnique(uint32_t effect, const char* name) const;
  uint64_t FindDefine(uint32_t effect, const char* name) const;

  uint32_t Count() const { return m_Entries.Count(); }
  EffectEntry& operator[](uint32_t i) { return m_Entries[i]; }
  const EffectEntry& operator[](uint32_t i) const { return m_Entries[i]; }
  void Release();

  GrowArray<EffectEntry> m_Entries;
  EffectDescription* mp_Previous = nullptr;

 private:
  uint32_t VertexStamp() const { return mp_Globals ? mp_Globals->m_Vertex.mu32_Stamp : 0; }
  uint32_t PixelStamp() const { return mp_Globals ? mp_Globals->m_Pixel.mu32_Stamp : 0; }
  const GlobalDefineTables* mp_Globals = nullptr;
};

}  // namespace zev
