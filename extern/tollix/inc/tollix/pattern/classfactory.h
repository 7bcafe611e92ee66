#pragma once
// Creates objects by class name. Classes are keyed by the lookup2 hash of
// their name, so two names with the same hash count as one class (the second
// registration is refused). Classes may register statically before the
// factory exists (RegisterClass); the factory takes them over when it is
// built.
//   TOLLIX_GOBJ(ClassFactory).Create("DiskDevice");
#include <cstdint>

#include "tollix/container/binarytree.h"
#include "tollix/core/basenotifier.h"
#include "tollix/core/singleton.h"

namespace Tollix {

class ClassFactory {
 public:
  // Called with 0 by Create(name) and with the argument by Create(name, argument).
  using Creator = void* (*)(void* argument);

  enum Event : uint32_t { EVENT_CREATED = 0, EVENT_CREATED_WITH_ARGUMENT = 1, EVENT_REGISTERED = 2 };
  // Data of EVENT_CREATED and EVENT_CREATED_WITH_ARGUMENT.
  struct CreatedInfo {
    const char* className;
    void* object;
  };
  // Data of EVENT_REGISTERED.
  struct RegisteredInfo {
    const char* className;
    Creator creator;
  };

  static constexpr uint32_t STATIC_REGISTRATION_MAX = 32;

  // Creates the events and the map, then registers every class recorded by
  // static registration, in order.
  ClassFactory();
  virtual ~ClassFactory();
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  // Null for a null or unknown name; otherwise creator(0), then EVENT_CREATED.
  virtual void* Create(const char* className);
  // Null when the argument is 0 or the name null or unknown; otherwise
  // creator(argument), then EVENT_CREATED_WITH_ARGUMENT.
  virtual void* Create(const char* className, void* argument);
  // False when the name's hash is already registered; otherwise
  // EVENT_REGISTERED with {className, creator}.
  virtual bool Register(Creator creator, const char* className);
  virtual bool IsRegistered(const char* className) const;
  void Unregister(const char* className);

  BaseNotifier<>& GetNotifier() { return m_Notifier; }

  // Usable before start-up. With the factory: Register, returning the name or
  // all-ones when refused. Without: the name is kept for the factory; an
  // already kept name gives all-ones, a full list (32) gives 0.
  static const char* RegisterClass(Creator creator, const char* className);
  static uint32_t GetStaticRegistrationCount();

 private:
  struct Entry : BinaryTreeNode {
    Creator creator;
    const char* className;
  };

  static uint32_t HashName(const char* className);
  void* CreateEntry(const char* className, void* argument, uint32_t event);

  BaseNotifier<> m_Notifier;
  BinaryTree<Entry> m_Map;
};

TOLLIX_SINGLETON_ACCESSOR(ClassFactory)

}  // namespace Tollix
