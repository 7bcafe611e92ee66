/*
 * Maps model keys to data files and applies the reflection chunk in such a file to an object.
 * LoadModelList fills three parallel arrays with model keys, data keys and cached streams;
 * GetModelData loads a file on first use and keeps it in memory. The apply methods fetch the
 * stream, let PrepareChunk position it, pass it to the reader and then release it. A mutex is held
 * from GetModelData to ReleaseModelData, because users of a model share one stream and its
 * position.
 */
#include "kernel/game/datamanager.h"

#include <cstring>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/config/configtext.h"
#include "kernel/mem/new.h"
#include "kernel/services/storage.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "win32/sync.h"

namespace expo {

com::ClassDescriptor g_DataManagerDescriptor = com::MakeDescriptor<DataManager>("expo::DataManager");
namespace {
const com::ClassRegistration g_DataManagerRegistration(g_DataManagerDescriptor);

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t SwapWord32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace
com::InterfacePointer<DataManager> g_pDataManager("expo::DataManagerInterface");

// Reads 12 bytes, an 8-byte id and a 4-byte size, or 16 when the size has its top bit set. On
// false the header may be partly filled or untouched.
bool ReadChunkHeader(ResourceStream* stream, bool swap, ChunkHeader* header) {
  uint32_t words[2];
  if (stream->Read(words, 8, "chunk id") != 8) return false;
  uint32_t size;
  if (stream->Read(&size, 4, "chunk size") != 4) return false;
  if (swap) {
    // Reversing an 8-byte id means exchanging its two words as well as the bytes within each.
    const uint32_t first = SwapWord32(words[0]);
    words[0] = SwapWord32(words[1]);
    words[1] = first;
    size = SwapWord32(size);
  }
  header->mu64_Id = uint64_t{words[0]} | (uint64_t{words[1]} << 32);
  header->mi32_Size = static_cast<int32_t>(size);
  header->mu32_Extra = 0;
  // The top bit announces one more word. It stays in mi32_Size, so the length has to be masked
  // out: 0x80000010 means 16 bytes plus an extra word.
  if (header->mi32_Size < 0) {
    uint32_t extra;
    if (stream->Read(&extra, 4, "chunk extra") != 4) return false;
    header->mu32_Extra = swap ? SwapWord32(extra) : extra;
  }
  return true;
}

// The mutex starts unowned. Entry i of the three arrays belongs to the same model, so they must
// grow together.
DataManager::DataManager() : m_Mutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)) {
  m_ModelKeys.Init(sizeof(big::Key), 64, false);
  m_DataKeys.Init(sizeof(big::Key), 64, false);
  m_Cache.Init(sizeof(MemoryStream*), 64, false);
}

DataManager::~DataManager() {
  for (uint32_t i = 0; i < m_Cache.GetCount(); ++i) mem::Delete(*static_cast<MemoryStream**>(m_Cache.GetAt(i)));
  m_Cache.Free();
  m_ModelKeys.Free();
  m_DataKeys.Free();
  if (m_Mutex) win32::CloseHandle(m_Mutex);
}

com::ClassDescriptor* DataManager::GetClassDescriptor() const { return &g_DataManagerDescriptor; }

// Linear search; when a model is listed twice, the first entry wins. The index is valid for the
// data keys and the cache too.
int32_t DataManager::FindModel(big::Key model) const {
  for (uint32_t i = 0; i < m_ModelKeys.GetCount(); ++i)
    if (*static_cast<const big::Key*>(m_ModelKeys.GetAt(i)) == model) return static_cast<int32_t>(i);
  return -1;
}

bool DataManager::HasModel(big::Key model) { return FindModel(model) >= 0; }

void DataManager::LoadModelList() {
  const big::Key listKey = CFG_GetKey("EXPO_ModelsDataList");
  big::Interface* files = big::g_pInterface;
  if (listKey == 0 || !files) return;
  ResourceStream* stream = nullptr;
  if (!files->OpenFile(listKey, &stream, 0) || !stream) return;
  StreamReader reader(stream, false);
  big::FileHeader header;
  // A model list is a file with a reference table and no payload; anything else adds no entries.
  if (header.Read(reader) == big::FileHeader::kSize && header.GetPayloadSize() == 0 && header.GetRefTableCount() > 0) {
    const big::Ref* refs = header.GetRefs();
    for (uint32_t i = 0; i < header.GetRefTableCount(); ++i) {
      // Entry words: data key, unused, model key.
      const big::Key model = static_cast<big::Key>(reinterpret_cast<uintptr_t>(refs[i].mp_Object));
      const big::Key data = refs[i].m_Key;
      // A null cache cell means not loaded yet.
      MemoryStream* none = nullptr;
      // Stops before the other two arrays could get an entry that has no model key.
      if (m_ModelKeys.Add(&model) < 0) break;
      m_DataKeys.Add(&data);
      m_Cache.Add(&none);
    }
  }
  files->CloseFile(stream);
}

