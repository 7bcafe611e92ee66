// The shader system's start-up, cache loading, define files, frame step and
// shutdown.
#include "device/shadermanager.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "device/cachebuffer.h"
#include "device/effectsources.h"
#include "device/graphicsdevice.h"
#include "device/shaderfiles.h"
#include "device/shaderobjects.h"
#include "kernel/app/log.h"
#include "kernel/platform/folders.h"
#include "kernel/platform/sysfile.h"
#include "kernel/text/textroutines.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace zev {

namespace {

constexpr char kShaderFileName[] = "fxlist_PC.fxl";
constexpr char kKeyListName[] = "keyList_PC.kl";
constexpr char kDescriptionName[] = "FxDescription_PC.fxd";
constexpr char kDescriptionNameOrbis[] = "FxDescription_ORBIS.fxd";
constexpr char kVertexDefinesName[] = "VS_defines.txt";
constexpr char kPixelDefinesName[] = "PS_defines.txt";
constexpr uint32_t kShaderFileMinimum = 16;

// Only kind 5 has a description name of its own. The default names of the compiled-shader file and
// the key list do not depend on the kind.
const char* DescriptionName(uint32_t platformKind) {
  return platformKind == 5 ? kDescriptionNameOrbis : kDescriptionName;
}

}  // namespace

// Without an attached shader system the mask is 0, which matches no define bits.
uint64_t CompressedPositionMaskOf(const GraphicsDevice& device) {
  const ShaderManager* shaders = device.Shaders();
  return shaders ? shaders->CompressedPositionMask() : 0;
}

// ---- start-up

bool ShaderManager::CopyToUserCache(const char* installCache, const char* tempFolder, const char* name) {
  char source[kShaderPathSize];
  char userCache[kShaderPathSize];
  char destination[kShaderPathSize];
  if (!JoinPath(source, sizeof(source), installCache, '\\', name) ||
      !JoinPath(userCache, sizeof(userCache), tempFolder, '\\', "Cache") ||
      !JoinPath(destination, sizeof(destination), userCache, '\\', name))
    return false;
  // The parent folder has to exist before its Cache folder can be made. The results are not looked
  // at, since the folders may be there already; a folder that is really missing shows up as a
  // failed copy.
  SYS_CreateDirectory(tempFolder);
  SYS_CreateDirectory(userCache);
  return SYS_CopyFile(source, destination, false);
}

namespace {

// While a run works on the cache beside the game, the compiled-shader file
// lives under a name of its own and takes its real name when the system
// shuts down: a run that is killed leaves the real name as it was, and the
// file under its own name tells the next start what is left to complete.
constexpr char kWorkingSuffix[] = ".writing";

bool FileExists(const char* path) { return SYS_GetFileAttributes(path) != win32::INVALID_FILE_ATTRIBUTES; }

// The length word disagrees with the file: an append was cut off.
bool IsCutShaderFile(const char* folder, const char* name) {
  CacheBuffer file;
  // A file that cannot be read counts as not cut, so a missing cache does not by itself make the
  // start incomplete.
  return file.ReadNamedFile(folder, name, 0, 0) && file.mb_LengthMismatch;
}

}  // namespace

