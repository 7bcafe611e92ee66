// Shader lookup: the per-technique tables of compiled permutations, the
// recent-pair cache, compilation on demand, loading the compiled-shader
// file into the tables, and the registry of shader bindings.
#include <cstring>
#include <new>

#include "device/effectsources.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/shaderfiles.h"
#include "device/shadermanager.h"
#include "device/shaderobjects.h"
#include "kernel/app/log.h"
#include "kernel/platform/sysfile.h"

namespace zev {

namespace {

// Slot counts start at a power of two and only double from there, because the probes wrap round
// with count - 1 used as a bit mask.
constexpr uint32_t kFirstSlots = 8;
constexpr uint32_t kFirstBindingSlots = 64;
constexpr uint32_t kVertexVersion = 5;   // vs_3_0
constexpr uint32_t kPixelVersion = 16;   // ps_3_0
constexpr uint32_t kOptionsSize = 256;

// The table key of a stage: the vertex table keeps words 0 and 1 with the
// low 12 bits (effect, technique, stage) masked off, so that only the
// define mask counts; the pixel table keeps word 2 and the mask bits of
// word 3.
void TableKey(const ShaderKey& key, bool pixel, uint32_t out[2]) {
  if (pixel) {
    out[0] = key.mu32_Words[2];
    out[1] = key.mu32_Words[3] & 0xFFFFF;
  } else {
    // Vertex mask bits 0 to 19 sit in bits 12 to 31 of word 0, and bits 20 to 51 in word 1. Mask
    // 0x100001 thus gives the table key {0x1000, 1}, whatever effect and technique the key names.
    out[0] = key.mu32_Words[0] & ~0xFFFu;
    out[1] = key.mu32_Words[1];
  }
}

// The parentheses after new[] zero the slots, and a null shader is what marks a slot as empty.
// When memory runs out the table is left with zero slots, a state that FindSlot answers with
// nullptr and Insert repairs by allocating again.
bool AllocateTable(TechniqueShaderTable::Table* table, uint32_t slots) {
  table->mp_Slots = new (std::nothrow) TechniqueShaderTable::Slot[slots]();
  table->mu32_SlotCount = table->mp_Slots ? slots : 0;
  table->mu32_Used = 0;
  return table->mp_Slots != nullptr;
}

// Linear probing: returns the slot that holds the key, or the empty slot where it would go, so the
// caller tests m_pShader to tell the two apart. The loop ends only because Insert keeps at least a
// quarter of the slots empty.
TechniqueShaderTable::Slot* FindSlot(const TechniqueShaderTable::Table& table, const uint32_t key[2]) {
  if (!table.mu32_SlotCount) return nullptr;
  const uint32_t mask = table.mu32_SlotCount - 1;
  for (uint32_t i = Hash::Mix64(key[0], key[1]) & mask;; i = (i + 1) & mask) {
    TechniqueShaderTable::Slot& slot = table.mp_Slots[i];
    if (!slot.m_pShader || (slot.mu32_Key[0] == key[0] && slot.mu32_Key[1] == key[1])) return &slot;
  }
}

// Each occupied slot owns one reference. A shader shared by several keys is therefore released
// once per slot, which matches the AddRef made for each alias in ApplyRecord.
void ReleaseTable(TechniqueShaderTable::Table* table) {
  for (uint32_t i = 0; i < table->mu32_SlotCount; ++i) {
    if (table->mp_Slots[i].m_pShader) table->mp_Slots[i].m_pShader->Release();
  }
  delete[] table->mp_Slots;
  table->mp_Slots = nullptr;
  table->mu32_SlotCount = table->mu32_Used = 0;
}

// A shader object can exist with no D3D object behind it, so a non-null GfxShader pointer alone
// does not mean there is a compiled shader to use.
bool HasD3D(const GfxShader* shader) { return shader && shader->m_pD3DObject; }

// The 32-bit mix of the binding registry, over the 64-bit hash of the
// binding's address.
uint32_t BindingHome(const ShaderBinding* binding, uint32_t slots) {
  // The home depends on the slot count, so entries cannot keep their positions when the registry
  // grows; GrowBindings places each one anew.
  return static_cast<uint32_t>(ShaderBinding::HashAddress(binding)) & (slots - 1);
}

}  // namespace

// ---- technique tables

TechniqueShaderTable::TechniqueShaderTable() {
  AllocateTable(&m_Vertex, kFirstSlots);
  AllocateTable(&m_Pixel, kFirstSlots);
}

TechniqueShaderTable::~TechniqueShaderTable() {
  ReleaseTable(&m_Vertex);
  ReleaseTable(&m_Pixel);
}

// The pointer is lent without an added reference. A null slot pointer, an empty slot and a table
// without slots all come back as nullptr.
GfxShader* TechniqueShaderTable::Probe(const ShaderKey& key, bool pixel) const {
  uint32_t words[2];
  TableKey(key, pixel, words);
  const Slot* slot = FindSlot(pixel ? m_Pixel : m_Vertex, words);
  return slot ? slot->m_pShader : nullptr;
}

// On success the table takes over the caller's reference to shader. On false nothing was stored
// and the caller still has to release it.
bool TechniqueShaderTable::Insert(const ShaderKey& key, bool pixel, GfxShader* shader) {
  Table& table = pixel ? m_Pixel : m_Vertex;
  uint32_t words[2];
  TableKey(key, pixel, words);
  // Grows at three quarters full: with 8 slots the seventh key finds 6 used, 24 >= 24 holds, and
  // the table goes to 16. A table with zero slots also passes the test (0 >= 0) and gets its first
  // slots here.
  if (table.mu32_Used * 4 >= table.mu32_SlotCount * 3) {
    Table bigger;
    if (!AllocateTable(&bigger, table.mu32_SlotCount ? table.mu32_SlotCount * 2 : kFirstSlots)) return false;
    for (uint32_t i = 0; i < table.mu32_SlotCount; ++i) {
      if (!table.mp_Slots[i].m_pShader) continue;
      *FindSlot(bigger, table.mp_Slots[i].mu32_Key) = table.mp_Slots[i];
      ++bigger.mu32_Used;
    }
    // The references moved along with the copied slots, so the old array is freed without
    // releasing any shader.
    delete[] table.mp_Slots;
    table = bigger;
  }
  Slot* slot = FindSlot(table, words);
  if (slot->m_pShader) {
    // A different shader under the same key is replaced, and the reference the slot held on it
    // ends here.
    if (slot->m_pShader != shader) slot->m_pShader->Release();
  } else {
    ++table.mu32_Used;
  }
  slot->mu32_Key[0] = words[0];
  slot->mu32_Key[1] = words[1];
  slot->m_pShader = shader;
  return true;
}

// Pointers handed out by Probe lose the table's reference here, so whoever empties a table must
// also drop the places that still remember them, as BuildEffectTable does for the device and the
// recent pairs.
void TechniqueShaderTable::Empty() {
  ReleaseTable(&m_Vertex);
  ReleaseTable(&m_Pixel);
  AllocateTable(&m_Vertex, kFirstSlots);
  AllocateTable(&m_Pixel, kFirstSlots);
}

// ---- the effect table

TechniqueShaderTable* ShaderManager::Technique(uint32_t effect, uint32_t technique, bool create) {
  if (effect >= m_Effects.Count()) {
    // A key has 7 bits for the effect and 4 for the technique, so indices from 128 and 16 upwards
    // could not be told apart in a key and get no table.
    if (!create || effect >= 128) return nullptr;
    while (m_Effects.Count() <= effect) {
      if (!m_Effects.Append()) return nullptr;
    }
  }
  GrowArray<TechniqueShaderTable*>& techniques = m_Effects[effect];
  if (technique >= techniques.Count()) {
    if (!create || technique >= 16) return nullptr;
    while (techniques.Count() <= technique) {
      if (!techniques.Append()) return nullptr;
    }
  }
  // Without create, an index within range can still give nullptr, because its table has not been
  // made yet.
  if (!techniques[technique] && create) techniques[technique] = new (std::nothrow) TechniqueShaderTable();
  return techniques[technique];
}

// Takes ownership of description and makes the tables for its techniques. With keepOld it stops
// there; otherwise the effects marked as changed lose their compiled shaders, and what may still
// point at those shaders is cleared after them.
bool ShaderManager::BuildEffectTable(EffectDescription* description, bool keepOld) {
  // The table owns one description; one it replaces goes (also with the
  // keep flag, which only keeps the compiled shaders).
  if (mp_Description && mp_Description != description) delete mp_Description;
  mp_Description = description;
  for (uint32_t e = 0; e < description->Count(); ++e) {
    const uint32_t techniques = (*description)[e].m_Techniques.Count();
    for (uint32_t t = 0; t < techniques && t < 16 && e < 128; ++t) Technique(e, t, true);
  }
  if (keepOld) return true;
  for (uint32_t e = 0; e < description->Count() && e < m_Effects.Count(); ++e) {
    if (!(*description)[e].mu32_Changed) continue;
    for (uint32_t t = 0; t < m_Effects[e].Count(); ++t) {
      if (m_Effects[e][t]) m_Effects[e][t]->Empty();
    }
  }
  // The tables just emptied may have held the last reference to shaders that the device or the
  // recent pairs still point to. Both are cleared as a whole, not effect by effect.
  if (mp_Device) mp_Device->ForgetBoundShaders();
  ClearRecentPairs();
  // Bindings of a changed effect lose kBound but stay registered with their key, so Rebind can
  // still find the key and look the shaders up again.
  for (uint32_t i = 0; i < mu32_BindingSlots; ++i) {
    BindingSlot& slot = mp_Bindings[i];
    if (!slot.mp_Binding) continue;
    const uint32_t effect = slot.m_Key.Effect();
    if (effect < description->Count() && (*description)[effect].mu32_Changed)
      slot.mp_Binding->mu32_Flags &= ~ShaderBinding::kBound;
  }
  return true;
}

// Runs both at shutdown and at the start of LoadCache, so it leaves null pointers and zero counts
// from which the tables and the registry can be filled again.
void ShaderManager::DestroyEffectTable() {
  for (uint32_t e = 0; e < m_Effects.Count(); ++e) {
    for (uint32_t t = 0; t < m_Effects[e].Count(); ++t) delete m_Effects[e][t];
    m_Effects[e].Free();
  }
  m_Effects.Free();
  delete mp_Description;
  mp_Description = nullptr;
  m_EffectSources.Free();
  ClearRecentPairs();
  // The bindings still registered are no longer: they forget this system.
  for (uint32_t i = 0; i < mu32_BindingSlots; ++i) {
    if (ShaderBinding* binding = mp_Bindings[i].mp_Binding; binding && binding->mp_Shaders == this)
      binding->mp_Shaders = nullptr;
  }
  delete[] mp_Bindings;
  mp_Bindings = nullptr;
  mu32_BindingSlots = mu32_BindingsUsed = 0;
  m_PendingPairs.Free();
}

// The pairs hold no references of their own, so they have to be cleared whenever a table gives up
// its shaders. The 0xFF bytes mark an entry as unused.
void ShaderManager::ClearRecentPairs() {
  for (RecentPair& pair : m_Recent) {
    std::memset(&pair.m_Key, 0xFF, sizeof(pair.m_Key));
    pair.m_pVertexShader = pair.m_pPixelShader = nullptr;
  }
  mu32_RecentPosition = 0;
}

// ---- names

uint8_t ShaderManager::FindEffect(const char* name) const {
  return mp_Description ? mp_Description->FindEffect(name) : EffectDescription::kNoEffect;
}

uint8_t ShaderManager::FindTechnique(uint32_t effect, const char* name) const {
  return mp_Description ? mp_Description->FindTechnique(effect, name) : EffectDescription::kNoTechnique;
}

// The effect's own define wins over a global one of the same name. A mask of 0 counts as not
// found, and kGlobalEffect goes straight to the global tables.
uint64_t ShaderManager::FindDefine(uint32_t effect, const char* name) const {
  if (effect != kGlobalEffect && mp_Description) {
    if (const uint64_t mask = mp_Description->FindDefine(effect, name)) return mask;
  }
  if (const GlobalDefine* define = mp_Device->GetDefineTables().Find(name)) return define->mu64_Mask;
  return 0;
}

// Fills every element of both output arrays even when shaders is null or the effect is unknown, so
// callers can use the arrays without testing the result first.
uint8_t ShaderManager::FindEffectParts(const ShaderManager* shaders, const char* effect,
                                       const char* const* techniqueNames, uint8_t* techniques,
                                       uint32_t techniqueCount, const char* const* defineNames, uint64_t* defines,
                                       uint32_t defineCount) {
  const uint8_t found = shaders ? shaders->FindEffect(effect) : EffectDescription::kNoEffect;
  const bool present = found != EffectDescription::kNoEffect;
  for (uint32_t i = 0; i < techniqueCount; ++i)
    techniques[i] = present ? shaders->FindTechnique(found, techniqueNames[i]) : EffectDescription::kNoTechnique;
  for (uint32_t i = 0; i < defineCount; ++i) defines[i] = present ? shaders->FindDefine(found, defineNames[i]) : 0;
  return found;
}

bool ShaderManager::GetNames(uint32_t effect, uint32_t technique, const char** effectName,
                             const char** techniqueName) const {
  // The outputs are left untouched on false. On true they point at the description's own strings,
  // so they should not be kept across a rebuild that replaces the description.
  if (!mp_Description || effect >= mp_Description->Count() ||
      technique >= (*mp_Description)[effect].m_Techniques.Count())
    return false;
  *effectName = (*mp_Description)[effect].mp_Key;
  *techniqueName = (*mp_Description)[effect].m_Techniques[technique].mp_Name;
  return true;
}

// ---- lookups

void ShaderManager::FindShaders(const ShaderKey& key, GfxShader** vertexShader, GfxShader** pixelShader) {
  // Mode 1 looks up without compiling, so a permutation missing from the tables yields the
  // fallback shader there.
  Lock();
  Lookup(key, mu32_Mode != 1, vertexShader, pixelShader);
  Unlock();
}

// Compiles a missing permutation whatever the mode is. It takes the lock itself, also when the
// caller already holds it, as ResolvePendingPairs does.
void ShaderManager::FindShadersLocked(const ShaderKey& key, GfxShader** vertexShader, GfxShader** pixelShader) {
  Lock();
  Lookup(key, true, vertexShader, pixelShader);
  Unlock();
}

// Must run under the lock. The recent pairs are compared on all 16 bytes of the key as passed in,
// before the stage bit is changed, and a hit skips both table probes.
void ShaderManager::Lookup(const ShaderKey& key, bool compile, GfxShader** vertexShader, GfxShader** pixelShader) {
  for (const RecentPair& pair : m_Recent) {
    if (std::memcmp(&pair.m_Key, &key, sizeof(key)) == 0) {
      *vertexShader = pair.m_pVertexShader;
      *pixelShader = pair.m_pPixelShader;
      return;
    }
  }
  TechniqueShaderTable* table = Technique(key.Effect(), key.Technique(), false);
  ShaderKey stageKey = key;
  stageKey.SetStage(false);
  GfxShader* vertex = FindInTable(table, stageKey, false, compile);
  stageKey.SetStage(true);
  GfxShader* pixel = FindInTable(table, stageKey, true, compile);
  // Only complete pairs are remembered. A fallback kept here would go on being returned for this
  // key even after the real shader had reached the table.
  if (HasD3D(vertex) && HasD3D(pixel)) {
    // The position walks backwards and wraps through unsigned arithmetic: from 0 it goes to
    // kRecentPairs - 1, so the oldest pair is overwritten next. This needs kRecentPairs to be a
    // power of two.
    const uint32_t slot = (mu32_RecentPosition - 1) & (kRecentPairs - 1);
    m_Recent[slot] = {key, vertex, pixel};
    mu32_RecentPosition = slot;
  }
  *vertexShader = vertex;
  *pixelShader = pixel;
}

// The fallback is returned when the technique has no table, when compiling is not allowed, or when
// the compile could store nothing. A permutation that failed earlier is found by Probe, so its
// shader object is returned instead and no new compile starts.
GfxShader* ShaderManager::FindInTable(TechniqueShaderTable* table, const ShaderKey& key, bool pixel, bool compile) {
  GfxShader* fallback = pixel ? m_pFallbackPixelShader : m_pFallbackVertexShader;
  if (!table) return fallback;
  if (GfxShader* found = table->Probe(key, pixel)) return found;
  if (!compile) return fallback;
  // The key goes to the key list before the compile, so a crash in the
  // compile still leaves the permutation known.
  KeyListFile::AppendKey(m_PendingKeys, key, mu32_PlatformKind);
  FlushKeyList(false);
  GfxShader* compiled = Compile(table, key, pixel, nullptr);
  return compiled ? compiled : fallback;
}

// Builds both stages from the one key, which still carries both masks, and returns the stage asked
// for. When Lookup misses on the vertex shader, its pixel probe right after therefore finds the
// shader made here.
GfxShader* ShaderManager::Compile(TechniqueShaderTable* table, const ShaderKey& key, bool pixel, CacheBuffer* writer) {
  GfxShader* pixelShader = CompileStage(table, key, true, writer);
  GfxShader* vertexShader = CompileStage(table, key, false, writer);
  return pixel ? pixelShader : vertexShader;
}

// Returns nullptr when the effect or technique is not in the description, or when the object
// cannot be created or stored. A compile that fails still yields a shader object, so the caller
// has to look at its D3D object to know the outcome.
GfxShader* ShaderManager::CompileStage(TechniqueShaderTable* table, const ShaderKey& key, bool pixel,
                                       CacheBuffer* writer) {
  ShaderKey compileKey = key;
  compileKey.mu32_Words[3] &= 0xFFFFF;  // no extra value
  compileKey.SetStage(pixel);
  if (GfxShader* existing = table->Probe(compileKey, pixel)) return existing;
  const uint32_t effect = key.Effect();
  if (!mp_Description || effect >= mp_Description->Count() ||
      key.Technique() >= (*mp_Description)[effect].m_Techniques.Count())
    return nullptr;
  const EffectEntry& entry = (*mp_Description)[effect];
  const TechniqueEntry& technique = entry.m_Techniques[key.Technique()];
  const uint64_t mask = pixel ? key.PixelMask() : key.VertexMask();
  GrowArray<d3d9::D3DXMACRO> defines;
  BuildCompileDefines(static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32), entry.m_Defines,
                      pixel ? mp_Device->GetDefineTables().m_Pixel : mp_Device->GetDefineTables().m_Vertex, &defines);
  char options[kOptionsSize];
  FormatCompileOptions(technique, options, sizeof(options));
  SetCompileOptions(options);
  GfxShader* shader = pixel ? static_cast<GfxShader*>(GfxPixelShader::Create(m_Pools.Pixel()))
                            : static_cast<GfxShader*>(GfxVertexShader::Create(m_Pools.Vertex()));
  if (!shader) {
    defines.Free();
    return nullptr;
  }
  d3d9::ID3DXBuffer* code = CompileShader(entry.mp_Key, pixel ? kPixelVersion : kVertexVersion, defines.mp_Items,
                                          pixel ? technique.mp_PixelShader : technique.mp_VertexShader, compileKey);
  // CompileShader reads the macro array, so it can be freed only after that call.
  defines.Free();
  const bool made = pixel ? static_cast<GfxPixelShader*>(shader)->SetBytecode(code)
                          : static_cast<GfxVertexShader*>(shader)->SetBytecode(code);
  if (made) {
    ShaderCacheRecord record;
    record.m_Key = compileKey;
    record.mu32_SourceCrc = entry.mu32_SourceCrc;
    record.ms32_Length = static_cast<int32_t>(code->GetBufferSize());
    record.mp_Bytecode = static_cast<uint8_t*>(code->GetBufferPointer());
    // A caller with a writer gathers the records itself. Without one, the record is appended to
    // the cache file at once through a buffer sized for its head and bytecode. A failed write is
    // only noted: the shader is still used in this run.
    if (writer) {
      record.Write(*writer, mu32_PlatformKind);
    } else {
      CacheBuffer once;
      win32::HANDLE file = OpenShaderCacheFile(mp_ShaderFileName, true);
      bool kept = false;
      if (file != win32::INVALID_HANDLE_VALUE) {
        if (once.Create(record.ms32_Length + kShaderRecordHeadSize, false) && record.Write(once, mu32_PlatformKind))
          kept = once.AppendToFile(file, mu32_PlatformKind, true);
        win32::CloseHandle(file);
      }
      if (!kept) NoteCacheWriteFailure(mp_ShaderFileName);
    }
    record.mp_Bytecode = nullptr;  // the compile's buffer owns it
  }
  // The record points into this buffer, so it is released only after the record has been written.
  if (code) code->Release();
  // A failed permutation stays in the table so it is not compiled again.
  if (!table->Insert(compileKey, pixel, shader)) {
    shader->Release();
    return nullptr;
  }
  return shader;
}

