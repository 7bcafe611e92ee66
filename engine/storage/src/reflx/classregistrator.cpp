/*
 * Keeps a registry of class records by hash, with their parents, members and methods in linked
 * lists that the lookups walk. GetClass makes a blank record for an unknown hash, so classes can
 * refer to each other in any order of registration, and RegisterClass later fills in that same
 * record. FindClass only looks. The registry owns the records and parent entries, while member and
 * method descriptors are merely linked in and must outlive their use here.
 */
#include "kernel/mem/new.h"
#include "kernel/text/hashname.h"
#include "storage/reflx/reflection.h"

namespace reflx {

com::ClassDescriptor g_ClassRegistratorDescriptor = com::MakeDescriptor<ClassRegistrator>("reflx::ClassRegistrator");
com::InterfacePointer<ClassRegistratorInterface> g_pClassRegistrator("reflx::ClassRegistratorInterface");

// A record is either in the map or in m_Unregistered, not both, so each is deleted once. Parent
// entries are freed through m_OwnedParents and not through the records' lists.
ClassRegistrator::~ClassRegistrator() {
  for (auto& [hash, record] : m_Classes) delete record;
  for (ClassRecord* record : m_Unregistered) delete record;
  for (auto& [hash, parents] : m_OwnedParents)
    for (ParentEntry* p : parents) delete p;
}

com::ClassDescriptor* ClassRegistrator::GetClassDescriptor() const { return &g_ClassRegistratorDescriptor; }

namespace {

// Made with mem::New and to be released through Destroy. Unregistering the module of the class it
// stands on invalidates m_At, and an iterator at the end must not be read or advanced.
class Iterator final : public ClassIterator {
 public:
  explicit Iterator(ClassRegistrator::ClassMap::iterator at) : m_At(at) {}
  ClassIterator* Clone() const override { return mem::New<Iterator>(m_At); }
  void Destroy() override { mem::Delete(this); }
  void Next() override { ++m_At; }
  ClassIterator& operator++() override {
    Next();
    return *this;
  }
  bool Equals(const ClassIterator& other) const override {
    const auto* same = dynamic_cast<const Iterator*>(&other);
    return same && same->m_At == m_At;
  }
  uint32_t GetClassHash() const override { return m_At->first; }
  ClassRecord* GetClass() const override { return m_At->second; }