// Chooses where this run keeps its cache: a copy in the user's temporary folder if all three files
// can be copied, otherwise the cache beside the game, there under the working name where possible.
// The result is that of Init.
bool ShaderManager::StartupFrom(GraphicsDevice& device, const char* shadersFolder, const char* installCache,
                                const char* tempFolder) {
  char working[kShaderPathSize];
  char installed[kShaderPathSize];
  char workingPath[kShaderPathSize];
  // sizeof(kWorkingSuffix) includes the terminating zero, so the check leaves room for all that
  // strcat writes. The result is "fxlist_PC.fxl.writing".
  if (!JoinPath(working, sizeof(working), nullptr, 0, kShaderFileName) ||
      std::strlen(working) + sizeof(kWorkingSuffix) > sizeof(working))
    return false;
  std::strcat(working, kWorkingSuffix);
  if (!JoinPath(installed, sizeof(installed), installCache, '/', kShaderFileName) ||
      !JoinPath(workingPath, sizeof(workingPath), installCache, '/', working))
    return false;
  const bool leftOver = FileExists(workingPath);
  // A cut cache is completed where it lies rather than copied on: every
  // later start would copy the same gaps and compile them again.
  const bool incomplete = leftOver || IsCutShaderFile(installCache, kShaderFileName);
  bool copied = !incomplete;
  char userCache[kShaderPathSize];
  if (!JoinPath(userCache, sizeof(userCache), tempFolder, '\\', "Cache")) copied = false;
  bool copyLogged = false;
  // The first file that cannot be copied ends the loop and the whole cache beside the game is
  // used, so files from the two folders are never mixed.
  for (const char* name : {kShaderFileName, kKeyListName, kDescriptionName}) {
    if (!copied) break;
    if (CopyToUserCache(installCache, tempFolder, name)) continue;
    copied = false;
    char source[kShaderPathSize];
    // A cache not shipped (a first run) is no failure of the copy.
    if (!copyLogged && JoinPath(source, sizeof(source), installCache, '/', name) && FileExists(source)) {
      copyLogged = true;
      char shownSource[kShaderPathSize];
      char shownFolder[kShaderPathSize];
      APP_Log("Shader cache %s cannot be copied to %s: the cache beside the game is used",
              SYS_PathForLog(source, shownSource, sizeof(shownSource)),
              SYS_PathForLog(userCache, shownFolder, sizeof(shownFolder)));
    }
  }
  ShaderSystemSettings settings;
  settings.mp_ShadersFolder = shadersFolder;
  // The settings point into buffers of this function. Create duplicates the texts, so the buffers
  // need to last only until Init returns.
  settings.mp_CacheFolder = copied ? userCache : installCache;
  bool renameAtEnd = false;
  if (!copied) {
    if (incomplete) {
      char shown[kShaderPathSize];
      APP_Log("Shader cache %s was left incomplete by an earlier run: this start completes it",
              SYS_PathForLog(installed, shown, sizeof(shown)));
    }
    // Without a left-over, the run starts from the real file; a folder
    // where no copy can be made is read and written under the real name.
    renameAtEnd = leftOver || !FileExists(installed) || SYS_CopyFile(installed, workingPath, false);
    if (renameAtEnd) settings.mp_ShaderFileName = working;
  }
  const bool loaded = Init(device, 0, settings);
  ShaderManager* manager = device.Shaders();
  // The final name is what makes the destructor rename the file, so it is set only when the run
  // uses the working name. A final name already held by the manager is left alone.
  if (renameAtEnd && manager && !manager->mp_FinalShaderFileName)
    manager->mp_FinalShaderFileName = DuplicateText(kShaderFileName);
  return loaded;
}

// The working file takes the real name once the run ends, in one step
// that replaces the old file (as a whole copy does).
void ShaderManager::RenameWorkingShaderFile() {
  // No final name means the run wrote under the real name and there is nothing to move.
  if (!mp_FinalShaderFileName) return;
  char workingPath[kShaderPathSize];
  char finalPath[kShaderPathSize];
  if (JoinPath(workingPath, sizeof(workingPath), mp_CacheFolder, '/', mp_ShaderFileName) &&
      JoinPath(finalPath, sizeof(finalPath), mp_CacheFolder, '/', mp_FinalShaderFileName) && FileExists(workingPath) &&
      !win32::MoveFileExA(workingPath, finalPath, win32::MOVEFILE_REPLACE_EXISTING))
    NoteCacheWriteFailure(mp_FinalShaderFileName);
}

bool ShaderManager::Startup(GraphicsDevice& device) {
  char shaders[kShaderPathSize];
  char cache[kShaderPathSize];
  if (!APP_MakeExePath("Shaders", shaders, sizeof(shaders)) || !APP_MakeExePath("Cache", cache, sizeof(cache)))
    return false;
  return StartupFrom(device, shaders, cache, APP_GetTempFolder());
}

