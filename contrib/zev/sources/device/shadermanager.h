#pragma once
// The shader system: it starts from the "Shaders" and "Cache" folders,
// builds the effect description, fills per-technique tables of compiled
// permutations from the compiled-shader file, and resolves shader keys to
// vertex and pixel shader pairs, compiling a missing permutation on demand
// and appending it to the cache files.
#include <atomic>
#include <cstdint>

#include "d3d9/d3dx9.h"
#include "device/cachebuffer.h"
#include "device/effectdescription.h"
#include "device/effectsources.h"
#include "device/growarray.h"
#include "device/shaderbinding.h"
#include "device/shadercache.h"
#include "device/shaderdefines.h"
#include "device/shaderkey.h"
#include "device/shaderobjects.h"
#include "win32/types.h"

namespace zev {

class EffectDescription;
class GraphicsDevice;
struct TechniqueEntry;

struct ShaderSystemSettings {
  const char* mp_ShadersFolder = nullptr;
  const char* mp_CacheFolder = nullptr;
  const char* mp_ShaderFileName = nullptr;  // null: "fxlist_PC.fxl"
  const char* mp_KeyListName = nullptr;     // null: "keyList_PC.kl"
  uint32_t mu32_Further[2] = {};
  uint32_t mu32_PlatformKind = 0;
  uint32_t mu32_Flags = 0;
};

// The compiled permutations of one technique: per stage an open-addressing
// table from a define mask to a shader object (each slot holds a reference).
class TechniqueShaderTable {
 public:
  struct Slot {
    uint32_t mu32_Key[2];
    GfxShader* m_pShader;  // null: empty slot
  };
  struct Table {
    Slot* mp_Slots = nullptr;
    uint32_t mu32_SlotCount = 0;
    uint32_t mu32_Used = 0;
  };

  TechniqueShaderTable();
  ~TechniqueShaderTable();
  TechniqueShaderTable(const TechniqueShaderTable&) = delete;
  TechniqueShaderTable& operator=(const TechniqueShaderTable&) = delete;

  GfxShader* Probe(const ShaderKey& key, bool pixel) const;
  // Stores a shader under a key (its reference passes to the table); one
  // already there is released.
  bool Insert(const ShaderKey& key, bool pixel, GfxShader* shader);
  // Releases every shader; both tables back to 8 empty slots.
  void Empty();
  uint32_t Count(bool pixel) const { return (pixel ? m_Pixel : m_Vertex).mu32_Used; }

  Table m_Vertex;
  Table m_Pixel;
};

struct RecentPair {
  ShaderKey m_Key;
  GfxShader* m_pVertexShader;
  GfxShader* m_pPixelShader;
};

struct PendingPair {
  GfxShader** mp_Pair;  // a vertex and a pixel shader pointer, in this order
  uint32_t mu32_Word;
  ShaderKey m_Key;
};

class ShaderManager : public ShaderRebindInterface {
 public:
  static constexpr uint32_t kFromSettings = 0x1;
  static constexpr uint32_t kRebuildRequested = 0x2;
  static constexpr uint32_t kTransferRequested = 0x4;
  static constexpr uint32_t kFrameStepEnabled = 0x8;
  static constexpr uint32_t kPendingRoom = 1u << 20;
  static constexpr uint32_t kRecentPairs = 8;
  static constexpr uint8_t kGlobalEffect = 254;

