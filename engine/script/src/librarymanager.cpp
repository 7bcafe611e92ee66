/*
 * Finds the native script libraries listed in the configuration, loads and unloads them through
 * the module table, and ties script modifiers to the models they supply. LoadLibraries only
 * records what it finds; StartLibraries loads each record and restores its state from the record's
 * ExchangeStream; stopping saves the state there again before the unload, so it survives a reload
 * of the code. Instances made from a library's models run its code, so they are released before it
 * goes and made again once it is back. The manager also owns the universe, a modifier without an
 * owner object.
 */
#include "script/librarymanager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/app/options.h"
#include "kernel/config/configtext.h"
#include "kernel/facades/aiengine.h"
#include "kernel/stream/memorystream.h"
#include "tollix/math/hash.h"
#include "script/modifier_ai.h"
#include "script/modifieriterator.h"
#include "world/gao.h"
#include "script/reflectiontypes.h"
#include "win32/file.h"

namespace script {

// --- Exchange stream ---

size_t ExchangeStream::Read(void* out, size_t length) {
  // A position past the end counts as nothing left instead of wrapping the subtraction. Reads may
  // be short: with 10 bytes and position 8, asking for 4 copies 2 and returns 2.
  const size_t left = m_Position < m_Data.size() ? m_Data.size() - m_Position : 0;
  const size_t n = std::min(left, length);
  if (n != 0) std::memcpy(out, m_Data.data() + m_Position, n);
  m_Position += n;
  return n;
}

// Overwrites from the position and grows the data only when the write passes its end. With 10
// bytes and position 4, writing 3 leaves the size at 10 and the position at 7.
void ExchangeStream::Write(const void* data, size_t length) {
  const size_t end = m_Position + length;
  if (end > m_Data.size()) {
    // Grows by half again what is needed, as the engine's streams do.
    if (end > m_Data.capacity()) m_Data.reserve(end + end / 2);
    m_Data.resize(end);
  }
  if (length != 0) std::memcpy(m_Data.data() + m_Position, data, length);
  m_Position = end;
}

bool ExchangeStream::Seek(size_t position) {
  // The end itself is a valid position, from which Write appends. A refused seek leaves the
  // position as it was.
  if (position > m_Data.size()) return false;
  m_Position = position;
  return true;
}

bool ExchangeStream::Skip(size_t length) {
  // Skips the whole length or nothing, unlike Read, which takes what is left.
  if (length > m_Data.size() - std::min(m_Position, m_Data.size())) return false;
  m_Position += length;
  return true;
}

void ExchangeStream::Truncate(size_t size) {
  if (size < m_Data.size()) m_Data.resize(size);
  // Pulls the position back to the new end, so that the next write leaves no gap.
  if (m_Position > m_Data.size()) m_Position = m_Data.size();
}

uint32_t ExchangeStream::Crc32() const {
  return Tollix::Hash::Crc32(m_Data.data(), m_Data.size());
}

uint64_t ExchangeStream::Checksum64() const { return Crc64We(m_Data.data(), static_cast<uint32_t>(m_Data.size())); }

// --- Names ---

char NativeLibraryBuildLetter(int32_t target) {
  switch (target) {
    case app::kScriptDebug:
      return 'd';
    case app::kScriptRelease:
      return 'r';
    case app::kScriptOptimized:
      return 'o';
    // Any other target shares the letter 'f'.
    default:
      return 'f';
  }
}

// The name becomes part of a file name and of the entry and object names given to the module
// table. Refusing dots also matters to FindLibrary, which finds the name by cutting the file name
// at its dots.
bool IsValidNativeLibraryName(const char* name, size_t length) {
  if (length == 0 || length > ScriptLibraryManager::kMaxNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    // std::isalnum is undefined for negative values, which a plain char may hold.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

namespace {

bool LibraryListIsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The names of the list, split at ';' and trimmed; empty names dropped.
std::vector<std::string> LibraryListNames() {
  std::vector<std::string> names;
  const char* list = CFG_GetStringTrimmed("AI_LibrariesList");
  if (list == nullptr) return names;
  const std::string copy = list;  // the lookup's buffer is shared
  size_t start = 0;
  // The last name has no ';' after it: end becomes the size and start then passes it, which ends
  // the loop. "a; b;;" gives "a" and "b".
  while (start <= copy.size()) {
    size_t end = copy.find(';', start);
    if (end == std::string::npos) end = copy.size();
    size_t a = start, b = end;
    while (a < b && LibraryListIsBlank(copy[a])) ++a;
    while (b > a && LibraryListIsBlank(copy[b - 1])) --b;
    if (b > a) names.push_back(copy.substr(a, b - a));
    start = end + 1;
  }
  return names;
}

std::string LibraryFileName(const std::string& name, char letter) {
  char file[128];
  // "Game" with the letter 'r' gives "Game.win32.r.dll".
  std::snprintf(file, sizeof(file), "%s%c%s%c%c.%s", name.c_str(), '.', "win32", '.', letter, "dll");
  return file;
}

}  // namespace

// Takes the text before the first ';' in the case it is listed in, while the records hold
// lowercase names. The result is empty when the list is missing or starts with ';', and
// CreateUniverse then answers false.
std::string AILibraries_FirstName() {
  const char* list = CFG_GetStringTrimmed("AI_LibrariesList");
  if (list == nullptr) return std::string();
  std::string name(list, std::strcspn(list, ";"));
  while (!name.empty() && LibraryListIsBlank(name.back())) name.pop_back();
  if (name.size() > ScriptLibraryManager::kMaxNameLength) name.resize(ScriptLibraryManager::kMaxNameLength);
  return name;
}

// --- Manager ---

namespace {
// The manager constructed last. A destructor clears it only if it still points to that manager, so
// destroying an older one leaves a newer one current.
ScriptLibraryManager* g_pCurrentLibraryManager = nullptr;
}  // namespace

ScriptLibraryManager* ScriptLibraryManager::Current() { return g_pCurrentLibraryManager; }

// A null folder counts as empty, which makes the native folder the relative "AInative".
ScriptLibraryManager::ScriptLibraryManager(const char* exeFolder) : m_ExeFolder(exeFolder ? exeFolder : "") {
  g_pCurrentLibraryManager = this;
  m_NativeFolder = m_ExeFolder;
  if (!m_NativeFolder.empty() && m_NativeFolder.back() != '/') m_NativeFolder += '/';
  m_NativeFolder += "AInative";
}

// Also stops what a partly failed start left running.
ScriptLibraryManager::~ScriptLibraryManager() {
  // The universe goes while its library is still loaded, since its instance runs code from there.
  ReleaseUniverse();
  StopRecords();
  if (g_pCurrentLibraryManager == this) g_pCurrentLibraryManager = nullptr;
}

bool ScriptLibraryManager::LoadFunctionsMapping() {
  RegisterScriptReflectionTypes();
  ai::EngineInterface* engine = ai::g_pEngine.Get();
  if (engine == nullptr) return false;
  std::string path = m_ExeFolder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "AIFunctionsMapping.txt";
  return engine->LoadFunctionMapping(path.c_str());
}

// The file is looked up by its exact name; the file calls match names
// without case, so a list entry in another case finds it too.
bool ScriptLibraryManager::FindLibrary(const std::string& listed, FoundLibrary* found) const {
  const int32_t target = app::g_Options.m_ScriptBuildTarget;
  const std::string folder = m_NativeFolder + "/bin/dll/";
  const std::string probe = folder + LibraryFileName(listed, NativeLibraryBuildLetter(target));
  win32::WIN32_FIND_DATAA data;
  // The search returns the file name as it is stored on disk, from which the library name is
  // taken.
  win32::HANDLE find = win32::FindFirstFileA(probe.c_str(), &data);
  if (find == win32::INVALID_HANDLE_VALUE) return false;
  win32::FindClose(find);
  if ((data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  // The library name is the file name without its last three dotted parts.
  std::string name = data.cFileName;
  // "Game.win32.r.dll" loses ".dll", ".r" and ".win32", leaving "Game".
  for (int i = 0; i < 3; ++i) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    name.resize(dot);
  }
  if (!IsValidNativeLibraryName(name.data(), name.size())) return false;
  // Lowercase makes list entries that differ only in case compare equal in LoadLibraries, so one
  // library gets one record.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  found->m_Name = name;
  found->m_Path = folder + data.cFileName;
  found->mi32_BuildIndex = target;
  return true;
}

// Registers libraries without loading them and returns how many were added by this call. Entries
// that are invalid, not found or already known do not count.
uint32_t ScriptLibraryManager::LoadLibraries() {
  std::vector<FoundLibrary> found;
  for (const std::string& listed : LibraryListNames()) {
    if (!IsValidNativeLibraryName(listed.data(), listed.size())) {
      APP_Log("Script libraries: \"%s\" is not a library name; ignored.", listed.c_str());
      continue;
    }
    FoundLibrary library;
    if (!FindLibrary(listed, &library)) continue;  // a missing library is skipped
    // Registered once, also when the libraries are scanned again.
    const bool known =
        std::any_of(found.begin(), found.end(), [&](const FoundLibrary& f) { return f.m_Name == library.m_Name; }) ||
        std::any_of(m_Records.begin(), m_Records.end(),
                    [&](const std::unique_ptr<LibraryRecord>& r) { return r->m_Name == library.m_Name; });
    if (!known) found.push_back(std::move(library));
  }
  // Makes the order of registration independent of the order in the list. FindModel searches in
  // record order, so this also decides which library answers first; a later scan adds its records
  // behind the earlier ones.
  std::sort(found.begin(), found.end(),
            [](const FoundLibrary& a, const FoundLibrary& b) { return a.m_Name < b.m_Name; });

  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  if (table == nullptr) return 0;
  uint32_t registered = 0;
  for (const FoundLibrary& library : found) {
    // For the library "game" these are "game_Library_start" and "game::Library".
    const std::string entry = library.m_Name + "_Library_start";
    const std::string object = library.m_Name + "::Library";
    auto record = std::make_unique<LibraryRecord>();
    // The table's row number, which StartLibraries and StopRecords pass back to load and unload
    // this library.
    record->mi32_Id =
        static_cast<int32_t>(table->AddLibrary(library.m_Path.c_str(), entry.c_str(), 1, object.c_str(), 8));
    record->m_Name = library.m_Name;
    record->mi32_BuildIndex = library.mi32_BuildIndex;
    m_Records.push_back(std::move(record));
    ++registered;
  }
  return registered;
}

bool ScriptLibraryManager::StartLibraries(uint32_t mode) {
  if (mb_Started) return true;
  // Mode 0 gives 1, modes 1 and 3 (a reload of the code) give 0, and other modes give 2.
  const uint32_t startMode = mode == 0 ? 1u : (mode == 1 || mode == 3) ? 0u : 2u;
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  bool all = true;
  for (auto& record : m_Records) {
    // Cleared first, so that a library failing below offers no models to FindModel.
    record->mp_Interface = nullptr;
    const uint32_t row = static_cast<uint32_t>(record->mi32_Id);
    if (table == nullptr || record->mi32_Id < 0 || table->Load(row, startMode) != com::kLoadDone) {
      APP_Log("Script libraries: %s did not start.", record->m_Name.c_str());
      all = false;
      continue;
    }
    // Gives null when the row's object is not a NativeLibrary; the test below then unloads the
    // row.
    auto* library = dynamic_cast<NativeLibrary*>(table->GetModuleObject(row));
    // Restore has to read from the start of what StopRecords saved. Before the first stop nothing
    // has been saved there.
    record->m_Stream.Rewind();
    if (library == nullptr || !library->Restore(record->m_Stream)) {
      // Not a script library, or it refused its state: unloaded again.
      APP_Log("Script libraries: %s did not start.", record->m_Name.c_str());
      table->Unload(row, startMode);
      all = false;
      continue;
    }
    record->mp_Interface = library;
  }
  // One failure is enough to answer false, and then neither the universe nor the world modifiers
  // are bound below. The loop still goes through the remaining records, so each failing library is
  // logged.
  mb_Started = all;
  if (!mb_Started) return false;
  // The universe's instance comes back with its library (prepared first),
  // then the worlds' native modifiers.
  if (mp_Universe != nullptr && mp_Universe->GetModel() == nullptr) {
    // Uses the class name that CreateUniverse stored. Reinit runs only if the model was found and
    // gave an instance.
    mp_Universe->Bind(FindModel(m_UniverseClass.c_str()));
    if (mp_Universe->CreateInstance()) mp_Universe->Reinit();
  }
  BindWorldModifiers(mode);
  return true;
}

namespace {

// The visuals of an object whose native code came back: its modifiers that
// show a visual refresh it (the native data may name other materials and
// textures now).
void LibraryRefreshOwnerVisuals(const Modifier_AI* native) {
  // A modifier without an owner has no visuals to refresh.
  Gao* owner = native->GetOwnerGao();
  if (owner == nullptr) return;
  for (uint32_t i = 0; i < owner->GetModifierCount(); ++i)
    if (Modifier* modifier = owner->GetModifierAt(i); modifier != nullptr && modifier->GetVisual() != nullptr)
      modifier->Update(Modifier::kChangeVisualRefresh);
}

}  // namespace

// Gives the world modifiers their models once the libraries run. Mode 0 only binds; the other
// modes also resolve and reinitialise each modifier that BindByName accepts, and pass over the
// rest.
void ScriptLibraryManager::BindWorldModifiers(uint32_t mode) {
  ModifierIterator it(Modifier_AI::kKind, true, true, true, true);
  while (Modifier* modifier = it.Next()) {
    auto* native = static_cast<Modifier_AI*>(modifier);
    if (mode == 0) {
      // At start-up the modifiers are not resolved yet: their resolution
      // makes the instances.
      native->Bind(FindModel(native->GetClassName().c_str()));
      continue;
    }
    if (!native->BindByName()) continue;
    native->ResolveReferences();
    native->Reinit();
    // A reload of the code (modes 1 and 3) keeps the world running: what
    // the owners show follows the reloaded data at once.
    if (mode == 1 || mode == 3) LibraryRefreshOwnerVisuals(native);
  }
}

bool ScriptLibraryManager::StopLibraries(uint32_t mode) {
  if (!mb_Started) return true;
  // Other modes leave the stored one in force. It is kept in a member because the destructor stops
  // the records too, without a mode of its own.
  if (mode == 1 || mode == 2) mu32_StopMode = mode;
  const bool all = StopRecords();
  // After a failed unload the manager still counts as started, so the stop can be tried again;
  // records whose interface is already cleared are then skipped.
  if (all) mb_Started = false;
  return all;
}

// Releases the script instances, then saves and unloads each running library. The universe
// modifier itself stays and loses only its instance, so that StartLibraries can bind it again.
bool ScriptLibraryManager::StopRecords() {
  // Native instances live in the libraries' code: they go first, with the
  // world callbacks the worlds' native modifiers added.
  if (mp_Universe != nullptr) mp_Universe->ReleaseInstance();
  ModifierIterator it(Modifier_AI::kKind, true, true, true, true);
  while (Modifier* modifier = it.Next()) {
    auto* native = static_cast<Modifier_AI*>(modifier);
    // This call needs the instance, so it comes before the release.
    if (native->GetInstance() != nullptr) native->OnObjectRecycled();
    native->ReleaseInstance();
  }
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  bool all = true;
  for (auto& record : m_Records) {
    // Not running: it failed to start or is stopped already. Its saved stream must stay untouched.
    if (record->mp_Interface == nullptr) continue;
    record->m_Stream.Rewind();
    // Empties the old state first, as a shorter new one would otherwise keep the old tail.
    record->m_Stream.Truncate(0);
    // The interface is the library's own object, so the save has to come before the unload.
    record->mp_Interface->Save(record->m_Stream);
    record->m_Stream.Rewind();
    const uint32_t row = static_cast<uint32_t>(record->mi32_Id);
    // A failure is noted and the loop goes on, so the other libraries are still unloaded.
    if (table == nullptr || !table->Unload(row, mu32_StopMode)) all = false;
    // The row deletes the library's object even when the library itself
    // stays mapped: the record must not keep it.
    if (table == nullptr || table->GetModuleObject(row) == nullptr) record->mp_Interface = nullptr;
  }
  return all;
}

// The first running library that knows the class wins. Null means that none does, which is also
// the answer while no library runs.
NativeScriptModel* ScriptLibraryManager::FindModel(const char* className) const {
  for (const auto& record : m_Records)
    if (record->mp_Interface != nullptr)
      if (NativeScriptModel* model = record->mp_Interface->FindModel(className)) return model;
  return nullptr;
}

bool ScriptLibraryManager::CreateUniverse() {
  // The old universe goes first, so any failure below leaves the manager without one.
  ReleaseUniverse();
  const std::string first = AILibraries_FirstName();
  if (first.empty()) return false;
  int found = 0;
  const big::Key key = CFG_GetKey("AI_UniverseData", &found);
  if (found == 0 || key == big::InvalidKey) return false;
  m_UniverseClass = first + "::Universe";
  auto* universe = new (std::nothrow) Modifier_AI;
  if (universe == nullptr) return false;
  universe->mu32_Flags |= Modifier::kWorldModifier | Modifier_AI::kFlagNoOwner;
  if (!universe->LoadData(key)) {
    delete universe;
    return false;
  }
  // The model may be null here if its library is not running. The universe is kept all the same,
  // and StartLibraries binds it later; so true means that its data was loaded, not that it has an
  // instance.
  universe->Bind(FindModel(m_UniverseClass.c_str()));
  mp_Universe = universe;
  if (universe->CreateInstance()) {
    // References are resolved before Reinit, the same order as in BindWorldModifiers; Init comes
    // last.
    universe->ResolveReferences();
    universe->Reinit();
    universe->Init();
  }
  return true;
}

void ScriptLibraryManager::ReleaseUniverse() {
  delete mp_Universe;
  mp_Universe = nullptr;
}

void ScriptLibraryManager::StepUniverse(float step) {
  if (mp_Universe != nullptr) mp_Universe->Apply(step);
}

// Builds the name on first use and keeps it in stored, so later changes to the list do not alter
// it. While no library is listed it stays empty and is tried again at the next call.
void ScriptLibraryManager::BuildUniverseName(std::string* stored, const char* suffix, char* out, size_t size) {
  if (stored->empty()) {
    const std::string first = AILibraries_FirstName();
    if (!first.empty()) {
      *stored = first + suffix;
      if (stored->size() > kMaxNameLength) stored->resize(kMaxNameLength);
    }
  }
  if (out == nullptr || size == 0) return;
  // Leaves room for the final zero: "Game::TXDLine" in a buffer of 8 becomes "Game::T".
  const size_t n = std::min(stored->size(), size - 1);
  std::memcpy(out, stored->data(), n);
  out[n] = 0;
}

void ScriptLibraryManager::GetLocalizerName(char* out, size_t size) {
  BuildUniverseName(&m_LocalizerName, "::PlyxLocalizer", out, size);
}

void ScriptLibraryManager::GetTextLineName(char* out, size_t size) {
  BuildUniverseName(&m_TextLineName, "::TXDLine", out, size);
}

// Makes a modifier without an owner for the class, or null when the name is empty, no running
// library has the class or the instance fails. The manager keeps no pointer to it, so deleting it
// is left to the caller.
Modifier_AI* ScriptLibraryManager::CreateNamedModifier(const char* className) {
  NativeScriptModel* model = className[0] != 0 ? FindModel(className) : nullptr;
  if (model == nullptr) return nullptr;
  auto* modifier = new (std::nothrow) Modifier_AI;
  if (modifier == nullptr) return nullptr;
  modifier->mu32_Flags |= Modifier_AI::kFlagNoOwner;
  modifier->Bind(model);
  // Unlike the universe, a modifier without an instance is not kept for a later bind.
  if (!modifier->CreateInstance()) {
    delete modifier;
    return nullptr;
  }
  return modifier;
}

Modifier_AI* ScriptLibraryManager::CreateLocalizer() {
  // One more than the longest stored name, for the final zero, so the name is not cut again.
  char name[kMaxNameLength + 1];
  GetLocalizerName(name, sizeof(name));
  return CreateNamedModifier(name);
}

Modifier_AI* ScriptLibraryManager::CreateTextLine() {
  char name[kMaxNameLength + 1];
  GetTextLineName(name, sizeof(name));
  return CreateNamedModifier(name);
}

const char* ScriptLibraryManager::GetLastLibraryName() const {
  // The pointer is into the record's own string and holds only as long as that record. The last
  // record is the one registered last, which need not be the last in the list.
  return m_Records.empty() ? nullptr : m_Records.back()->m_Name.c_str();
}

}  // namespace script