// Returns only whether the cache loaded; whether the device's shaders are ready is recorded on the
// device. If a manager is already attached, Create hands it back with its old mode and settings,
// and its cache is loaded anew.
bool ShaderManager::Init(GraphicsDevice& device, uint32_t mode, const ShaderSystemSettings& settings) {
  ShaderManager* manager = Create(device, mode, settings);
  if (!manager) return false;
  // The cache is loaded before the built-in passes ask for shaders, so that they can find them in
  // the tables rather than compile them.
  const bool loaded = manager->LoadCache();
  // The device's built-in passes take their shaders from the system.
  const bool copies = device.BindCopyEffects();
  const bool defaults = device.CreateDefaultShaders();
  const bool clears = device.CreateClearPasses();
  const bool text = device.CreateDebugText();
  // Each step above keeps its own result, so one failure does not stop the later steps from
  // running.
  device.SetShadersReady(loaded && copies && defaults && clears && text && device.GetDeviceReady());
  return loaded;
}

ShaderManager* ShaderManager::Create(GraphicsDevice& device, uint32_t mode, const ShaderSystemSettings& settings) {
  if (device.Shaders()) return device.Shaders();
  auto* manager = new (std::nothrow) ShaderManager(device);
  if (!manager) return nullptr;
  manager->mu32_Mode = mode;
  manager->mp_ShadersFolder = DuplicateText(settings.mp_ShadersFolder ? settings.mp_ShadersFolder : "Shaders");
  manager->mp_CacheFolder = DuplicateText(settings.mp_CacheFolder ? settings.mp_CacheFolder : "Cache");
  manager->mp_ShaderFileName =
      DuplicateText(settings.mp_ShaderFileName ? settings.mp_ShaderFileName : kShaderFileName);
  manager->mp_KeyListName = DuplicateText(settings.mp_KeyListName ? settings.mp_KeyListName : kKeyListName);
  manager->mu32_PlatformKind = settings.mu32_PlatformKind;
  manager->mu32_Flags = kFromSettings | kFrameStepEnabled;
  // The bits in kFromSettings are taken from the settings as given, set or clear; the other bits
  // keep the start value from the line above.
  manager->mu32_Flags = (manager->mu32_Flags & ~kFromSettings) | (settings.mu32_Flags & kFromSettings);
  manager->m_KeyList.Setup(manager->mp_KeyListName, KeyListFile::kCreate | KeyListFile::kRelative,
                           manager->mu32_PlatformKind);
  manager->m_PendingRecords.Create(kPendingRoom, false);
  manager->m_PendingKeys.Create(kPendingRoom, false);
  // The mutex has no name and no first owner, so it serves this manager alone and the first Lock
  // gets it at once.
  manager->m_Mutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  // The fallbacks are given no bytecode here. Lookup and ResolvePendingPairs tell them from
  // finished shaders by testing for the D3D object.
  manager->m_pFallbackVertexShader = GfxVertexShader::Create(manager->m_Pools.Vertex());
  manager->m_pFallbackPixelShader = GfxPixelShader::Create(manager->m_Pools.Pixel());
  manager->ClearRecentPairs();
  device.AttachShaderSystem(manager);
  return manager;
}

// The order matters: the tables let go of their shaders first, and the rename still needs the
// cache folder and both file names, so it runs before those texts are freed.
ShaderManager::~ShaderManager() {
  DestroyEffectTable();
  m_KeyList.Close();
  RenameWorkingShaderFile();
  FreeText(mp_FinalShaderFileName);
  FreeText(mp_CompileOptions);
  FreeText(mp_ShadersFolder);
  FreeText(mp_CacheFolder);
  FreeText(mp_ShaderFileName);
  FreeText(mp_KeyListName);
  if (m_pFallbackVertexShader) m_pFallbackVertexShader->Release();
  if (m_pFallbackPixelShader) m_pFallbackPixelShader->Release();
  // The shaders were created from these pools, so the tables and the fallbacks must have released
  // theirs first.
  m_Pools.Destroy();
  if (m_Mutex) win32::CloseHandle(m_Mutex);
}

void ShaderManager::Destroy(GraphicsDevice& device) {
  ShaderManager* manager = device.Shaders();
  if (!manager) return;
  // The device lets go of the shader system before the delete, so it is not left pointing at a
  // dead manager.
  device.ForgetShaderSystem();
  device.AttachShaderSystem(nullptr);
  delete manager;
}

