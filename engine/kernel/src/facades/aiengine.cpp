// The script engine's facade.
#include "kernel/facades/aiengine.h"

#include <array>
#include <climits>
#include <utility>
#include <cstring>

#include "kernel/app/window.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/game/datamanager.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/qelservices.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/platform/sysfile.h"
#include "kernel/services/script.h"
#include "kernel/services/storage.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace ai {

com::ClassDescriptor g_EngineDescriptor = com::MakeDescriptor<Engine>("ai::Engine");
com::InterfacePointer<EngineInterface> g_pEngine("ai::EngineInterface");

namespace {

// The facade's own routines in the first entries of the native-call table:
// the compiled scripts reach engine services they need before any library
// function through these; each answers nothing here.
template <int N>
void* FixedRoutine(void*) {
  return nullptr;
}
template <int... N>
constexpr auto MakeFixed(std::integer_sequence<int, N...>) {
  // Each index instantiates its own FixedRoutine, so the table is built at compile time with one
  // entry per index.
  return std::array<NativeCall, sizeof...(N)>{&FixedRoutine<N>...};
}
constexpr auto kFixed = MakeFixed(std::make_integer_sequence<int, Engine::kFixedRoutines>());

script::ServicesInterface* Scripts() { return script::g_pServices.Get(); }

mem::AllocatorInterface* Allocator() { return mem::GetAllocator(); }

bool IsDelimiter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next token of a line: start and length; false at the end.
bool NextToken(const char*& cursor, const char* end, const char** token, uint32_t* length) {
  while (cursor < end && IsDelimiter(*cursor)) ++cursor;
  if (cursor == end) return false;
  *token = cursor;
  while (cursor < end && !IsDelimiter(*cursor)) ++cursor;
  *length = static_cast<uint32_t>(cursor - *token);
  return true;
}

// atoi's reading of a token (optional sign, then digits; 0 without digits),
// saturated so that no value overflows; the caller checks the range.
int64_t ReadId(const char* token, uint32_t length) {
  uint32_t i = 0;
  const bool negative = length > 0 && token[0] == '-';
  if (length > 0 && (token[0] == '-' || token[0] == '+')) i = 1;
  int64_t value = 0;
  for (; i < length && token[i] >= '0' && token[i] <= '9'; ++i) {
    value = value * 10 + (token[i] - '0');
    // Past the limit the value is held at 2147483648. The next digit makes at most 21474836489,
    // which still fits 64 bits, and is cut back again, so a long row of digits stays above
    // INT32_MAX.
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;
  }
  return negative ? -value : value;
}

}  // namespace

NativeCall Engine::GetFixedRoutine(uint32_t index) { return index < kFixedRoutines ? kFixed[index] : nullptr; }

Engine::Engine() { m_Mappings.Init(sizeof(Mapping), 64, false); }

Engine::~Engine() {
  // The names are separate allocations that the mapping records point to, so they must go before
  // the array does.
  ClearMappings();
  if (mem::AllocatorInterface* a = Allocator()) {
    if (mp_NativeCalls) a->Free(mp_NativeCalls);
    if (mp_Name) a->Free(mp_Name);
  }
}

com::ClassDescriptor* Engine::GetClassDescriptor() const { return &g_EngineDescriptor; }

void* Engine::GetResourceOfKeyAt(const big::Key* key) { return key ? GetResource(*key) : nullptr; }

// Answers null for key 0 and while no preloader exists. GetResourceOrNone also turns away the
// invalid key, and GetResourceOfKeyAt a null pointer.
void* Engine::GetResource(big::Key key) {
  if (key == 0 || !loa::g_pInterface) return nullptr;
  return loa::g_pInterface->GetObject(key);
}

void* Engine::GetResourceOrNone(big::Key key) { return key == big::InvalidKey ? nullptr : GetResource(key); }

