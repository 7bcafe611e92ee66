// The compile front end: defines of a permutation, the platform's fixed
// defines, the option text of a technique, the include handler and the
// compile call itself.
#include <cstdio>
#include <cstring>
#include <new>

#include "device/effectdescription.h"
#include "device/effectsources.h"
#include "device/shaderfiles.h"
#include "device/shadermanager.h"

namespace zev {

namespace {

// One bit of the 64-bit mask for each effect define.
constexpr uint32_t kDefineBits = 64;
// These flags are not part of a cache record, so changing them does not make stored code stale.
// Raising kShaderCacheVersion does drop it, since CompactShaderCache deletes a file of another
// version.
constexpr d3d9::DWORD kCompileFlags = d3d9::D3DXSHADER_PACKMATRIX_COLUMNMAJOR | d3d9::D3DXSHADER_OPTIMIZATION_LEVEL3;
// Every compile passes this platform kind: the Direct3D 9 defines.
constexpr uint32_t kCompilePlatformKind = 1;

// Stores the pointers, not copies: both texts must live as long as the list is used. False when
// the list cannot grow.
bool AppendDefine(GrowArray<d3d9::D3DXMACRO>* list, const char* name, const char* value) {
  d3d9::D3DXMACRO* pair = list->Append();
  if (!pair) return false;
  pair->Name = name;
  pair->Definition = value;
  return true;
}

}  // namespace

// Bit p of the joined mask selects effect define p. Low word 0x5 with high word 0x1 selects
// defines 0, 2 and 32.
bool BuildCompileDefines(uint32_t maskLow, uint32_t maskHigh, const GrowArray<DefineEntry>& effectDefines,
                         const GlobalDefineTable& globals, GrowArray<d3d9::D3DXMACRO>* out) {
  bool ok = true;
  const uint64_t mask = (static_cast<uint64_t>(maskHigh) << 32) | maskLow;
  if (mask) {
    // The bound also keeps the shift below 64, where it would be undefined.
    for (uint32_t p = 0; p < effectDefines.Count() && p < kDefineBits; ++p) {
      // A define with a nonzero age is left out but keeps its place, so the bits of those after it
      // keep their meaning.
      if (effectDefines[p].mu8_Age != 0 || !(mask & (uint64_t(1) << p))) continue;
      ok = ok && AppendDefine(out, effectDefines[p].mp_Name, "1");
    }
    for (uint32_t g = 0; g < globals.m_Records.Count(); ++g) {
      // One shared bit is enough: mask 0x5 and a global mask of 0x6 meet in bit 2.
      if (globals.m_Records[g].mu64_Mask & mask) ok = ok && AppendDefine(out, globals.m_Records[g].m_Name, "1");
    }
  }
  // D3DX finds the end of the list by its null name, so the terminator is added even for an empty
  // mask.
  return ok && AppendDefine(out, nullptr, nullptr);
}

bool AddPlatformDefines(GrowArray<d3d9::D3DXMACRO>* list, uint32_t platformKind) {
  // Kind 3 gets no defines, and its list stays as it came, terminator included.
  if (platformKind == 3) return true;
  // The terminator is taken off and put back after the new pairs.
  if (list->Count() && !(*list)[list->Count() - 1].Name) list->Remove(list->Count() - 1);
  bool ok = AppendDefine(list, "GRD_DX9", "1");
  if (platformKind == 1 || platformKind == 5) ok = ok && AppendDefine(list, "_PC_", "1");
  return ok && AppendDefine(list, nullptr, nullptr);
}

// Zero values are left out. A register count of 12 and a signature of 0xAB give " --regcount 12
// --texsign 00AB", with the leading space.
void FormatCompileOptions(const TechniqueEntry& technique, char* out, uint32_t capacity) {
  if (capacity == 0) return;
  out[0] = 0;
  char piece[256];
  if (technique.RegisterCount()) {
    std::snprintf(piece, sizeof(piece), " --regcount %d", technique.RegisterCount());
    // strncat writes its NUL after the counted characters, hence the 1 taken off the capacity.
    std::strncat(out, piece, capacity - 1 - std::strlen(out));
  }
  if (technique.TextureSignature()) {
    std::snprintf(piece, sizeof(piece), " --texsign %04X", technique.TextureSignature());
    std::strncat(out, piece, capacity - 1 - std::strlen(out));
  }
}

// The index is the position in the table, so entries must not move; some profiles stand twice,
// such as vs_3_0 at 5 and 6. An index past the end gives entry 0, which is no valid profile.
const char* ShaderProfile(uint32_t versionIndex) {
  static const char* const kProfiles[] = {
      "undefined shader version", "vs_1_1", "xvs.1.1", "vs_2_0", "vs_2_a", "vs_3_0", "vs_3_0",
      "vs_5_0", "sce_vp_rsx", "sce_vp_rsx", "ps_1_1", "xps.1.1", "ps_1_4", "ps_2_0",
      "ps_2_a", "ps_2_b", "ps_3_0", "ps_3_0", "ps_5_0", "sce_fp_rsx", "sce_fp_rsx"};
  return versionIndex < sizeof(kProfiles) / sizeof(kProfiles[0]) ? kProfiles[versionIndex] : kProfiles[0];
}

// ---- includes

ShaderIncludeHandler::ShaderIncludeHandler(const char* shadersFolder) {
  // The empty name leaves the folder with a trailing backslash, ready for a file name. A null
  // folder or one that is too long gives an empty m_Folder, and Open then refuses each include.
  if (!JoinPath(m_Folder, sizeof(m_Folder), shadersFolder, '\\', "")) m_Folder[0] = 0;
}

// The parent data is ignored, so a nested include is also looked up from the shaders folder, not
// from the folder of the file that includes it.
d3d9::HRESULT ShaderIncludeHandler::Open(d3d9::D3DXINCLUDE_TYPE, const char* fileName, const void*,
                                         const void** data, d3d9::UINT* bytes) {
  *data = nullptr;
  *bytes = 0;
  // Names come from the sources: they may not climb out of the folder.
  char path[kShaderPathSize];
  // The null folder makes JoinPath a bounded copy. The name is checked for null before strlen sees
  // it, and the summed lengths leave room for the NUL that strcat writes.
  if (!m_Folder[0] || !IsContainedRelativePath(fileName) ||
      !JoinPath(path, sizeof(path), nullptr, 0, m_Folder) ||
      std::strlen(path) + std::strlen(fileName) >= sizeof(path))
    return d3d9::E_FAIL;
  std::strcat(path, fileName);
  uint8_t* text = nullptr;
  uint32_t size = 0;
  if (!ReadWholeFile(path, &text, &size)) return d3d9::E_FAIL;
  *data = text;
  *bytes = size;
  return d3d9::D3D_OK;
}

d3d9::HRESULT ShaderIncludeHandler::Close(const void* data) {
  // Frees the block that Open took from ReadWholeFile, so the delete[] has to match the allocation
  // there.
  delete[] static_cast<const uint8_t*>(data);
  return d3d9::D3D_OK;
}

// ---- the compile

d3d9::ID3DXBuffer* ShaderManager::CompileShader(const char* effectKey, uint32_t versionIndex,
                                                const d3d9::D3DXMACRO* defines, const char* entryPoint,
                                                const ShaderKey&) {
  const char* source = m_EffectSources.Find(effectKey);
  // An unknown effect or an empty entry point gives null without counting as a compile.
  if (!source || !entryPoint || !entryPoint[0]) return nullptr;
  ShaderIncludeHandler include(mp_ShadersFolder);
  GrowArray<d3d9::D3DXMACRO> list;
  bool ok = true;
  // The caller's defines are const, so they are copied to a list that can take the platform's
  // pairs. Null defines give an empty list.
  for (const d3d9::D3DXMACRO* d = defines; ok && d && d->Name; ++d) ok = AppendDefine(&list, d->Name, d->Definition);
  ok = ok && AppendDefine(&list, nullptr, nullptr) && AddPlatformDefines(&list, kCompilePlatformKind);
  d3d9::ID3DXBuffer* code = nullptr;
  d3d9::ID3DXBuffer* errors = nullptr;
  if (ok) {
    ++mu32_Compiles;
    const d3d9::HRESULT result =
        d3d9::D3DXCompileShader(source, static_cast<d3d9::UINT>(std::strlen(source)), list.mp_Items, &include,
                                entryPoint, ShaderProfile(versionIndex), kCompileFlags, &code, &errors, nullptr);
    // A failed compile returns null even if a buffer came with it. On success the caller gets the
    // reference and has to release it.
    if (d3d9::FAILED(result) && code) {
      code->Release();
      code = nullptr;
    }
  }
  if (errors) errors->Release();
  list.Free();
  return code;
}

void ShaderManager::SetCompileOptions(const char* options) {
  // The old text is freed before the copy, so options must not point into mp_CompileOptions.
  FreeText(mp_CompileOptions);
  mp_CompileOptions = DuplicateText(options);
}

}  // namespace zev