// A Win32 mutex may be taken again by the thread that owns it, and it counts the nesting. Each
// Lock therefore needs its own Unlock, also on early returns.
void ShaderManager::Lock() { win32::WaitForSingleObject(m_Mutex, win32::INFINITE); }
void ShaderManager::Unlock() { win32::ReleaseMutex(m_Mutex); }

// ---- loading

bool ShaderManager::LoadDefineFiles() {
  char path[kShaderPathSize];
  GlobalDefineTables& tables = mp_Device->DefineTablesToLoad();
  // The tables are reset first so that a rebuild replaces the old defines instead of adding to
  // them. A define file that does not load leaves no error here.
  tables.m_Vertex.Reset();
  tables.m_Pixel.Reset();
  if (JoinPath(path, sizeof(path), mp_ShadersFolder, '/', kVertexDefinesName)) LoadDefineFile(path, &tables.m_Vertex);
  if (JoinPath(path, sizeof(path), mp_ShadersFolder, '/', kPixelDefinesName)) LoadDefineFile(path, &tables.m_Pixel);
  return true;
}

// Reads the stored description, builds a fresh one from the sources and merges the two. The one
// kept passes to BuildEffectTable, which owns it from then on.
bool ShaderManager::BuildEffectDescription(bool keepOld) {
  LoadDefineFiles();
  auto* stored = new EffectDescription(&mp_Device->GetDefineTables());
  bool oldFormat = false;
  const char* name = DescriptionName(mu32_PlatformKind);
  if (!stored->Read(mp_CacheFolder, name, &oldFormat)) {
    delete stored;
    stored = nullptr;
  }
  m_EffectSources.Build(mp_ShadersFolder);
  auto* fresh = new EffectDescription(&mp_Device->GetDefineTables());
  fresh->BuildFromSources(m_EffectSources, stored);
  EffectDescription* kept = fresh;
  bool write = true;
  if (stored) {
    // Merge sees the fresh description through mp_Previous. The link is cut again before fresh is
    // deleted, so the kept description holds no pointer to it.
    stored->mp_Previous = fresh;
    write = stored->Merge();
    stored->mp_Previous = nullptr;
    kept = stored;
    delete fresh;
  }
  if (write && !kept->Write(mp_CacheFolder, name, 0)) NoteCacheWriteFailure(name);
  BuildEffectTable(kept, keepOld);
  // An old-format description means the key list gets its header now, with the effect count. kept
  // is still alive here, as mp_Description.
  if (oldFormat) {
    char path[kShaderPathSize];
    if (JoinPath(path, sizeof(path), mp_CacheFolder, '\\', mp_KeyListName))
      PrependKeyListHeader(path, kept->Count(), mu32_PlatformKind);
  }
  return true;
}

bool ShaderManager::LoadCache() {
  DestroyEffectTable();
  CacheBuffer head;
  const bool big = IsBigEndianPlatform(mu32_PlatformKind);
  // A file of another version is deleted before anything else looks at it, so neither the
  // compaction nor the record loop has to deal with old records.
  if (head.ReadNamedFile(mp_CacheFolder, mp_ShaderFileName, mu32_PlatformKind, kShaderFileMinimum)) {
    uint16_t version = 0;
    if (head.ReadU16(&version, big) && version != kShaderCacheVersion) {
      char path[kShaderPathSize];
      if (JoinPath(path, sizeof(path), mp_CacheFolder, '/', mp_ShaderFileName)) SYS_DeleteFile(path);
    }
  }
  head.Free();
  // This must come before the two steps below: FindDefine needs the define tables it loads, and
  // LoadShaderCache compacts against the description it builds.
  BuildEffectDescription(true);
  mu64_CompressedPositions = FindDefine(kGlobalEffect, "USE_COMPRESSED_POS");
  LoadShaderCache();
  return true;
}

