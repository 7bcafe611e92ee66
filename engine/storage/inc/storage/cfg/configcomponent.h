/*
 * Separates what callers see of the configuration, an abstract set of virtual calls, from the one
 * class that carries them out. A caller holds the interface pointer, and each call lands in the
 * override of the same name in the implementation. Scans of macro names and of target names come
 * as First and Next pairs, so a scan begins with First and goes on with Next. The target scan uses
 * a position stored in the component object, which all its callers share.
 */
#pragma once
// The configuration component: the engine's configuration text reached
// through the component registry. Every operation forwards to the kernel's
// configuration functions and returns their result; the component keeps no
// state of its own but the scan position of the target names.
#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace cfg {

// Callers reach these methods by virtual slot, so adding, removing or reordering one requires
// rebuilding everything that includes this header. A new pure virtual also leaves Implementation
// abstract until it has an override there.
class Interface : public com::Component {
 public:
  virtual const char* GetPlatformName() = 0;
  virtual const char* GetPlatformNameById(int32_t id) = 0;
  virtual int32_t GetPlatformId(const char* name) = 0;
  virtual void Define(const char* symbol) = 0;
  virtual void Undefine(const char* symbol) = 0;
  virtual void Load(big::Key key) = 0;
  virtual void Clear(int keepTarget) = 0;
  // The typed getters return the value itself, so a result of 0 cannot by itself tell a missing
  // key from a stored 0; the separate found argument exists for that.
  virtual uint32_t GetColor(const char* key, int* found) = 0;
  virtual int32_t GetInt(const char* key, int* found) = 0;
  virtual uint32_t GetIntList(const char* key, int32_t* values, uint32_t maxCount, int* found) = 0;
  virtual float GetFloat(const char* key, int* found) = 0;
  virtual const char* GetStringTrimmed(const char* key) = 0;
  virtual const char* GetString(const char* key, uint32_t* length) = 0;
  virtual void FreeMacros() = 0;
  virtual void BuildMacros() = 0;
  virtual const char* GetMacroValue(const char* name) = 0;
  virtual bool CopyString(char* destination, uint32_t size, const char* source) = 0;
  virtual const char* FirstMacroName() = 0;
  virtual const char* NextMacroName() = 0;
  virtual void SetTarget(const char* name) = 0;
  virtual const char* GetTarget() = 0;
  virtual void SetTargetFromKey() = 0;
  virtual bool IsTarget(const char* name) = 0;
  virtual const char* FirstTargetName() = 0;
  virtual const char* NextTargetName() = 0;
};

class Implementation final : public Interface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  // Answers with the abstract type, so the untyped result has to be used as an Interface pointer,
  // not as an Implementation pointer.
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  const char* GetPlatformName() override;
  const char* GetPlatformNameById(int32_t id) override;
  int32_t GetPlatformId(const char* name) override;
  void Define(const char* symbol) override;
  void Undefine(const char* symbol) override;
  void Load(big::Key key) override;
  void Clear(int keepTarget) override;
  uint32_t GetColor(const char* key, int* found) override;
  int32_t GetInt(const char* key, int* found) override;
  uint32_t GetIntList(const char* key, int32_t* values, uint32_t maxCount, int* found) override;
  float GetFloat(const char* key, int* found) override;
  const char* GetStringTrimmed(const char* key) override;
  const char* GetString(const char* key, uint32_t* length) override;
  void FreeMacros() override;
  void BuildMacros() override;
  const char* GetMacroValue(const char* name) override;
  bool CopyString(char* destination, uint32_t size, const char* source) override;
  const char* FirstMacroName() override;
  const char* NextMacroName() override;
  void SetTarget(const char* name) override;
  const char* GetTarget() override;
  void SetTargetFromKey() override;
  bool IsTarget(const char* name) override;
  const char* FirstTargetName() override;
  const char* NextTargetName() override;

 private:
  // One position per object: a second target scan begun inside a first one moves the first one's
  // place too.
  uint32_t m_TargetIterator = 0;
};

extern com::ClassDescriptor g_ImplementationDescriptor;
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace cfg