// The facade's words are untyped: objects are world objects, instances,
// lists and owners script instance modifiers, nodes and callbacks the
// records the script services made. They take their kinds here.
void* Engine::GetModifier(void* object, uint32_t kind, uint32_t index) {
  // Without script services this and the wrappers below answer null, 0 or false, or do nothing, so
  // callers need no test of their own.
  return Scripts() ? Scripts()->GetModifier(static_cast<Gao*>(object), kind, index) : nullptr;
}
void* Engine::FindFunctionModel(const char* name) { return Scripts() ? Scripts()->FindFunctionModel(name) : nullptr; }
bool Engine::ResolveCallReference(void* reference, void* instance) {
  return Scripts() && Scripts()->ResolveCallReference(static_cast<script::CallReferenceHandle*>(reference),
                                                      static_cast<Modifier*>(instance));
}
uint32_t Engine::GetInstanceModelWord(void* instance) {
  return Scripts() && instance ? Scripts()->GetInstanceModelWord(static_cast<Modifier*>(instance)) : 0;
}
void* Engine::AcquireSharedObject(void* instance) {
  return Scripts() ? Scripts()->AcquireSharedObject(static_cast<Modifier*>(instance)) : nullptr;
}
void* Engine::GetRegistryMember() { return Scripts() ? Scripts()->GetRegistryMember() : nullptr; }
uint8_t Engine::GetInstanceByte(void* instance) {
  return Scripts() ? Scripts()->GetInstanceByte(static_cast<Modifier*>(instance)) : 0;
}
void* Engine::AddObjectCallback(void* list, void* owner, uint32_t key, void* data) {
  return Scripts() ? Scripts()->AddObjectCallback(static_cast<Modifier*>(list), owner, key, data) : nullptr;
}
void* Engine::AddGlobalCallback(uint32_t kind, void* owner, void* data) {
  return Scripts() ? Scripts()->AddGlobalCallback(kind, static_cast<Modifier*>(owner), data) : nullptr;
}
void Engine::CallObjectCallbacks(void* list, uint32_t key, void* argument) {
  if (Scripts()) Scripts()->CallObjectCallbacks(static_cast<Modifier*>(list), key, argument);
}
void Engine::RemoveObjectCallback(void* node) {
  if (Scripts()) Scripts()->RemoveObjectCallback(static_cast<ModifierCallback*>(node));
}
void Engine::RemoveGlobalCallbacksOf(void* owner) {
  if (Scripts()) Scripts()->RemoveGlobalCallbacksOf(static_cast<Modifier*>(owner));
}
void Engine::RemoveGlobalCallback(void* callback) {
  if (Scripts()) Scripts()->RemoveGlobalCallback(static_cast<GlobalCallback*>(callback));
}

