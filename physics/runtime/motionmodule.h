#pragma once
// The library is a tree of named modules under the root "Motion". Each
// module owns the singletons of one area, creates them when the tree starts
// and destroys them when it stops; children start in order and stop in
// reverse order.
#include <cstdint>

#include "runtime/motionobject.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"

namespace motion {

class MotionDataReader;

class MotionModule : public PhysicsHeapObject {
 public:
  explicit MotionModule(const char* name) : m_name(name) {}
  // Destroys the children in reverse order and frees the child array.
  virtual ~MotionModule();
  MotionModule(const MotionModule&) = delete;
  MotionModule& operator=(const MotionModule&) = delete;

  virtual void Start();
  virtual void PostStart();
  virtual void PreStop();
  virtual void Stop();
  virtual void Notify(const char* name);
  virtual void NotifyReverse(const char* name);

  const char* Name() const { return m_name; }
  uint32_t ChildCount() const { return m_children.count; }
  MotionModule* Child(uint32_t i) const { return m_children.data[i]; }
  // Depth-first search by name, this module included.
  MotionModule* Find(const char* name);

 protected:
  void AddChild(MotionModule* child);

 private:
  const char* m_name;
  PhysicsSmallArray4<MotionModule*> m_children;
};

// One registry of the root: live objects of one kind, each knowing its
// position. Adding appends; removing moves the last entry into the gap.
template <typename T>
class MotionRegistry {
 public:
  void Init(uint32_t capacity) {
    m_lock = NewCriticalSection(16);
    m_items.SetCapacity(capacity);
  }
  void Destroy() {
    FreeCriticalSection(m_lock);
    m_lock = nullptr;
    m_items.SetCapacity(0);
  }
  bool Add(T* object) {
    PhysicsLock lock(m_lock);
    if (!m_items.Append(object)) return false;
    object->m_registryIndex = static_cast<int32_t>(m_items.count - 1);
    return true;
  }
  void Remove(T* object) {
    PhysicsLock lock(m_lock);
    const int32_t i = object->m_registryIndex;
    if (i < 0 || static_cast<uint32_t>(i) >= m_items.count || m_items[i] != object) return;
    m_items.RemoveAtSwap(static_cast<uint32_t>(i));
    if (static_cast<uint32_t>(i) < m_items.count) m_items[i]->m_registryIndex = i;
    object->m_registryIndex = -1;
  }
  uint32_t Count() {
    PhysicsLock lock(m_lock);
    return m_items.count;
  }
  uint32_t Capacity() {
    PhysicsLock lock(m_lock);
    return m_items.capacity;
  }
  T* At(uint32_t i) {
    PhysicsLock lock(m_lock);
    return i < m_items.count ? m_items[i] : nullptr;
  }
  // Destroys the entries from the last to the first until none is left;
  // destroy(entry) is expected to unregister the entry.
  template <typename Destroy>
  void DestroyAll(Destroy destroy) {
    for (;;) {
      T* last;
      {
        PhysicsLock lock(m_lock);
        if (m_items.count == 0) return;
        last = m_items[m_items.count - 1];
      }
      // Taken out first, so an entry whose destructor does not unregister
      // cannot keep the loop going.
      Remove(last);
      last->m_registryIndex = -1;
      destroy(last);
    }
  }

 private:
  PhysicsArray4<T*> m_items;
  win32::CRITICAL_SECTION* m_lock = nullptr;
};

// The root module "Motion". It also keeps the registries of live collision
// worlds, physics worlds, materials and triangle meshes, so that shutdown
// destroys whatever the host left behind.
class MotionRoot final : public MotionModule {
 public:
  // Builds the whole module tree; no singleton exists yet.
  MotionRoot();
  // Destroys what the host left, stops the tree and deletes it.
  ~MotionRoot() override;
  // The root's creation hook starts the children like Start.
  void OnCreate() { Start(); }

  uint32_t Serial() const { return m_serial; }

  // Reads a whole scene through the object registry: triangle meshes,
  // materials, physics worlds with their bodies, shapes, joint templates,
  // islands, contact pairs and collision worlds, then resolves the
  // references. A scene whose objects would not each have exactly one owner
  // is refused and everything it created is taken back (the error flag is
  // set and false returned); the ring links and island places of a loaded
  // scene are rebuilt from the lists that own them. The four words are not
  // read. With an empty flag text the collision worlds keep their broad
  // phases as loaded, otherwise every enabled body is entered into them.
  bool LoadScene(MotionDataReader& reader, uint32_t, uint32_t, uint32_t, uint32_t, const char* flags);

  MotionRegistry<MotionObjectBase>& CollisionWorlds() { return m_collisionWorlds; }
  MotionRegistry<MotionObjectBase>& PhysicsWorlds() { return m_physicsWorlds; }
  MotionRegistry<MotionObject>& Materials() { return m_materials; }
  MotionRegistry<MotionObject>& Meshes() { return m_meshes; }

 private:
  uint32_t m_serial;
  MotionRegistry<MotionObjectBase> m_collisionWorlds;
  MotionRegistry<MotionObjectBase> m_physicsWorlds;
  MotionRegistry<MotionObject> m_materials;
  MotionRegistry<MotionObject> m_meshes;
};

}  // namespace motion