// With create, a file that does not open is first written with just the version word and then
// opened, so records are always appended behind a version. Without create, the failure is handed
// back as INVALID_HANDLE_VALUE.
win32::HANDLE ShaderManager::OpenShaderCacheFile(const char* name, bool create) {
  char path[kShaderPathSize];
  if (!JoinPath(path, sizeof(path), mp_CacheFolder, '/', name)) return win32::INVALID_HANDLE_VALUE;
  win32::HANDLE file = SYS_OpenFileReadWrite(path, false);
  if (file != win32::INVALID_HANDLE_VALUE || !create) return file;
  CacheBuffer fresh;
  if (!fresh.Create(16, true) || !fresh.AppendU16(kShaderCacheVersion, IsBigEndianPlatform(mu32_PlatformKind)) ||
      !fresh.WriteFile(mp_CacheFolder, name, mu32_PlatformKind))
    return win32::INVALID_HANDLE_VALUE;
  return SYS_OpenFileReadWrite(path, false);
}

// ---- per frame

uint32_t ShaderManager::FrameStep() {
  // Returns the request bit, not 1, when a rebuild took place. With the frame step disabled a
  // request stays set and is served once the step is enabled.
  const uint32_t rebuild = mu32_Flags & kRebuildRequested;
  if (!(mu32_Flags & kFrameStepEnabled)) return 0;
  if (rebuild) {
    // keepOld is false here, so the effects whose sources changed lose their compiled shaders and
    // are compiled again when next looked up.
    BuildEffectDescription(false);
    mu32_Flags &= ~kRebuildRequested;
  }
  FlushPendingBuffers();
  ResolvePendingPairs();
  return rebuild;
}

void ShaderManager::FlushPendingBuffers() {
  // Nothing collects compiled shaders for a later transfer: the compiles
  // append their records at once, so the request only needs clearing.
  mu32_Flags &= ~kTransferRequested;
  if (m_PendingRecords.mu32_Length == 0 && m_PendingKeys.mu32_Length == 0) return;
  m_KeyList.Reopen(mp_CacheFolder, 0, mp_Description, false);
  win32::HANDLE file = OpenShaderCacheFile(mp_ShaderFileName, true);
  bool written = file != win32::INVALID_HANDLE_VALUE;
  if (written) {
    written = m_PendingRecords.AppendToFile(file, mu32_PlatformKind, true);
    win32::CloseHandle(file);
  }
  // The file may fail to open while only keys are waiting; that loses no records and is not
  // reported.
  if (!written && m_PendingRecords.mu32_Length != 0) NoteCacheWriteFailure(mp_ShaderFileName);
  if (m_KeyList.IsOpen()) {
    if (!m_PendingKeys.AppendToFile(m_KeyList.Handle(), mu32_PlatformKind, false)) NoteCacheWriteFailure(mp_KeyListName);
  } else if (m_PendingKeys.mu32_Length != 0) {
    NoteCacheWriteFailure(mp_KeyListName);
  }
  m_KeyList.Close();
  // Both buffers are cleared whatever the writes gave, so a failed flush is not tried again in the
  // next frame.
  m_PendingRecords.Clear();
  m_PendingKeys.Clear();
}

// A read-only game folder or a full disk: the shaders compiled this run
// are compiled again by the next one. Said once, not at every flush.
void ShaderManager::NoteCacheWriteFailure(const char* name) {
  // exchange returns the previous value in one step, so only the first caller gets as far as the
  // log, even with several threads.
  if (mb_CacheWriteFailed.exchange(true)) return;
  char shown[kShaderPathSize];
  APP_Log("Shader cache %s cannot be written: compiled shaders are not kept", ShownCachePath(name, shown, sizeof(shown)));
}

// The result may be either buffer or name itself, so callers use the returned pointer and not the
// buffer they passed.
const char* ShaderManager::ShownCachePath(const char* name, char* buffer, uint32_t size) const {
  char path[kShaderPathSize];
  if (!JoinPath(path, sizeof(path), mp_CacheFolder, '/', name)) return name;
  return SYS_PathForLog(path, buffer, size);
}

void ShaderManager::FlushKeyList(bool deleteFirst) {
  // With nothing pending the list is not even opened, so deleteFirst has no effect then and the
  // existing key list stays as it is.
  if (m_PendingKeys.mu32_Length == 0) return;
  m_KeyList.Reopen(mp_CacheFolder, 0, mp_Description, deleteFirst);
  if (m_KeyList.IsOpen()) m_PendingKeys.AppendToFile(m_KeyList.Handle(), mu32_PlatformKind, false);
  m_KeyList.Close();
  m_PendingKeys.Clear();
}

}  // namespace zev
