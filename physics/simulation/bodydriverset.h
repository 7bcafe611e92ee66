#pragma once
// The world's per-body motion drivers (deferred moves), at most one per
// body, ordered by the body's proxy serial. The set owns its drivers:
// every removal deletes the driver.
#include <cstdint>

#include "runtime/arrayredblacktree.h"

namespace motion {

class Collidable;
class MoveCommand;

// Told of each body after its driver ran.
class DriverStepListener {
 public:
  virtual void OnDriverStepped(Collidable* body) = 0;

 protected:
  ~DriverStepListener() = default;
};

class BodyDriverSet {
 public:
  using Tree = ArrayRedBlackTree<uint32_t, MoveCommand*>;

  BodyDriverSet() = default;
  ~BodyDriverSet() { DeleteAll(); }
  BodyDriverSet(const BodyDriverSet&) = delete;
  BodyDriverSet& operator=(const BodyDriverSet&) = delete;

  // Registers the driver under its body's serial; a driver already
  // registered for that body is removed and deleted first. False when the
  // set could not grow (the caller keeps the driver then).
  bool SetDriver(MoveCommand* driver);
  // Removes and deletes the body's driver, when it has one.
  void RemoveDriverOf(const Collidable* body);
  // Removes and deletes every driver, in key order.
  void DeleteAll();
  // In key order: each driver runs with dt, then the listener hears of its
  // body; a driver that is done afterwards is removed and deleted.
  void StepAll(float dt, DriverStepListener* listener);

  uint32_t Count() const { return m_tree.Count(); }
  MoveCommand* DriverOf(const Collidable* body) const;
  const Tree& Nodes() const { return m_tree; }

 private:
  Tree m_tree;
};

}  // namespace motion