// Returns with the mutex held, even when the result is null, so each call must be paired with one
// ReleaseModelData on the same thread. The stream stays owned by the cache and must not be deleted
// by the caller.
ResourceStream* DataManager::GetModelData(big::Key model) {
  if (m_Mutex) win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  const int32_t i = FindModel(model);
  if (i < 0) return nullptr;
  MemoryStream** cell = static_cast<MemoryStream**>(m_Cache.GetAt(static_cast<uint32_t>(i)));
  if (*cell) return *cell;
  big::Interface* files = big::g_pInterface;
  ResourceStream* source = nullptr;
  const big::Key dataKey = *static_cast<const big::Key*>(m_DataKeys.GetAt(static_cast<uint32_t>(i)));
  if (!files || !files->OpenFile(dataKey, &source, 0) || !source) return nullptr;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  const uint32_t size = source->GetSize();
  // An empty file still asks for one byte, so that a null block means failure alone.
  void* block = allocator ? allocator->Alloc(size ? size : 1) : nullptr;
  MemoryStream* stream = nullptr;
  // Only a complete read becomes a stream. After a failure the cell stays null and the next
  // request tries the file again.
  if (block && source->Seek(0) && source->Read(block, size, "model data") == size) {
    stream = mem::New<MemoryStream>(block, size, true);
    if (!stream) allocator->Free(block);
  } else if (block) {
    allocator->Free(block);
  }
  // The data now lives in the memory block, so the source can be closed while the cached stream
  // remains in use.
  files->CloseFile(source);
  *cell = stream;
  return stream;
}

// A Win32 mutex belongs to the thread that waited for it, so the release has to come from that
// thread.
void DataManager::ReleaseModelData() {
  if (m_Mutex) win32::ReleaseMutex(m_Mutex);
}

// Rewinds first, because a cached stream stands wherever its last user left it. After the file
// header it reads two chunk headers in a row: the first must have a nonzero length, the second is
// handed out. On success the stream stands right behind that second header, ready for the
// reflection reader. A null stream gives false, so callers can pass on the result of GetModelData
// untested.
bool DataManager::PrepareChunk(ResourceStream* stream, ChunkHeader* header) {
  if (!stream || !stream->Seek(0)) return false;
  StreamReader reader(stream, false);
  big::FileHeader fileHeader;
  if (fileHeader.Read(reader) != big::FileHeader::kSize ||
      fileHeader.Check(kModelDataTypeIndex) != big::FileHeader::kValid)
    return false;
  ChunkHeader first;
  if (!ReadChunkHeader(stream, false, &first) || (static_cast<uint32_t>(first.mi32_Size) & 0x7FFFFFFFu) == 0)
    return false;
  return ReadChunkHeader(stream, false, header);
}

bool DataManager::ApplyModelData(ModelObject* object) {
  // Tested before GetModelData, so this early return leaves no mutex held.
  if (!object) return false;
  ResourceStream* stream = GetModelData(object->GetModelKey());
  ChunkHeader header;
  const bool found = PrepareChunk(stream, &header);
  // The chunk counts as applied whatever the object made of it.
  if (found) object->ApplyReflection(stream, header, 1, 0);
  // Runs whether or not a chunk was found, since the mutex is held in both cases.
  ReleaseModelData();
  return found;
}

// Same sequence as ApplyModelData, but for a target that is no ModelObject: the key comes from the
// caller and the reflection service does the reading. Without that service the result is false.
bool DataManager::ApplyModelDataTo(void* target, big::Key model) {
  ResourceStream* stream = GetModelData(model);
  ChunkHeader header;
  bool applied = false;
  reflx::IdentifiableServicesInterface* reader = reflx::g_pIdentifiableServices.Get();
  // Applied once the reflection reader had the chunk, whatever the target
  // made of it.
  if (PrepareChunk(stream, &header) && reader) {
    reader->ReadReflection(target, stream, header, 255, 0);
    applied = true;
  }
  ReleaseModelData();
  return applied;
}

}  // namespace expo