// ---- loading the compiled-shader file

bool ShaderManager::ApplyRecord(TechniqueShaderTable* table, const ShaderCacheRecord& record) {
  // The record's stage bit decides both the table and the class of shader created. On false the
  // table is unchanged and the record's key does not reach the key list.
  const bool pixel = record.m_Key.IsPixel();
  if (record.ms32_Length == kAliasRecord) {
    const ShaderKey& alias = record.m_AliasKey;
    if (alias.IsPixel() != pixel) return false;
    // An alias names a shader stored under another key, which must already be in its table. An
    // alias read before its target is therefore refused, and so is one whose stage differs.
    TechniqueShaderTable* source = Technique(alias.Effect(), alias.Technique(), false);
    GfxShader* shared = source ? source->Probe(alias, pixel) : nullptr;
    if (!shared) return false;
    // The second slot needs a reference of its own, since ReleaseTable releases once per slot; it
    // is given back when the insert fails.
    shared->AddRef();
    if (!table->Insert(record.m_Key, pixel, shared)) {
      shared->Release();
      return false;
    }
    return true;
  }
  GfxShader* shader = pixel ? static_cast<GfxShader*>(GfxPixelShader::Create(m_Pools.Pixel()))
                            : static_cast<GfxShader*>(GfxVertexShader::Create(m_Pools.Vertex()));
  if (!shader) return false;
  // A record without bytecode still puts a shader object in the table, so later lookups find it
  // and do not compile that permutation.
  if (record.ms32_Length != kNoBytecode) {
    const uint32_t length = static_cast<uint32_t>(record.ms32_Length);
    const bool made = pixel ? static_cast<GfxPixelShader*>(shader)->SetBytecode(record.mp_Bytecode, length)
                            : static_cast<GfxVertexShader*>(shader)->SetBytecode(record.mp_Bytecode, length);
    if (!made) {
      shader->Release();
      return false;
    }
  }
  if (!table->Insert(record.m_Key, pixel, shader)) {
    shader->Release();
    return false;
  }
  return true;
}