  // ---- start-up and shutdown
  // Each device owns one shader system (GraphicsDevice::Shaders); the
  // device's built-in passes and everything drawing on the device look
  // their shaders up in it.
  // Copies the shipped cache to the user cache folder and starts the
  // device's shader system from the executable's "Shaders" and "Cache"
  // folders.
  static bool Startup(GraphicsDevice& device);
  // The same with the folders given: shaders, install cache, and the
  // engine's temporary folder (the user cache is "%s\Cache" inside it).
  static bool StartupFrom(GraphicsDevice& device, const char* shadersFolder, const char* installCache,
                          const char* tempFolder);
  static bool CopyToUserCache(const char* installCache, const char* tempFolder, const char* name);
  // Makes the device's shader system (one already there is kept), loads its
  // cache and binds the device's built-in passes.
  static bool Init(GraphicsDevice& device, uint32_t mode, const ShaderSystemSettings& settings);
  static ShaderManager* Create(GraphicsDevice& device, uint32_t mode, const ShaderSystemSettings& settings);
  // Destroys the device's shader system (nothing when it has none).
  static void Destroy(GraphicsDevice& device);

  bool LoadCache();
  bool BuildEffectDescription(bool keepOld);
  bool LoadDefineFiles();
  uint32_t FrameStep();
  void FlushPendingBuffers();
  void FlushKeyList(bool deleteFirst);
  void ClearRecentPairs();

  // ---- lookups
  uint8_t FindEffect(const char* name) const;
  uint8_t FindTechnique(uint32_t effect, const char* name) const;
  uint64_t FindDefine(uint32_t effect, const char* name) const;
  // The mask of "USE_COMPRESSED_POS" among this system's global defines
  // (0 before the effects are described).
  uint64_t CompressedPositionMask() const { return mu64_CompressedPositions; }
  // Finds an effect and its named techniques and defines in one go; a
  // missing manager or effect leaves every technique at kNoTechnique and
  // every define at 0. Answers the effect's index (kNoEffect when missing).
  static uint8_t FindEffectParts(const ShaderManager* shaders, const char* effect, const char* const* techniqueNames,
                                 uint8_t* techniques, uint32_t techniqueCount, const char* const* defineNames,
                                 uint64_t* defines, uint32_t defineCount);
  // Both take the shader manager's lock: the tables and the recent-pair
  // cache are shared by every thread that looks shaders up.
  void FindShaders(const ShaderKey& key, GfxShader** vertexShader, GfxShader** pixelShader);
  void FindShadersLocked(const ShaderKey& key, GfxShader** vertexShader, GfxShader** pixelShader);
  void ResolvePendingPairs();
  bool AddPendingPair(GfxShader** pair, const ShaderKey& key);
  bool GetNames(uint32_t effect, uint32_t technique, const char** effectName, const char** techniqueName) const;

  // ---- the effect table
  bool BuildEffectTable(EffectDescription* description, bool keepOld);
  bool LoadShaderCache();
  void DestroyEffectTable();
  TechniqueShaderTable* Technique(uint32_t effect, uint32_t technique, bool create);

  // ---- bindings
  bool Bind(ShaderBinding* binding, const ShaderKey& key);
  void Unregister(ShaderBinding* binding);
  void Rebind(ShaderBinding* binding) override;
  // The key a binding is registered with, or null.
  const ShaderKey* RegisteredKey(const ShaderBinding* binding) const;

  // ---- compilation
  d3d9::ID3DXBuffer* CompileShader(const char* effectKey, uint32_t versionIndex, const d3d9::D3DXMACRO* defines,
                                   const char* entryPoint, const ShaderKey& key);
  void SetCompileOptions(const char* options);
  win32::HANDLE OpenShaderCacheFile(const char* name, bool create);

  // ---- state
  // The device that owns the system.
  GraphicsDevice* mp_Device = nullptr;
  // The slots of the compiled shader objects.
  ShaderObjectPools m_Pools;
  EffectDescription* mp_Description = nullptr;
  GrowArray<GrowArray<TechniqueShaderTable*>> m_Effects;
  RecentPair m_Recent[kRecentPairs];
  uint32_t mu32_RecentPosition = 0;
  struct BindingSlot {
    ShaderBinding* mp_Binding;  // null: empty
    ShaderKey m_Key;
  };
  BindingSlot* mp_Bindings = nullptr;
  uint32_t mu32_BindingSlots = 0;
  uint32_t mu32_BindingsUsed = 0;
  GrowArray<PendingPair> m_PendingPairs;