// Returns the first entry with exactly this name, case included, or -1; entries without a name are
// skipped.
int32_t Engine::FindEntry(const NamedTable* table, const char* name) {
  if (!table || !name || table->mu32_Count == 0) return -1;
  for (uint32_t i = 0; i < table->mu32_Count; ++i) {
    const char* entry = table->mp_Entries[i].mp_Name;
    if (entry && std::strcmp(entry, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

bool Engine::SetEntryActive(NamedTable* table, uint32_t index, bool on) {
  if (!table || index >= table->mu32_Count) return false;
  uint8_t& active = table->mp_Entries[index].mu8_Active;
  const uint8_t wanted = on ? 1 : 0;
  // True is reported only when the stored byte changes. It is compared with exactly 0 or 1, so a
  // stored 2 counts as a change when switched on and becomes 1.
  if (active == wanted) return false;
  active = wanted;
  return true;
}

bool Engine::LoadReflection(void* owner, big::Key key) {
  big::Interface* files = big::g_pInterface;
  reflx::IdentifiableServicesInterface* reflection = reflx::g_pIdentifiableServices.Get();
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return false;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  bool applied = false;
  expo::ChunkHeader first;
  expo::ChunkHeader second;
  // The operands run in file order, each read moving the stream on: file header, first chunk
  // header, second chunk header. Only the second one is used afterwards, passed to the reflection
  // services together with the stream. A failure at any step leaves applied false, and the stream
  // is closed all the same.
  if (header.Read(reader) == big::FileHeader::kSize && expo::ReadChunkHeader(stream, false, &first) &&
      expo::ReadChunkHeader(stream, false, &second) && second.mi32_Size != 0 && reflection)
    applied = reflection->ReadReflection(owner, stream, second, 255, 0);
  files->CloseFile(stream);
  return applied;
}

const char* Engine::MapName(const char* name) {
  const int32_t id = FindId(name);
  return id < 0 ? nullptr : FindName(id);
}

bool Engine::IsGameInFront() {
  tarskutils::QelServicesInterface* qel = tarskutils::g_pQelServices.Get();
  const bool launcherOverlay = qel && qel->IsOverlayShown();
  const bool steamOverlay = g_pSteamPlatform && g_pSteamPlatform->IsOverlayActive();
  // The window is tested first because without one the comparison would match the null that
  // GetActiveWindow gives when no window is active.
  return APP_GetWindow() && win32::GetActiveWindow() == APP_GetWindow() && !launcherOverlay && !steamOverlay;
}

uint32_t Engine::GetSteamWord() { return g_pSteamPlatform ? g_pSteamPlatform->GetSpareWord() : 0; }

int32_t Engine::GetLanguageId() {
  // The installer's language has priority. Steam is asked only when that is unknown, and without
  // Steam the unknown value is passed on.
  const int32_t language = tarskutils::GetInstallerLanguage();
  if (language != tarskutils::kUnknownLanguage) return language;
  return g_pSteamPlatform ? g_pSteamPlatform->GetLanguage() : tarskutils::kUnknownLanguage;
}

const char* Engine::FindName(int32_t id) const {
  for (uint32_t i = 0; i < m_Mappings.GetCount(); ++i) {
    const auto* m = static_cast<const Mapping*>(m_Mappings.GetAt(i));
    if (m->mi32_Id == id) return m->mp_Name;
  }
  return nullptr;
}

int32_t Engine::FindId(const char* name) const {
  if (!name) return -1;
  for (uint32_t i = 0; i < m_Mappings.GetCount(); ++i) {
    const auto* m = static_cast<const Mapping*>(m_Mappings.GetAt(i));
    if (std::strcmp(m->mp_Name, name) == 0) return m->mi32_Id;
  }
  return -1;
}

void Engine::ClearMappings() {
  mem::AllocatorInterface* a = Allocator();
  for (uint32_t i = 0; i < m_Mappings.GetCount(); ++i)
    if (a) a->Free(static_cast<Mapping*>(m_Mappings.GetAt(i))->mp_Name);
  m_Mappings.Clear();
  // With -1 here, an empty mapping gives BuildNativeCalls a count of 0 before it applies its
  // minimum.
  mi32_HighestId = -1;
}

// As in a pair of maps that keep the first insertion of a key, a lookup
// finds the earliest line of an id or a name.
void Engine::AddMapping(int32_t id, const char* name, uint32_t length) {
  // The name is a slice of the text without a terminator, so the copy gets room for one. Add
  // stores the record's bytes, and with them the ownership of the copy; if Add fails, the copy has
  // no owner and is freed here.
  mem::AllocatorInterface* a = Allocator();
  char* copy = a ? static_cast<char*>(a->Alloc(length + 1)) : nullptr;
  if (!copy) return;
  std::memcpy(copy, name, length);
  copy[length] = 0;
  const Mapping mapping{id, copy};
  if (m_Mappings.Add(&mapping) < 0) {
    a->Free(copy);
    return;
  }
  // Raised only after the record is stored, because this value sizes the native-call table.
  if (id > mi32_HighestId) mi32_HighestId = id;
}

void Engine::LoadFunctionMappingText(const char* text, uint32_t length) {
  ClearMappings();
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    // One line of at most kMaxLine characters; a longer one goes on as the
    // next line.
    const char* lineStart = p;
    while (p < end && *p != '\n' && static_cast<uint32_t>(p - lineStart) < kMaxLine) ++p;
    const char* lineEnd = p;
    // Taking the newline here moves p forward even on a blank line. A line cut at kMaxLine has no
    // newline to skip, so the next one starts at the very next character.
    if (p < end && *p == '\n') ++p;

    const char* cursor = lineStart;
    const char* token = nullptr;
    uint32_t tokenLength = 0;
    if (!NextToken(cursor, lineEnd, &token, &tokenLength) || token[0] == '\'') continue;
    const int64_t id = ReadId(token, tokenLength);
    // Out of range, the id cannot index the native-call table.
    if (id < 0 || id > kMaxFunctionId) continue;
    // NextToken leaves both variables alone on a line with only an id, so they must already form a
    // valid zero-length name.
    const char* name = "";
    uint32_t nameLength = 0;
    NextToken(cursor, lineEnd, &name, &nameLength);
    AddMapping(static_cast<int32_t>(id), name, nameLength);
  }
  BuildNativeCalls();
}

bool Engine::LoadFunctionMapping(const char* path) {
  // Clearing comes before the open, so a missing or unreadable file leaves no old mappings behind.
  ClearMappings();
  win32::HANDLE file = SYS_OpenFileRead(path);
  if (file == win32::INVALID_HANDLE_VALUE || !file) return false;
  const int64_t size = SYS_SeekFile(file, 0, 0, 2);
  mem::AllocatorInterface* a = Allocator();
  char* block = nullptr;
  bool read = false;
  // A size below INT32_MAX leaves room for the extra byte and fits the 32-bit read length. That
  // byte also keeps the request above zero for an empty file.
  if (size >= 0 && size < INT32_MAX && SYS_SeekFile(file, 0, 0, 1) == 0 && a) {
    block = static_cast<char*>(a->Alloc(static_cast<size_t>(size) + 1));
    read = block && SYS_ReadFile(file, block, static_cast<uint32_t>(size));
  }
  win32::CloseHandle(file);
  if (read) LoadFunctionMappingText(block, static_cast<uint32_t>(size));
  if (block) a->Free(block);
  return read;
}

void Engine::BuildNativeCalls() {
  mem::AllocatorInterface* a = Allocator();
  if (!a) return;
  if (mp_NativeCalls) a->Free(mp_NativeCalls);
  mp_NativeCalls = nullptr;
  // Table and count are reset together, so a failed allocation leaves an empty table rather than a
  // count without one.
  mu32_NativeCount = 0;
  // Room for the fixed routines even when the file names fewer ids.
  uint32_t count = static_cast<uint32_t>(mi32_HighestId + 1);
  // Ids are used as indices, so a highest id of 41 asks for 42 entries; a result below
  // kFixedRoutines is raised to it.
  if (count < kFixedRoutines) count = kFixedRoutines;
  mp_NativeCalls = static_cast<NativeCall*>(a->Alloc(count * sizeof(NativeCall)));
  if (!mp_NativeCalls) return;
  mu32_NativeCount = count;
  for (uint32_t i = 0; i < count; ++i) mp_NativeCalls[i] = i < kFixedRoutines ? kFixed[i] : nullptr;
  script::ServicesInterface* scripts = Scripts();
  const uint32_t functions = scripts ? scripts->GetFunctionCount() : 0;
  for (uint32_t i = 0; i < functions; ++i) {
    const script::FunctionRecord* f = scripts->GetFunction(i);
    if (!f || f->mu32_Kind != script::kNativeFunction) continue;
    // Script functions and ids are joined by name, the first line with that name deciding. A
    // native function whose id lies in the fixed range replaces the fixed routine there; ids that
    // no function claims keep their starting value.
    const int32_t id = FindId(f->mp_Name);
    if (id >= 0 && static_cast<uint32_t>(id) < count)
      mp_NativeCalls[id] = reinterpret_cast<NativeCall>(f->mp_Handler);
  }
}

}  // namespace ai
