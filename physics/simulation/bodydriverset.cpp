#include "simulation/bodydriverset.h"

#include "runtime/dynamicrigidbody.h"
#include "runtime/movecommand.h"

namespace motion {

namespace {

uint32_t SerialOf(const Collidable* body) { return body->Proxy()->serial; }

}  // namespace

bool BodyDriverSet::SetDriver(MoveCommand* driver) {
  const uint32_t key = SerialOf(driver->m_body);
  const int32_t old = m_tree.Find(key);
  if (old != Tree::kNone) {
    MoveCommand* previous = m_tree.ValueAt(old);
    m_tree.Remove(old);
    delete previous;
  }
  return m_tree.Insert(key, driver);
}

MoveCommand* BodyDriverSet::DriverOf(const Collidable* body) const {
  const int32_t i = m_tree.Find(SerialOf(body));
  return i != Tree::kNone ? m_tree.ValueAt(i) : nullptr;
}

void BodyDriverSet::RemoveDriverOf(const Collidable* body) {
  const int32_t i = m_tree.Find(SerialOf(body));
  if (i == Tree::kNone) return;
  MoveCommand* driver = m_tree.ValueAt(i);
  m_tree.Remove(i);
  delete driver;
}

void BodyDriverSet::DeleteAll() {
  // Removal moves keys between nodes, so the walk restarts at the smallest
  // key each time: it is always the next one in key order.
  for (int32_t i = m_tree.First(); i != Tree::kNone; i = m_tree.First()) {
    MoveCommand* driver = m_tree.ValueAt(i);
    m_tree.Remove(i);
    delete driver;
  }
  m_tree.Reserve(0);
}

void BodyDriverSet::StepAll(float dt, DriverStepListener* listener) {
  // Keys, not node indices, carry the walk: removing a node with two
  // children moves its predecessor's key into it.
  int32_t i = m_tree.First();
  while (i != Tree::kNone) {
    MoveCommand* driver = m_tree.ValueAt(i);
    driver->Run(dt);
    if (listener != nullptr) listener->OnDriverStepped(driver->m_body);
    const int32_t next = m_tree.Next(i);
    const bool hasNext = next != Tree::kNone;
    const uint32_t nextKey = hasNext ? m_tree.KeyAt(next) : 0;
    if (driver->IsDone()) {
      m_tree.Remove(i);
      delete driver;
    }
    i = hasNext ? m_tree.Find(nextKey) : Tree::kNone;
  }
}

}  // namespace motion