// Compacts the file first, then reads its records into the tables. A file that cannot be opened is
// no error; false is returned only when the version does not match or cannot be read.
bool ShaderManager::LoadShaderCache() {
  if (mp_Description) {
    const CompactionResult compacted =
        CompactShaderCache(mp_CacheFolder, mp_ShaderFileName, mu32_PlatformKind, *mp_Description);
    if (compacted.mb_Cut) {
      char shown[kShaderPathSize];
      APP_Log("Shader cache %s was cut short (%u whole records kept)",
              ShownCachePath(mp_ShaderFileName, shown, sizeof(shown)), compacted.mu32_Kept);
    }
    if (compacted.mb_WriteFailed) NoteCacheWriteFailure(mp_ShaderFileName);
  }
  win32::HANDLE file = OpenShaderCacheFile(mp_ShaderFileName, false);
  if (file != win32::INVALID_HANDLE_VALUE) {
    CacheBuffer in;
    const bool big = IsBigEndianPlatform(mu32_PlatformKind);
    uint16_t version = 0;
    const bool read = in.ReadFile(file, mu32_PlatformKind);
    if (read && (!in.ReadU16(&version, big) || version != kShaderCacheVersion)) {
      // The handle is closed before the delete, because an open handle can keep Windows from
      // removing the file.
      win32::CloseHandle(file);
      char path[kShaderPathSize];
      if (JoinPath(path, sizeof(path), mp_CacheFolder, '/', mp_ShaderFileName)) SYS_DeleteFile(path);
      return false;
    }
    bool more = read;
    while (more && in.Remaining() > 0) {
      ShaderCacheRecord record;
      bool skippable = false;
      if (!record.Read(in, mu32_PlatformKind, &skippable)) {
        // A record that fails to read but is skippable costs only itself. Any other failure ends
        // the loop, and the records applied before it stay in the tables.
        more = skippable;
        continue;
      }
      TechniqueShaderTable* table = Technique(record.m_Key.Effect(), record.m_Key.Technique(), true);
      if (table && ApplyRecord(table, record)) KeyListFile::AppendKey(m_PendingKeys, record.m_Key, mu32_PlatformKind);
    }
    win32::CloseHandle(file);
  }
  // The key list is written again with the keys now in use.
  FlushKeyList(true);
  return true;
}

