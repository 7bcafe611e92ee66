// Reading dialog files and the file-level operations.
#include "ui/dialogfile.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "script/librarymanager.h"
#include "script/scriptreader.h"
#include "script/scripttriggers.h"
#include "ui/dialogengine.h"
#include "ui/scriptdataobject.h"
#include "world/text.h"

void DialogLinks::Free() {
  scriptio::FreeBlock(mpu32_Ids);
  scriptio::FreeBlock(mpp_Entries);
  mu8_Count = 0;
}

DialogEntry::~DialogEntry() {
  m_Children.Free();
  m_Enables.Free();
  m_Disables.Free();
  m_Alternatives.Free();
  delete mp_Script;
}

uint32_t DialogEntry::TextCount() const {
  uint32_t n = 0;
  while (n < 4 && ma_Texts[n] != 0) ++n;
  return n;
}

namespace {

// The smallest stored entry: id, flags, four count bytes, cooldown, four
// text keys and the 64 unused bytes.
constexpr uint32_t kSmallestEntryBytes = 4 + 4 + 4 + 4 + 16 + 64;
// Words after each entry of files before version 10.
constexpr uint32_t kLegacyWords = 19;

bool ReadLinks(scriptio::Reader& r, DialogLinks& links, const char* what) {
  if (links.mu8_Count == 0) return true;
  if (!r.Fits(links.mu8_Count, 4, what)) return false;
  links.mpu32_Ids = scriptio::NewArray<uint32_t>(links.mu8_Count);
  links.mpp_Entries = scriptio::NewArray<DialogEntry*>(links.mu8_Count);
  if (!links.mpu32_Ids || !links.mpp_Entries) return r.Fail("out of memory");
  for (uint32_t i = 0; i < links.mu8_Count; ++i)
    if (!r.U32(&links.mpu32_Ids[i], what)) return false;
  return true;
}

bool ReadByte(scriptio::Reader& r, uint8_t* out, const char* what) { return r.Bytes(out, 1, what); }

// The script data block: a chunk header (id, signed size whose bits 0 to
// 30 count the bytes) and the bytes.
bool ReadScriptData(scriptio::Reader& r, ui::ScriptDataObject& object) {
  uint32_t chunk = 0, size = 0;
  if (!r.U32(&chunk, "chunk id") || !r.U32(&size, "chunk size")) return false;
  if (size & 0x80000000u) return r.Fail("negative chunk size");
  if (!r.Fits(size, 1, "script data runs past the file")) return false;
  std::vector<uint8_t> bytes(size);
  if (size != 0 && !r.Bytes(bytes.data(), size, "script data")) return false;
  return object.SetData(chunk, bytes.data(), size) || r.Fail("out of memory");
}

// The model of dialog lines: "<first script library>::TXDLine".
std::string DialogLineModelName() { return script::AILibraries_FirstName() + "::TXDLine"; }

bool ReadEntry(scriptio::Reader& r, uint32_t version, const std::string& model, DialogEntry& e) {
  e.mp_Script = new (std::nothrow) ui::ScriptDataObject;
  if (!e.mp_Script) return r.Fail("out of memory");
  if (!r.U32(&e.mu32_Id, "id")) return false;
  if (version >= 8 && !r.U32(&e.mu32_LocalKey, "local key")) return false;
  if (!r.U32(&e.mu32_Flags, "flags")) return false;
  e.mu32_Flags &= ~DialogEntry::kClearedOnLoad;
  if (!ReadByte(r, &e.mu8_Category, "category") || !ReadByte(r, &e.m_Enables.mu8_Count, "enables") ||
      !ReadByte(r, &e.m_Disables.mu8_Count, "disables") || !ReadByte(r, &e.m_Children.mu8_Count, "children"))
    return false;
  if (version >= 6 && !ReadByte(r, &e.m_Alternatives.mu8_Count, "alternatives")) return false;
  if (!r.U32(reinterpret_cast<uint32_t*>(&e.mf_Cooldown), "cooldown")) return false;
  for (big::Key& text : e.ma_Texts) {
    if (!r.U32(&text, "text")) return false;
    if (version < 7 && !r.Skip(4)) return false;
  }
  if (!ReadLinks(r, e.m_Enables, "enables") || !ReadLinks(r, e.m_Disables, "disables") ||
      !ReadLinks(r, e.m_Children, "children"))
    return false;
  if (version >= 6) {
    if (!ReadLinks(r, e.m_Alternatives, "alternatives")) return false;
    if (version < 7 && (e.mu32_Flags & DialogEntry::kHidden) && !r.Skip(4)) return false;
  }
  if (!r.Skip(version >= 6 ? 72 : 64)) return false;
  if (version < 10) {
    if (!r.Skip(kLegacyWords * 4)) return false;
    if (version >= 4) {
      // Two embedded script instances, read and dropped.
      for (int i = 0; i < 2; ++i) {
        auto* instance = new (std::nothrow) AITrigger();
        if (!instance) return r.Fail("out of memory");
        const bool ok = AIInstanceData_Load(instance, r);
        delete instance;
        if (!ok) return r.Failed() || r.Fail("embedded instance");
      }
    }
  }
  if (version >= 5 && (!r.U16(&e.mu16_User0, "user0") || !r.U16(&e.mu16_User1, "user1"))) return false;
  if (version >= 9 && !ReadScriptData(r, *e.mp_Script)) return false;
  if (r.Failed()) return false;
  e.mp_Script->SetModelName(model.c_str());
  return true;
}

}  // namespace

