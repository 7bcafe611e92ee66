#pragma once
// What world objects ask of the world that owns them: the lists that collect
// moved objects and objects waiting for a hierarchy update, and the switch
// that makes detached children follow their fathers anyway. The world
// manager implements it; with none installed the objects keep their own
// state and skip the lists.
class Gao;

class ObjectHost {
 public:
  virtual ~ObjectHost() = default;
  // First transform change of a frame (the moved flags were 0).
  virtual void QueueTransformUpdate(Gao* object) = 0;
  // Objects whose modifiers move them by physics; sets state bit 0x80.
  virtual void QueueHierarchyUpdate(Gao* object) = 0;
  virtual bool IsHierarchyAlways() const = 0;
};
