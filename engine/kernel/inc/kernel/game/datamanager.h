#pragma once
// The model data list, bound as "expo::DataManagerInterface": which model
// keys have reflection data, and that data, loaded on first use and kept
// until shutdown. The cache is guarded by a mutex, held from the lookup to
// the end of an apply, so the loading thread and the main thread can both
// apply model data.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "kernel/container/dynarray.h"
#include "win32/types.h"

class ResourceStream;
class MemoryStream;

namespace expo {

// The header of a reflection chunk: the size's top bit marks a header with
// a further word.
struct ChunkHeader {
  uint64_t mu64_Id = 0;
  int32_t mi32_Size = 0;
  uint32_t mu32_Extra = 0;
};

// Reads a chunk header; with swap set, both words of the id are swapped
// and exchanged. False when the stream ends first.
bool ReadChunkHeader(ResourceStream* stream, bool swap, ChunkHeader* header);

// An object that has model data: its model key and its reflection apply.
class ModelObject {
 public:
  virtual big::Key GetModelKey() const = 0;
  virtual bool ApplyReflection(ResourceStream* chunks, const ChunkHeader& header, uint32_t mode, uint32_t zero) = 0;

 protected:
  ~ModelObject() = default;
};

// Type index of model data resources in the resource type table.
inline constexpr uint32_t kModelDataTypeIndex = 93;

class DataManagerInterface : public com::Component {
 public:
  virtual bool HasModel(big::Key model) = 0;
  virtual bool ApplyModelData(ModelObject* object) = 0;
};

class DataManager final : public DataManagerInterface {
 public:
  DataManager();
  ~DataManager() override;

  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<DataManager, DataManagerInterface>(this, id);
  }

  bool HasModel(big::Key model) override;
  bool ApplyModelData(ModelObject* object) override;

  // Start-up: reads the list named by the key "EXPO_ModelsDataList".
  void LoadModelList();
  // Applies through the class registrator (mode 255).
  bool ApplyModelDataTo(void* target, big::Key model);
  // Takes the mutex and leaves it held for the caller, who releases it
  // with ReleaseModelData. The model's data stream, or null.
  ResourceStream* GetModelData(big::Key model);
  void ReleaseModelData();

  uint32_t GetModelCount() const { return m_ModelKeys.GetCount(); }

 private:
  int32_t FindModel(big::Key model) const;
  // The chunk to apply, after the header check; false when there is none.
  bool PrepareChunk(ResourceStream* stream, ChunkHeader* header);

  DynArray m_ModelKeys;  // big::Key
  DynArray m_DataKeys;   // big::Key, parallel
  DynArray m_Cache;      // MemoryStream*, parallel; null until first use
  win32::HANDLE m_Mutex;
};

extern com::ClassDescriptor g_DataManagerDescriptor;
extern com::InterfacePointer<DataManager> g_pDataManager;

}  // namespace expo
