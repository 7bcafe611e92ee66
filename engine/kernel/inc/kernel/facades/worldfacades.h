/*
 * Declares two component interfaces, one that counts objects and hands them out by index and one
 * that requests, cancels and reports world loads, each implemented by one final class. Neither
 * class adds fields of its own, so what they report is not kept in members declared here.
 */
#pragma once
// Facades over the engine world: the object counter and the world-group
// loader.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace worldquery {

class WorldQueryInterface : public com::Component {
 public:
  virtual uint32_t GetObjectCount() = 0;
  // The pointer is untyped, so the caller has to know the object's type before casting it.
  virtual void* GetObject(uint32_t index) = 0;
};

class objCounter final : public WorldQueryInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  // Lists the abstract interface alone, not objCounter itself, as the type to answer for.
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<WorldQueryInterface>(this, id); }
  uint32_t GetObjectCount() override;
  void* GetObject(uint32_t index) override;
};
extern com::ClassDescriptor g_objCounterDescriptor;

}  // namespace worldquery

namespace loading {

class Interface : public com::Component {
 public:
  // The trailing numbers follow declaration order; a virtual function inserted or moved here
  // shifts the table slots of those after it.
  virtual void MarkLoadRequested() = 0;                          // 3
  virtual uint32_t LoadWorld(big::Key world, int32_t mode) = 0;  // 4
  virtual void CancelPreload(bool force) = 0;                    // 5
  virtual int32_t GetLoadingState() = 0;                         // 6
  virtual uint32_t GetQueuedKeyCount() = 0;                      // 7
  virtual big::Key GetQueuedKey(uint32_t index) = 0;             // 8
};

class wogLoader final : public Interface {
 public:
  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }
  void MarkLoadRequested() override;
  uint32_t LoadWorld(big::Key world, int32_t mode) override;
  void CancelPreload(bool force) override;
  int32_t GetLoadingState() override;
  uint32_t GetQueuedKeyCount() override;
  big::Key GetQueuedKey(uint32_t index) override;
};
extern com::ClassDescriptor g_wogLoaderDescriptor;

}  // namespace loading
