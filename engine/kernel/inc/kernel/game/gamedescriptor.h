#pragma once
// The projects the engine can run, and which one is selected.
#include <cstdint>

#include "kernel/container/dynarray.h"

class GameDescriptor {
 public:
  GameDescriptor(int32_t index, const char* name);
  virtual ~GameDescriptor() = default;
  virtual const char* GetName() const { return m_Name; }
  virtual const char* GetKey() const = 0;
  virtual uint32_t GetProjectConstant() const = 0;

  int32_t GetIndex() const { return m_Index; }

 private:
  int32_t m_Index;
  char m_Name[256];
};

class GameDescriptorList {
 public:
  // The two descriptors of the game, in index order.
  GameDescriptorList();
  ~GameDescriptorList();
  GameDescriptorList(const GameDescriptorList&) = delete;
  GameDescriptorList& operator=(const GameDescriptorList&) = delete;

  bool IsSelected() const { return m_Selected != -1; }
  // -1 deselects.
  void Select(int32_t index) { m_Selected = index; }
  int32_t GetSelected() const { return m_Selected; }
  bool IsSelectedIndex(int32_t i) const { return i == m_Selected; }
  // Null for an index outside the list.
  const char* GetKey(int32_t i) const;
  const GameDescriptor* Get(int32_t i) const;
  uint32_t GetCount() const { return m_Descriptors.GetCount(); }

 private:
  int32_t m_Selected = -1;
  DynArray m_Descriptors;  // GameDescriptor*
};

// Made by the core boot, deleted at shutdown.
extern GameDescriptorList* g_pGameDescriptorList;

// Selects the first descriptor whose key equals the start of the text,
// ignoring case, over the key's length; returns the key's length, or 0 when
// none matches (the selection is then unchanged).
uint32_t APP_SelectProject(const char* text);