  KeyListFile m_KeyList;
  char* mp_CompileOptions = nullptr;
  char* mp_ShadersFolder = nullptr;
  // The effect files of the shaders folder, read when the system starts.
  EffectSourceList m_EffectSources;
  char* mp_CacheFolder = nullptr;
  char* mp_ShaderFileName = nullptr;
  // Set while the compiled-shader file is worked on under a name of its
  // own: the name it takes when the system shuts down.
  char* mp_FinalShaderFileName = nullptr;
  char* mp_KeyListName = nullptr;
  uint32_t mu32_PlatformKind = 0;
  uint32_t mu32_Mode = 0;
  uint32_t mu32_Flags = 0;
  CacheBuffer m_PendingRecords;
  CacheBuffer m_PendingKeys;
  GfxShader* m_pFallbackVertexShader = nullptr;
  GfxShader* m_pFallbackPixelShader = nullptr;
  win32::HANDLE m_Mutex = nullptr;
  // Compiles run since creation (both stages counted).
  uint32_t mu32_Compiles = 0;
  uint64_t mu64_CompressedPositions = 0;
  // Set once a cache file could not be written (logged once per run; the
  // compiles and the frame step may meet here from two threads).
  std::atomic<bool> mb_CacheWriteFailed{false};
  void NoteCacheWriteFailure(const char* name);
  // A cache file's path as the log shows it.
  const char* ShownCachePath(const char* name, char* buffer, uint32_t size) const;
  void RenameWorkingShaderFile();

 private:
  explicit ShaderManager(GraphicsDevice& device) : mp_Device(&device), m_Pools(&device) {}
  ~ShaderManager() override;
  void Lookup(const ShaderKey& key, bool compile, GfxShader** vertexShader, GfxShader** pixelShader);
  GfxShader* FindInTable(TechniqueShaderTable* table, const ShaderKey& key, bool pixel, bool compile);
  GfxShader* Compile(TechniqueShaderTable* table, const ShaderKey& key, bool pixel, CacheBuffer* writer);
  GfxShader* CompileStage(TechniqueShaderTable* table, const ShaderKey& key, bool pixel, CacheBuffer* writer);
  bool ApplyRecord(TechniqueShaderTable* table, const ShaderCacheRecord& record);
  bool GrowBindings();
  void Lock();
  void Unlock();
};

// The compressed-position mask of the device's shader system (0 without
// one).
uint64_t CompressedPositionMaskOf(const GraphicsDevice& device);

// ---- the compile front end
// Fills the compile defines of a mask: the effect's active defines whose
// bit is set, then every global define of the stage sharing a bit with it.
bool BuildCompileDefines(uint32_t maskLow, uint32_t maskHigh, const GrowArray<DefineEntry>& effectDefines,
                         const GlobalDefineTable& globals, GrowArray<d3d9::D3DXMACRO>* out);
// Appends the platform's fixed defines and the terminator.
bool AddPlatformDefines(GrowArray<d3d9::D3DXMACRO>* list, uint32_t platformKind);
// " --regcount %d" and " --texsign %04X" of a technique's flags.
void FormatCompileOptions(const TechniqueEntry& technique, char* out, uint32_t capacity);
// The profile name of a shader-version index.
const char* ShaderProfile(uint32_t versionIndex);

// Opens the files a shader includes below the Shaders folder, as the
// source writes their names; names that would leave the folder are refused.
class ShaderIncludeHandler : public d3d9::ID3DXInclude {
 public:
  explicit ShaderIncludeHandler(const char* shadersFolder);
  d3d9::HRESULT Open(d3d9::D3DXINCLUDE_TYPE type, const char* fileName, const void* parentData, const void** data,
                     d3d9::UINT* bytes) override;
  d3d9::HRESULT Close(const void* data) override;

  char m_Folder[260];
};

}  // namespace zev