// ---- pending pairs

bool ShaderManager::AddPendingPair(GfxShader** pair, const ShaderKey& key) {
  // pair points at two neighbouring pointers, vertex first and pixel second. They are written in
  // later frames, so the caller's storage has to outlive the request.
  Lock();
  PendingPair* request = m_PendingPairs.Append();
  if (request) *request = {pair, 0, key};
  Unlock();
  return request != nullptr;
}

// Pairs that are still incomplete stay queued and are tried again at the next call. A permutation
// that failed is already in its table, so the retry costs a probe and not a compile.
void ShaderManager::ResolvePendingPairs() {
  Lock();
  for (uint32_t i = 0; i < m_PendingPairs.Count();) {
    PendingPair& request = m_PendingPairs[i];
    GfxShader** pair = request.mp_Pair;
    if (!HasD3D(pair[0]) || !HasD3D(pair[1])) FindShadersLocked(request.m_Key, &pair[0], &pair[1]);
    if (HasD3D(pair[0]) && HasD3D(pair[1])) {
      // The last request takes the place of the finished one, so i is not advanced: the moved
      // request has yet to be looked at.
      m_PendingPairs[i] = m_PendingPairs[m_PendingPairs.Count() - 1];
      m_PendingPairs.Remove(m_PendingPairs.Count() - 1);
      continue;
    }
    ++i;
  }
  Unlock();
}

