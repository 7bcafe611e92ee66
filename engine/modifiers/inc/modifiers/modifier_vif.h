#pragma once
// The visual farm (kind 42, resource "VIF", ".vif"): one object showing
// many copies of a few visuals. Each row has a template instance (visual,
// material list, render state) and a list of instance records, each with
// a transform relative to the owner. Every live record gets its own copy
// of the template, placed at the owner's transform times its own and
// registered where the owner is; in batched mode (flag 0x10000) a row is
// one mesh-list instance at the owner whose table holds the live records'
// transforms, packed from entry 0. Instances are reached only through the
// renderer services; without a renderer none is made.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/transform.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_VIF final : public Modifier {
 public:
  using Fields = renderer::ModifierInstancesInterface::ModifierInstanceFields;
  static constexpr uint32_t kKind = 42;
  static constexpr uint16_t kCurrentVersion = 4;
  // Modifier flags of the kind.
  static constexpr uint32_t kBatched = 0x10000;
  static constexpr uint32_t kRebuild = 0x1000000;
  // Record states.
  static constexpr uint32_t kDeleted = 0x1;
  static constexpr uint32_t kScriptAdded = 0x2;
  static constexpr uint32_t kAwaitingBatch = 0x4;
  // The property the render thread places an instance with (a transform).
  static constexpr uint32_t kPropTransform = 71;

  // A batch's first table and the step it grows by.
  static constexpr uint32_t kBatchStep = 100;
  static constexpr uint32_t kBatchColour = 0xFF7F7F7Fu;

  struct Instance {
    uint32_t mu32_State = 0;
    Transform m_Transform;
    renderer::InstanceHandle* mp_Instance = nullptr;
    // Batched mode: the record's entry in the row's table (-1 for none),
    // and the record occupying the entry whose number is this record's
    // index.
    int32_t mi32_PackedIndex = -1;
    int32_t mi32_PackedOwner = -1;
  };
  struct Row {
    renderer::InstanceHandle* mp_Template = nullptr;
    uint32_t mu32_RowWord = 0;
    uint8_t mu8_RenderClass = 0;
    std::vector<Instance> m_Instances;
    // Batched mode: the batch instance, its table's capacity and active
    // entries as the game side asked for them.
    renderer::InstanceHandle* mp_Batch = nullptr;
    uint32_t mu32_BatchCapacity = 0;
    uint32_t mu32_BatchActive = 0;
  };

  Modifier_VIF();
  ~Modifier_VIF() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a ".vif" resource (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapRender | kCapPrepareFrame; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  void PrepareFrame(float step) override;
  // Script-added records deleted and their instances dropped; the record
  // array cut after the last live record.
  void Reinit() override;
  // Rebuilds the instances, then pushes the owner's state to each of them
  // for the change bits (a move places every instance again).
  void Update(uint32_t changes) override;

  // The payload behind the common header for stored version V; the rows
  // change only when the whole payload was read, and the visuals and
  // material lists are asked for only then.
  bool ReadFields(StreamReader& reader);

  uint32_t GetRowCount() const { return uint32_t(m_Rows.size()); }
  Row* GetRow(uint32_t row) { return row < m_Rows.size() ? &m_Rows[row] : nullptr; }
  // Null for a row or index out of range (a deleted record still exists).
  Instance* GetInstance(uint32_t row, uint32_t index);
  // The index of the new or reused record, -1 for a row out of range.
  int32_t AddInstance(uint32_t row, const Transform& transform, bool byScript);
  void DeleteInstance(uint32_t row, uint32_t index);
  // Every record of the row deleted (every row for -1).
  void ClearRow(int32_t row);
  // The row released and the last row moved into its place; false out of
  // range.
  bool RemoveRow(uint32_t row);
  // Rows added get a fresh template; rows past n are released. The farm is
  // started again (Reinit).
  void SetRowCount(uint32_t n);
  // A new row showing the visual modifier's visual with its own material
  // list (the template's render state at its defaults); its index, -1 for
  // anything but a visual modifier.
  int32_t AddRowFrom(Modifier* visual);
  // The template's own material list posted (the render thread swaps the
  // references); the row's instances are made again. False out of range.
  bool SetRowMaterialList(uint32_t row, void* list);
  // The row's template shows the visual loaded under the key and the
  // row's instances are made again. False out of range, for a key with no
  // loaded object, or when the template shows that visual already.
  bool SetRowVisual(uint32_t row, big::Key key);
  // The first row whose template shows the visual modifier's visual with
  // its own material list; -1 for none or anything but a visual modifier.
  int32_t FindRowShowing(Modifier* visual);
  bool IsBatched() const { return (mu32_Flags & kBatched) != 0; }
  // Makes the live records' instances, drops the deleted ones' (batched:
  // packs every row's live records from entry 0).
  void RebuildInstances();
  // Places the record's own instance (owner transform x record transform),
  // or in batched mode writes its table entry.
  void ApplyInstanceTransform(uint32_t row, const Instance& record);
  // The template's fields (defaults without one).
  Fields GetTemplateFields(uint32_t row) const;
  bool PostTemplateProperty(uint32_t row, uint32_t property, const void* payload, uint32_t bytes);

 private:
  void ReleaseRow(Row& row);
  void ReleaseInstance(Instance& record);
  // Every instance of the row dropped; made again at the next rebuild.
  void RemakeRowInstances(Row& row);
  Transform Placement(const Instance& record);
  // Batched mode. The batch is made once the template has a visual; false
  // until then.
  bool EnsureBatch(Row& row, uint32_t capacity);
  void GrowBatch(Row& row, uint32_t capacity);
  void BatchInsert(Row& row, uint32_t index);
  void BatchRemove(Row& row, uint32_t index);
  void RepackBatch(Row& row);
  void ReleaseBatch(Row& row);

  std::vector<Row> m_Rows;
};
