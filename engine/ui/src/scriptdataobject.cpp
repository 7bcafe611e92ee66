#include "ui/scriptdataobject.h"

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/com/registry.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace ui {

ScriptDataObject::~ScriptDataObject() { FreeData(); }

void ScriptDataObject::FreeData() {
  if (mp_Data) mem::GetAllocator()->Free(mp_Data);
  mp_Data = nullptr;
  mu32_DataSize = 0;
  mu32_DataChunk = 0;
}

void ScriptDataObject::Clear() {
  FreeData();
  m_ModelName.clear();
  mp_ModelClass = nullptr;
  mu32_Type = 0;
}

bool ScriptDataObject::ReadData(StreamReader& reader) {
  FreeData();
  uint32_t chunk = 0, size = 0;
  if (reader.Read32(&chunk, "chunk id") != 4 || reader.Read32(&size, "chunk size") != 4) return false;
  if (size & 0x80000000u) return false;
  if (size > reader.GetStream()->GetRemaining()) return false;
  mu32_DataChunk = chunk;
  if (size == 0) return true;
  auto* data = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(size));
  if (!data) return false;
  if (reader.GetStream()->Read(data, size, "data") != size) {
    mem::GetAllocator()->Free(data);
    return false;
  }
  mp_Data = data;
  mu32_DataSize = size;
  return true;
}

bool ScriptDataObject::ReadBody(StreamReader& reader, const big::FileHeader& header) {
  if (reader.Read32(&mu32_Type, "type") != 4) return false;
  if (mu32_Type == 0) return true;
  uint32_t length = 0;
  if (reader.Read32(&length, "temp") != 4 || length > reader.GetStream()->GetRemaining()) return false;
  std::string name(length, '\0');
  if (length && reader.GetStream()->Read(name.data(), length, "temp") != length) return false;
  // The name ends at its terminator and at the buffer's capacity.
  name.resize(std::min<size_t>(name.find('\0') == std::string::npos ? name.size() : name.find('\0'),
                               kMaxModelName - 1));
  m_ModelName = name;
  if (mu32_Type != kTypeReferenced) return ReadData(reader);
  big::Interface* files = big::g_pInterface;
  if (!files) return true;
  for (uint32_t i = 0; i < header.GetRefTableCount(); ++i) {
    ResourceStream* stream = nullptr;
    if (!files->OpenFile(header.GetRefs()[i].m_Key, &stream, 0) || !stream) continue;
    if (stream->GetSize() == 0) {
      files->CloseFile(stream);
      continue;
    }
    StreamReader data(stream, reader.IsSwapping());
    big::FileHeader dataHeader(true);
    const bool ok = dataHeader.Read(data) != 0 && dataHeader.Check(kReflxTypeIndex) == big::FileHeader::kValid &&
                    ReadData(data);
    files->CloseFile(stream);
    return ok;
  }
  return true;
}

bool ScriptDataObject::Load(big::Key key) {
  Clear();
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return false;
  StreamReader reader(stream, false);
  big::FileHeader header;
  const bool ok = header.Read(reader) != 0 && ReadCommonHeader(reader, header.GetVersion()) && ReadBody(reader, header);
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Script data %08X is damaged", key);
    Clear();
    return false;
  }
  SetModel();
  return true;
}

void ScriptDataObject::SetModelName(const char* name) {
  m_ModelName = name ? name : "";
  SetModel();
}

void ScriptDataObject::SetModel() { mp_ModelClass = com::FindDescriptor(m_ModelName.c_str()); }

}  // namespace ui