 private:
  ClassRegistrator::ClassMap::iterator m_At;
};

}  // namespace

// Does not return null. Records are allocated separately, so pointers to them stay valid while the
// map grows.
ClassRecord* ClassRegistrator::Lookup(uint32_t classHash) const {
  ClassRecord*& record = m_Classes[classHash];
  if (!record) record = new ClassRecord();
  return record;
}

ClassRecord* ClassRegistrator::GetClass(uint32_t classHash) { return Lookup(classHash); }
const ClassRecord* ClassRegistrator::GetClass(uint32_t classHash) const { return Lookup(classHash); }

ClassRecord* ClassRegistrator::FindClass(uint32_t classHash) {
  auto it = m_Classes.find(classHash);
  return it == m_Classes.end() ? nullptr : it->second;
}

const ClassRecord* ClassRegistrator::FindClass(uint32_t classHash) const {
  auto it = m_Classes.find(classHash);
  return it == m_Classes.end() ? nullptr : it->second;
}

ClassIterator* ClassRegistrator::Begin() { return mem::New<Iterator>(m_Classes.begin()); }
ClassIterator* ClassRegistrator::End() { return mem::New<Iterator>(m_Classes.end()); }

bool ClassRegistrator::IsRegistered(uint32_t classHash) {
  const ClassRecord* record = FindClass(classHash);
  // A record whose hash is still 0xFFFFFFFF counts as a mere placeholder, so no real class may use
  // that hash.
  return record && record->m_ClassHash != 0xFFFFFFFFu;
}

// Registering a hash again overwrites these fields in place, but keeps the parents, members and
// methods already attached.
ClassRecord* ClassRegistrator::RegisterClass(uint32_t moduleId, uint32_t classHash, const char* name, uint32_t size,
                                             uint32_t alignment, CreateFunction create, DestroyFunction destroy,
                                             CustomSerializer* custom) {
  ClassRecord* record = GetClass(classHash);
  record->m_ModuleId = moduleId;
  record->m_ClassHash = classHash;
  record->m_pName = name;
  record->m_Size = size;
  record->m_Alignment = alignment;
  record->m_Create = create;
  record->m_Destroy = destroy;
  record->m_pCustom = custom;
  return record;
}

ClassRecord* ClassRegistrator::RegisterClassEx(uint32_t moduleId, uint32_t classHash, const char* name, uint32_t size,
                                               uint32_t alignment, CreateFunction create, DestroyFunction destroy,
                                               CustomSerializer* custom, uint32_t extra) {
  ClassRecord* record = RegisterClass(moduleId, classHash, name, size, alignment, create, destroy, custom);
  record->m_Extra = extra;
  return record;
}

void ClassRegistrator::AddMethod(uint32_t classHash, MethodDescriptor* method) {
  ClassRecord* record = GetClass(classHash);
  // New methods go to the front, so of two with the same name hash FindMethod returns the one
  // added last. The link lives in the descriptor, which can therefore be in one list only.
  method->m_pNext = record->m_pMethods;
  record->m_pMethods = method;
}

bool ClassRegistrator::IsA(uint32_t classHash, uint32_t parentHash) {
  if (classHash == parentHash) return true;
  const ClassRecord* record = FindClass(classHash);
  // Goes up by hash, not by record: a parent taken out of the map still supplies its hash, and its
  // own parents are looked up afresh. Only a class listed as its own direct parent is skipped, so
  // parent links must not form longer loops.
  for (const ParentEntry* p = record ? record->m_pParents : nullptr; p; p = p->m_pNext)
    if (p->m_pParent->m_ClassHash != classHash && IsA(p->m_pParent->m_ClassHash, parentHash)) return true;
  return false;
}

MemberDescriptor* ClassRegistrator::FindMember(const ClassRecord* record, uint32_t memberHash) {
  for (MemberDescriptor* m = record ? record->m_pMembers : nullptr; m; m = m->m_pNext)
    if (m->m_Hash == memberHash) return m;
  return nullptr;
}

// Tells apart members that share a hash; type bits outside kMatchMask are ignored on both sides.
MemberDescriptor* ClassRegistrator::FindMemberTyped(const ClassRecord* record, uint32_t memberHash, uint32_t typeWord) {
  for (MemberDescriptor* m = record ? record->m_pMembers : nullptr; m; m = m->m_pNext)
    if (m->m_Hash == memberHash && (m->m_TypeWord & kMatchMask) == (typeWord & kMatchMask)) return m;
  return nullptr;
}

MethodDescriptor* ClassRegistrator::FindMethod(const ClassRecord* record, uint32_t nameHash) {
  for (MethodDescriptor* m = record ? record->m_pMethods : nullptr; m; m = m->m_pNext)
    if (m->m_NameHash == nameHash) return m;
  return nullptr;
}

MemberDescriptor* ClassRegistrator::FindMemberById(uint32_t classHash, uint32_t memberHash) {
  // GetClass adds a blank record when the hash is unknown; the result is still null, and
  // IsRegistered is not changed by it.
  return FindMember(GetClass(classHash), memberHash);
}

MemberDescriptor* ClassRegistrator::FindMemberTypedById(uint32_t classHash, uint32_t memberHash, uint32_t typeWord) {
  return FindMemberTyped(GetClass(classHash), memberHash, typeWord);
}

MethodDescriptor* ClassRegistrator::FindMethodByName(const ClassRecord* record, const char* name) {
  return name ? FindMethod(record, HashName(name, 32)) : nullptr;
}

MethodDescriptor* ClassRegistrator::FindMethodById(uint32_t classHash, uint32_t nameHash) {
  return FindMethod(GetClass(classHash), nameHash);
}

MethodDescriptor* ClassRegistrator::FindMethodByNameById(uint32_t classHash, const char* name) {
  return FindMethodByName(GetClass(classHash), name);
}

void ClassRegistrator::UnregisterModule(uint32_t moduleId) {
  for (auto it = m_Classes.begin(); it != m_Classes.end();) {
    if (it->second->m_ModuleId == moduleId) {
      // Parent entries of other classes may point at the record: it stays
      // allocated, out of the map, until the registry goes.
      m_Unregistered.push_back(it->second);
      // Takes the next position from erase, since the erased iterator can no longer be
      // incremented.
      it = m_Classes.erase(it);
    } else {
      ++it;
    }
  }
}

void ClassRegistrator::AddParent(uint32_t classHash, uint32_t parentHash) {
  ClassRecord* record = GetClass(classHash);
  // The parent need not be registered yet: GetClass supplies a blank record that registration
  // fills in later.
  ParentEntry* entry = new ParentEntry{GetClass(parentHash), nullptr};
  m_OwnedParents[classHash].push_back(entry);
  // Points at the link to be filled, so an empty list and a longer one are handled alike, and
  // parents keep the order in which they were added.
  ParentEntry** tail = &record->m_pParents;
  while (*tail) tail = &(*tail)->m_pNext;
  *tail = entry;
}

void ClassRegistrator::AddMember(uint32_t classHash, MemberDescriptor* member) {
  ClassRecord* record = GetClass(classHash);
  // Cleared because the descriptor becomes the end of the list; a leftover link would make the
  // walks run on. Members are appended, so of two with the same hash FindMember returns the first
  // added.
  member->m_pNext = nullptr;
  MemberDescriptor** tail = &record->m_pMembers;
  while (*tail) tail = &(*tail)->m_pNext;
  *tail = member;
}

}  // namespace reflx