// ---- the binding registry

bool ShaderManager::GrowBindings() {
  // If the allocation fails, the old registry remains in use unchanged.
  const uint32_t slots = mu32_BindingSlots ? mu32_BindingSlots * 2 : kFirstBindingSlots;
  auto* bigger = new (std::nothrow) BindingSlot[slots]();
  if (!bigger) return false;
  for (uint32_t i = 0; i < mu32_BindingSlots; ++i) {
    if (!mp_Bindings[i].mp_Binding) continue;
    uint32_t at = BindingHome(mp_Bindings[i].mp_Binding, slots);
    while (bigger[at].mp_Binding) at = (at + 1) & (slots - 1);
    bigger[at] = mp_Bindings[i];
  }
  delete[] mp_Bindings;
  mp_Bindings = bigger;
  mu32_BindingSlots = slots;
  return true;
}

// The pointer leads into mp_Bindings and holds only while the lock is kept, since a growth or a
// removal moves entries. The search stops at the first empty slot, so a run of entries must have
// no gaps.
const ShaderKey* ShaderManager::RegisteredKey(const ShaderBinding* binding) const {
  if (!mu32_BindingSlots || !binding) return nullptr;
  for (uint32_t at = BindingHome(binding, mu32_BindingSlots);; at = (at + 1) & (mu32_BindingSlots - 1)) {
    if (!mp_Bindings[at].mp_Binding) return nullptr;
    if (mp_Bindings[at].mp_Binding == binding) return &mp_Bindings[at].m_Key;
  }
}