DialogFile::~DialogFile() { Clear(); }

void DialogFile::Clear() {
  DialogEngine::Get().ForgetGlobalEntries(*this);
  for (DialogEntry* e : m_Entries) delete e;
  m_Entries.clear();
  m_Visible.clear();
  // A text goes with the last reference the preloader reports.
  for (void* text : m_Texts)
    if (text && (!loa::g_pInterface || loa::g_pInterface->Release(text))) delete static_cast<LocalisedText*>(text);
  m_Texts.clear();
  m_TextKeys.clear();
}

bool DialogFile::Read(StreamReader& stream, uint32_t) {
  Clear();
  mu32_Flags &= ~kLoadedNotFinalized;
  scriptio::Reader r(stream, m_Key);
  big::FileHeader header(true);
  if (header.Read(stream) == 0) return false;
  if (header.GetPayloadSize() == 0) {
    mu32_Flags |= kLoadedNotFinalized;
    return true;
  }
  uint32_t version = header.GetVersion();
  if (version <= 6 && !r.U32(&version, "version")) return false;
  uint32_t count = 0, trailing = 0;
  if (version < 2 || version > kCurrentVersion) {
    r.Fail("unknown version");
  } else if (r.U32(&count, "entry count") && (version >= 7 || r.U32(&trailing, "trailing count")) &&
             r.Fits(count, kSmallestEntryBytes, "entry count beyond the file")) {
    m_Entries.reserve(count);
    const std::string model = DialogLineModelName();
    for (uint32_t i = 0; i < count && !r.Failed(); ++i) {
      auto* e = new (std::nothrow) DialogEntry;
      if (!e) {
        r.Fail("out of memory");
        break;
      }
      m_Entries.push_back(e);
      ReadEntry(r, version, model, *e);
    }
    if (!r.Failed() && version <= 3) r.Skip(4);
    if (!r.Failed() && version < 7 && r.Fits(trailing, 4, "trailing words beyond the file")) r.Skip(trailing * 4);
  }
  if (r.Failed()) {
    APP_Log("Dialog file %08X is damaged: %s", m_Key, r.Reason());
    Clear();
    return false;
  }
  mu32_Flags |= kLoadedNotFinalized;
  return true;
}

bool DialogFile::Load() {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(m_Key, &stream, 0) || !stream) {
    APP_Log("Dialog file %08X cannot be opened", m_Key);
    return false;
  }
  StreamReader reader(stream, false);
  const bool ok = Read(reader, stream->GetRemaining());
  files->CloseFile(stream);
  return ok;
}

void* DialogFile::LoadCallback(const big::Key* key) {
  auto* file = new (std::nothrow) DialogFile(*key);
  if (file && !file->Load()) {
    delete file;
    return nullptr;
  }
  return file;
}

DialogEntry* DialogFile::FindEntryByLocalKey(uint32_t localKey) const {
  for (DialogEntry* e : m_Visible)
    if (e->mu32_LocalKey == localKey) return e;
  return nullptr;
}

void DialogFile::BuildVisibleList() {
  m_Visible.clear();
  for (DialogEntry* e : m_Entries)
    if (!(e->mu32_Flags & DialogEntry::kHidden)) m_Visible.push_back(e);
}