// True means the binding was newly registered. False covers both a binding that was already
// registered, whose key is replaced, and a registry that could not grow.
bool ShaderManager::Bind(ShaderBinding* binding, const ShaderKey& key) {
  if ((key.VertexMask() & mu64_CompressedPositions) != 0) binding->mu32_Flags |= ShaderBinding::kCompressedPositions;
  FindShaders(key, &binding->m_pVertexShader, &binding->m_pPixelShader);
  Lock();
  bool created = false;
  // Growth comes before the search, so an empty slot exists and the probe below ends. With 64
  // slots it happens once 48 are used (192 >= 192), and an empty registry gets its first slots the
  // same way.
  if (mu32_BindingsUsed * 4 >= mu32_BindingSlots * 3 && !GrowBindings()) {
    Unlock();
    return false;
  }
  uint32_t at = BindingHome(binding, mu32_BindingSlots);
  while (mp_Bindings[at].mp_Binding && mp_Bindings[at].mp_Binding != binding) at = (at + 1) & (mu32_BindingSlots - 1);
  if (!mp_Bindings[at].mp_Binding) {
    mp_Bindings[at].mp_Binding = binding;
    ++mu32_BindingsUsed;
    created = true;
  }
  binding->mp_Shaders = this;
  mp_Bindings[at].m_Key = key;
  binding->mu32_Flags |= ShaderBinding::kBound;
  Unlock();
  return created;
}

void ShaderManager::Unregister(ShaderBinding* binding) {
  Lock();
  // With zero slots the mask would be all ones and there would be no array to probe.
  if (!mu32_BindingSlots) {
    Unlock();
    return;
  }
  const uint32_t mask = mu32_BindingSlots - 1;
  uint32_t hole = BindingHome(binding, mu32_BindingSlots);
  while (mp_Bindings[hole].mp_Binding && mp_Bindings[hole].mp_Binding != binding) hole = (hole + 1) & mask;
  if (binding->mp_Shaders == this) binding->mp_Shaders = nullptr;
  if (mp_Bindings[hole].mp_Binding) {
    mp_Bindings[hole].mp_Binding = nullptr;
    --mu32_BindingsUsed;
    // Backward shift: later entries of the run whose home does not lie
    // cyclically in (hole, position] move into the hole.
    for (uint32_t at = (hole + 1) & mask; mp_Bindings[at].mp_Binding; at = (at + 1) & mask) {
      const uint32_t home = BindingHome(mp_Bindings[at].mp_Binding, mu32_BindingSlots);
      // The second form covers a run that wraps past the end. With 64 slots, hole 62 and an entry
      // at 1, home 63 stays because probing from 63 never crosses the hole, while home 62 must
      // move or RegisteredKey would stop at the gap.
      const bool between = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
      if (between) continue;
      mp_Bindings[hole] = mp_Bindings[at];
      mp_Bindings[at].mp_Binding = nullptr;
      hole = at;
    }
  }
  Unlock();
}

void ShaderManager::Rebind(ShaderBinding* binding) {
  Lock();
  const ShaderKey* stored = RegisteredKey(binding);
  // The key is copied while the lock is held, because Bind may replace the array that stored
  // points into. After the unlock the pointer is only tested for null.
  const ShaderKey key = stored ? *stored : ShaderKey::Empty();
  Unlock();
  if (stored) Bind(binding, key);
}

// ---- bindings as their owners see them

bool ShaderBinding::Bind(ShaderManager* manager, uint32_t effect, uint32_t technique, uint32_t vertexLow,
                         uint32_t vertexHigh, uint32_t pixelLow, uint32_t pixelHigh) {
  if (!manager) return false;
  // A binding belongs to one manager at a time, so it leaves the old registry before entering
  // another. Binding again with the same manager reuses its entry.
  if (mp_Shaders && mp_Shaders != manager) Unregister();
  ShaderKey key;
  key.Set(effect, technique, vertexLow, vertexHigh, pixelLow, pixelHigh, 0);
  return manager->Bind(this, key);
}

void ShaderBinding::Unregister() {
  // A binding marked unbound by a rebuild is still in the registry: it is
  // taken out all the same, so the registry never keeps a dead binding.
  if (mp_Shaders) mp_Shaders->Unregister(this);
  mu32_Flags &= ~kBound;
}

}  // namespace zev
