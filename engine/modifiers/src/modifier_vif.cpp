/*
 * Draws farms, many placed copies of a few visuals, grouped in rows that each hold a template
 * instance and a list of records with a transform. Loading, duplicating and script calls edit
 * templates and records; RebuildInstances turns the records into renderer objects. In separate
 * mode a record gets its own copy of the template, and in batched mode a row gets one batch whose
 * active entries are kept without gaps. The kRebuild flag carries unfinished edits to the next
 * PrepareFrame or Update. Records are named by index, so deletion only marks them and their slots
 * are reused later.
 */
#include "modifiers/modifier_vif.h"

#include <cstring>
#include <new>

#include "kernel/big/key.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/visuals.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/viflibrary.h"
#include "modifiers/vislibrary.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

bool VifReadFields(Modifier_VIF& farm, StreamReader& reader) { return farm.ReadFields(reader); }

renderer::ModifierInstancesInterface* VifInstances() { return renderer::g_pModifierInstances.Get(); }
renderer::VisualsInterface* VifVisuals() { return renderer::g_pVisuals.Get(); }

// One stored row as read, applied only once the whole payload was.
struct VifStoredRow {
  uint32_t mu32_DrawMask = 0;
  uint32_t mu32_VisualKey = 0;
  uint32_t mu32_ListKey = 0;
  uint8_t mu8_ZList = 0;
  uint8_t mu8_RenderClass = 0;
  float mf_FloatA = 0.0f;
  float mf_SizeFactor = 0.0f;
  uint32_t mu32_ViewFlags = 0;
};

// Read32 reports the bytes it got, so anything but 4 is a short read and fails the caller.
bool VifWord(StreamReader& reader, uint32_t* out, const char* field) { return reader.Read32(out, field) == 4; }

// Zero words read nothing and succeed, which lets callers pass a count that depends on the
// version.
bool VifSkipWords(StreamReader& reader, uint32_t words, const char* field) {
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < words; ++i)
    if (!VifWord(reader, &dropped, field)) return false;
  return true;
}

// A single byte has no order to swap, so it is taken straight from the underlying stream.
bool VifByte(StreamReader& reader, uint8_t* out, const char* field) {
  return reader.GetStream()->Read(out, 1, field) == 1;
}

// The bytes of one stored row record for version V.
uint64_t VifRowBytes(uint32_t v) { return 30 + (v < 3 ? 8 : 0) + (v < 4 ? 20 : 0); }

// Must consume exactly what VifRowBytes counts, because ReadFields checks the payload size with
// it: 30 bytes from version 4 on, 30 + 20 = 50 at version 3, and 58 below that. The chain stops at
// the first short read and leaves the row partly filled.
bool VifReadRow(StreamReader& reader, uint32_t v, VifStoredRow* row) {
  return VifWord(reader, &row->mu32_DrawMask, "drawMask") && VifWord(reader, &row->mu32_VisualKey, "visual") &&
         VifWord(reader, &row->mu32_ListKey, "materialList") && VifByte(reader, &row->mu8_ZList, "zListOrder") &&
         VifByte(reader, &row->mu8_RenderClass, "renderClass") &&
         VifWord(reader, reinterpret_cast<uint32_t*>(&row->mf_FloatA), "floatA") &&
         VifWord(reader, reinterpret_cast<uint32_t*>(&row->mf_SizeFactor), "sizeFactor") &&
         VifSkipWords(reader, (v < 3 ? 2 : 0) + (v < 4 ? 5 : 0), "oldData") &&
         VifWord(reader, &row->mu32_ViewFlags, "viewFlags") && VifSkipWords(reader, 1, "reserved");
}

// A stored transform: 36 words, each swapped as the reader swaps.
bool VifReadTransform(StreamReader& reader, Transform* out) {
  uint32_t words[Transform::kStoredSize / 4];
  for (uint32_t& w : words)
    if (!VifWord(reader, &w, "transform")) return false;
  uint8_t bytes[Transform::kStoredSize];
  // Copied as bytes because ReadStored takes a byte buffer; the words keep the order the reader
  // gave them.
  std::memcpy(bytes, words, sizeof(bytes));
  return out->ReadStored(bytes, sizeof(bytes), false);
}

}  // namespace

Modifier_VIF::Modifier_VIF() { mu32_Kind = kKind; }

// The rows hold renderer handles, which go back through ReleaseRow before the vector drops them.
Modifier_VIF::~Modifier_VIF() {
  for (Row& row : m_Rows) ReleaseRow(row);
  m_Rows.clear();
}

ModifierKindFactory& Modifier_VIF::Factory() {
  static ModifierKindFactoryOf<Modifier_VIF> factory;
  return factory;
}

void* Modifier_VIF::ReadFile(const big::Key* key) { return kindload::Read<Modifier_VIF>(key, &VifReadFields); }

void Modifier_VIF::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void Modifier_VIF::RegisterAILibrary() { VIF_RegisterLibrary(kKind); }

Modifier* Modifier_VIF::Create(void* owner, Modifier* existing) { return kindload::Create<Modifier_VIF>(owner, existing); }

// Copies the templates and records but none of the drawn objects; the new farm makes its own at
// its first rebuild.
Modifier* Modifier_VIF::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_VIF>(made);
  if (copy == nullptr) return made;
  renderer::ModifierInstancesInterface* render = VifInstances();
  copy->m_Rows.resize(m_Rows.size());
  for (size_t i = 0; i < m_Rows.size(); ++i) {
    Row& to = copy->m_Rows[i];
    const Row& from = m_Rows[i];
    to.mu32_RowWord = from.mu32_RowWord;
    to.mu8_RenderClass = from.mu8_RenderClass;
    // The copy gets a template of its own, so later edits of one farm's row leave the other's
    // alone.
    if (render != nullptr && from.mp_Template != nullptr) {
      to.mp_Template = render->CreateModifierInstance();
      if (to.mp_Template != nullptr) render->CopyModifierInstance(to.mp_Template, from.mp_Template);
    }
    // Deleted records are copied too, with their state, so an index names the same record in both
    // farms. The instance handle and the packed indices are left out because they belong to the
    // source's own renderer objects.
    to.m_Instances.resize(from.m_Instances.size());
    for (size_t k = 0; k < from.m_Instances.size(); ++k) {
      to.m_Instances[k].mu32_State = from.m_Instances[k].mu32_State;
      to.m_Instances[k].m_Transform = from.m_Instances[k].m_Transform;
    }
  }
  copy->mu32_Flags |= kRebuild;
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_VIF::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_VIF::ReadFile, owner, ownerKey);
}

// The payload is a reserved word, the row count, all row records, and then one block of transforms
// per row. Everything is read into locals first, so a false return leaves the farm's present rows
// untouched.
bool Modifier_VIF::ReadFields(StreamReader& reader) {
  const uint32_t v = mu16_Revision;
  uint32_t rowCount = 0;
  if (!VifSkipWords(reader, 1, "reserved") || !VifWord(reader, &rowCount, "rowCount")) return false;
  // Every row has its record and at least the two words of its block.
  if (uint64_t{rowCount} * (VifRowBytes(v) + 8) > kindload::Remaining(reader)) return false;
  // The size check comes before this allocation, so a damaged count cannot ask for huge memory. At
  // version 4 a row needs at least 30 + 8 = 38 bytes, so 380 remaining bytes admit at most 10
  // rows. The product is taken in 64 bits so that it cannot wrap.
  std::vector<VifStoredRow> stored(rowCount);
  for (VifStoredRow& row : stored)
    if (!VifReadRow(reader, v, &row)) return false;
  std::vector<Row> rows(rowCount);
  for (Row& row : rows) {
    uint32_t count = 0;
    if (!VifWord(reader, &row.mu32_RowWord, "rowWord") || !VifWord(reader, &count, "instanceCount")) return false;
    // The same guard for the transforms: a stored one is 36 words or 144 bytes, so a count of 3
    // needs 432 bytes still to come.
    if (uint64_t{count} * Transform::kStoredSize > kindload::Remaining(reader)) return false;
    row.m_Instances.resize(count);
    for (Instance& record : row.m_Instances)
      if (!VifReadTransform(reader, &record.m_Transform)) return false;
  }

  // Read whole: the templates are made and their visuals asked for.
  for (Row& row : m_Rows) ReleaseRow(row);
  renderer::ModifierInstancesInterface* render = VifInstances();
  for (uint32_t i = 0; i < rowCount; ++i) {
    const VifStoredRow& s = stored[i];
    Row& row = rows[i];
    row.mu8_RenderClass = s.mu8_RenderClass;
    // A row without a template still keeps its place and its records, so the rows after it keep
    // their numbers. Other methods test mp_Template before they use it.
    if (render == nullptr || (row.mp_Template = render->CreateModifierInstance()) == nullptr) continue;
    Fields f;
    // Starts from the new instance's own fields, so those the file does not store keep their
    // initial values.
    render->GetModifierInstanceFields(row.mp_Template, &f);
    f.mu32_DrawMask = s.mu32_DrawMask & Modifier_VIS::kStoredDrawMaskKeep;
    f.mu8_ZListOrder = s.mu8_ZList;
    f.mf_FloatA = s.mf_FloatA;
    f.mf_SizeFactor = s.mf_SizeFactor;
    // Unlike the visual modifier's, a farm's view flags are kept whole.
    f.mu32_ViewFlags = s.mu32_ViewFlags;
    render->SetModifierInstanceFields(row.mp_Template, f);
    const uint32_t requester = big::InvalidKey;
    // The visual is asked for only with a valid key, while the list request is passed on whatever
    // its key is.
    if (s.mu32_VisualKey != big::InvalidKey) render->RequestInstanceVisual(row.mp_Template, s.mu32_VisualKey, requester);
    render->RequestInstanceMaterialList(row.mp_Template, s.mu32_ListKey, requester);
  }
  // Only templates exist at this point; ResolveReferences makes the drawn objects afterwards.
  m_Rows = std::move(rows);
  return true;
}

// The templates are resolved before the rebuild because the instances and batches are made from
// them.
void Modifier_VIF::ResolveReferences() {
  renderer::ModifierInstancesInterface* render = VifInstances();
  if (render != nullptr)
    for (Row& row : m_Rows)
      if (row.mp_Template != nullptr) render->ResolveModifierInstance(row.mp_Template, false);
  RebuildInstances();
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
}

void Modifier_VIF::PrepareFrame(float /*step*/) {
  if (mu32_Flags & kRebuild) RebuildInstances();
}

// In separate mode the rebuild runs at each call, which is cheap because records that already have
// an instance are passed over. kHidden is settled before each SyncVisualFlags call, so the sync
// works with the new value.
void Modifier_VIF::Update(uint32_t changes) {
  // A repack posts every entry: a batched farm repacks only when asked.
  if (!IsBatched() || (mu32_Flags & kRebuild)) RebuildInstances();
  // Cleared up front, so a farm with no instance or batch to test in the loop below does not stay
  // hidden.
  if (changes & kChangeRegistration) mu32_Flags &= ~kHidden;
  // A batch moves with the owner through the sync below; separate
  // instances are placed here.
  if ((changes & kChangeTransform) && !IsBatched()) {
    for (uint32_t r = 0; r < m_Rows.size(); ++r)
      for (const Instance& record : m_Rows[r].m_Instances)
        if (record.mp_Instance != nullptr) ApplyInstanceTransform(r, record);
    // Taken out because the instances have just been placed at record times owner; left in, the
    // sync would move them with the owner alone. A plain move of a separate farm therefore ends at
    // the next line.
    changes &= ~kChangeTransform;
  }
  if (changes == 0) return;
  renderer::ModifierInstancesInterface* render = VifInstances();
  for (Row& row : m_Rows) {
    if (IsBatched()) {
      if (row.mp_Batch == nullptr) continue;
      if (changes & kChangeRegistration) {
        if (render != nullptr && render->GetInstanceVisual(row.mp_Batch) != nullptr)
          mu32_Flags &= ~kHidden;
        else
          mu32_Flags |= kHidden;
      }
      SyncVisualFlags(changes, row.mp_Batch);
      continue;
    }
    for (Instance& record : row.m_Instances) {
      if (record.mp_Instance == nullptr) continue;
      if (changes & kChangeRegistration) {
        if (render != nullptr && render->IsModifierInstanceDrawable(record.mp_Instance))
          mu32_Flags &= ~kHidden;
        else
          mu32_Flags |= kHidden;
      }
      SyncVisualFlags(changes, record.mp_Instance);
    }
  }
}

// Returns the farm to its loaded records: those added by script are marked deleted, and the
// rebuild then gives up their instances or entries.
void Modifier_VIF::Reinit() {
  for (Row& row : m_Rows)
    for (Instance& record : row.m_Instances)
      if (record.mu32_State & kScriptAdded) record.mu32_State |= kDeleted;
  RebuildInstances();
  Modifier::Reinit();
  // Packed entries name records by index: a batched farm keeps its array.
  if (IsBatched()) return;
  for (Row& row : m_Rows) {
    // Only deleted records at the end are cut, since removing one in the middle would shift the
    // indices after it. With live, deleted, live, deleted, three records remain. The rebuild above
    // has already released their instances, so the resize drops no handle.
    size_t live = row.m_Instances.size();
    while (live > 0 && (row.m_Instances[live - 1].mu32_State & kDeleted)) --live;
    row.m_Instances.resize(live);
  }
}

// Shrinking drops rows from the end and growing appends empty rows with a new template. The
// closing Reinit runs even when the count is unchanged, so script-added instances go from all the
// rows that stay.
void Modifier_VIF::SetRowCount(uint32_t n) {
  while (m_Rows.size() > n) {
    ReleaseRow(m_Rows.back());
    m_Rows.pop_back();
  }
  renderer::ModifierInstancesInterface* render = VifInstances();
  while (m_Rows.size() < n) {
    m_Rows.emplace_back();
    if (render != nullptr) m_Rows.back().mp_Template = render->CreateModifierInstance();
  }
  Reinit();
}

// Returns the new row's index, or -1 when the modifier is not a Modifier_VIS. Growing goes through
// SetRowCount, so script-added instances of the older rows are lost here too.
int32_t Modifier_VIF::AddRowFrom(Modifier* visual) {
  const Modifier_VIS* source = Modifier::As<Modifier_VIS>(visual);
  if (source == nullptr) return -1;
  SetRowCount(GetRowCount() + 1);
  // Taken only after the growth, which may move the rows in memory.
  Row& row = m_Rows.back();
  renderer::ModifierInstancesInterface* render = VifInstances();
  if (render != nullptr && row.mp_Template != nullptr && source->mp_Instance != nullptr) {
    // The copy shares the visual and own list (one more reference each);
    // the template's render state stays at its defaults. The template is
    // new: the render thread does not know it yet.
    Fields defaults;
    render->GetModifierInstanceFields(row.mp_Template, &defaults);
    render->CopyModifierInstance(row.mp_Template, source->mp_Instance);
    render->SetModifierInstanceFields(row.mp_Template, defaults);
  }
  return int32_t(m_Rows.size()) - 1;
}

bool Modifier_VIF::SetRowMaterialList(uint32_t row, void* list) {
  Row* r = GetRow(row);
  // The payload is the list pointer itself, hence its address and the size of a pointer.
  if (r == nullptr || !PostTemplateProperty(row, vislib::kPropMaterialList, &list, sizeof(list))) return false;
  RemakeRowInstances(*r);
  return true;
}

// False also means that the row shows this visual already, so a caller cannot read it as failure
// alone.
bool Modifier_VIF::SetRowVisual(uint32_t row, big::Key key) {
  Row* r = GetRow(row);
  renderer::ModifierInstancesInterface* render = VifInstances();
  if (r == nullptr || r->mp_Template == nullptr || render == nullptr || loa::g_pInterface == nullptr) return false;
  // The preloader hands out the object a key names: here a visual.
  auto* visual = static_cast<renderer::VisualHandle*>(loa::g_pInterface->GetObject(key));
  if (visual == nullptr || render->GetInstanceVisual(r->mp_Template) == visual) return false;
  // The template is never drawn itself: it takes the visual at once, so
  // the copies made at the next rebuild show it.
  render->SetInstanceVisual(r->mp_Template, visual);
  render->ResolveModifierInstance(r->mp_Template, false);
  // The copies already made still show the old visual, and a rebuild skips records that have an
  // instance, so they must be dropped first.
  RemakeRowInstances(*r);
  return true;
}

// Returns the first row whose template has both the same visual and the same own material list, or
// -1. Rows with one visual but different lists are told apart, and two null lists count as equal.
int32_t Modifier_VIF::FindRowShowing(Modifier* visual) {
  const Modifier_VIS* source = Modifier::As<Modifier_VIS>(visual);
  renderer::ModifierInstancesInterface* render = VifInstances();
  if (source == nullptr || source->mp_Instance == nullptr || render == nullptr) return -1;
  renderer::VisualHandle* shows = render->GetInstanceVisual(source->mp_Instance);
  renderer::MaterialListHandle* list = render->GetInstanceOwnMaterialList(source->mp_Instance);
  for (uint32_t i = 0; i < m_Rows.size(); ++i) {
    renderer::InstanceHandle* t = m_Rows[i].mp_Template;
    if (t != nullptr && render->GetInstanceVisual(t) == shows && render->GetInstanceOwnMaterialList(t) == list)
      return int32_t(i);
  }
  return -1;
}

// Drops the drawn objects but keeps the records' transforms and states, so the next rebuild makes
// the same set again from the changed template.
void Modifier_VIF::RemakeRowInstances(Row& row) {
  ReleaseBatch(row);
  for (Instance& record : row.m_Instances) ReleaseInstance(record);
  mu32_Flags |= kRebuild;
}

// The pointer holds only until the row's record list grows or shrinks, for example in AddInstance
// or Reinit.
Modifier_VIF::Instance* Modifier_VIF::GetInstance(uint32_t row, uint32_t index) {
  Row* r = GetRow(row);
  return r != nullptr && index < r->m_Instances.size() ? &r->m_Instances[index] : nullptr;
}

// Takes the first deleted slot or appends a record, and returns its index, or -1 for an unknown
// row. With live, deleted, live the new record gets index 1; with three live ones it gets 3.
int32_t Modifier_VIF::AddInstance(uint32_t row, const Transform& transform, bool byScript) {
  Row* r = GetRow(row);
  if (r == nullptr) return -1;
  size_t index = 0;
  while (index < r->m_Instances.size() && !(r->m_Instances[index].mu32_State & kDeleted)) ++index;
  if (index == r->m_Instances.size()) r->m_Instances.emplace_back();
  Instance& record = r->m_Instances[index];
  record.m_Transform = transform;
  // Overwriting the state also clears kDeleted, which brings a reused slot back to life.
  // kScriptAdded is the mark Reinit looks for.
  record.mu32_State = byScript ? kScriptAdded : 0;
  if (IsBatched()) {
    // Packed at once; without a batch yet (no visual) at the rebuild
    // that follows the visual's arrival.
    BatchInsert(*r, uint32_t(index));
    return int32_t(index);
  }
  // A record deleted since the last rebuild still has its copy: it moves.
  ApplyInstanceTransform(row, record);
  mu32_Flags |= kRebuild;
  // The owner joins the world's moved list once; its update makes the
  // instance.
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
  return int32_t(index);
}

// The record stays in the list so that other indices hold. A batch loses its entry at once, while
// a separate instance stays until the next rebuild. Deleting twice does no harm, as the second
// call finds no packed entry.
void Modifier_VIF::DeleteInstance(uint32_t row, uint32_t index) {
  Instance* record = GetInstance(row, index);
  if (record == nullptr) return;
  record->mu32_State |= kDeleted;
  if (IsBatched())
    BatchRemove(m_Rows[row], index);
  else
    mu32_Flags |= kRebuild;
}

// A row of -1 clears all rows. Batches are emptied here at once by a repack, while separate
// instances wait for the next PrepareFrame or Update.
void Modifier_VIF::ClearRow(int32_t row) {
  for (uint32_t r = 0; r < m_Rows.size(); ++r)
    if (row == -1 || uint32_t(row) == r)
      for (Instance& record : m_Rows[r].m_Instances) record.mu32_State |= kDeleted;
  mu32_Flags |= kRebuild;
  if (IsBatched()) RebuildInstances();
}

// The last row moves into the gap, so row numbers are not stable: removing row 1 of rows 0 to 3
// makes the old row 3 the new row 1.
bool Modifier_VIF::RemoveRow(uint32_t row) {
  if (row >= m_Rows.size()) return false;
  ReleaseRow(m_Rows[row]);
  // Skipped when the removed row is itself the last, which would otherwise be moved onto itself.
  if (row + 1 != m_Rows.size()) m_Rows[row] = std::move(m_Rows.back());
  m_Rows.pop_back();
  return true;
}

// Brings the renderer in line with the records. Batched rows are packed afresh; in separate mode
// only the differences are handled, so calling it again without edits makes and releases nothing.
void Modifier_VIF::RebuildInstances() {
  mu32_Flags &= ~kRebuild;
  if (IsBatched()) {
    for (Row& row : m_Rows) RepackBatch(row);
    return;
  }
  renderer::ModifierInstancesInterface* render = VifInstances();
  renderer::VisualsInterface* visuals = VifVisuals();
  for (uint32_t r = 0; r < m_Rows.size(); ++r) {
    Row& row = m_Rows[r];
    // Needed after a change from batched to separate mode, or the row would be drawn twice.
    ReleaseBatch(row);
    for (Instance& record : row.m_Instances) {
      if (record.mu32_State & kDeleted) {
        if (record.mp_Instance != nullptr) {
          ReleaseInstance(record);
          // Leaves kDeleted alone in the state, so the mark of a script-added record does not
          // outlive its instance.
          record.mu32_State = kDeleted;
        }
        continue;
      }
      if (record.mp_Instance != nullptr || render == nullptr || visuals == nullptr || row.mp_Template == nullptr) continue;
      record.mp_Instance = render->CreateModifierInstance();
      if (record.mp_Instance == nullptr) continue;
      render->CopyModifierInstance(record.mp_Instance, row.mp_Template);
      // The transform is set before the sync registers the instance, so it enters the world at its
      // right place.
      visuals->SetVisualTransform(record.mp_Instance, Placement(record));
      // Registered where the owner is when the owner and farm are shown.
      SyncVisualFlags(kChangeInit | kChangeRegistration, record.mp_Instance);
    }
  }
}

// Records are stored relative to the owner; the product with the owner's global matrix gives the
// world placement. Without an owner the record's own transform is used as it is.
Transform Modifier_VIF::Placement(const Instance& record) {
  Transform placed = record.m_Transform;
  if (Gao* owner = GetOwnerGao()) placed.SetProduct(record.m_Transform, owner->GetGlobalMatrix());
  return placed;
}

void Modifier_VIF::ApplyInstanceTransform(uint32_t row, const Instance& record) {
  renderer::VisualsInterface* render = VifVisuals();
  renderer::ModifierInstancesInterface* instances = VifInstances();
  if (render == nullptr || instances == nullptr) return;
  if (IsBatched()) {
    // The batch sits at the owner: its entries hold the records' own.
    const Row* r = GetRow(row);
    // A record with index -1 has no entry yet. Its transform is posted when BatchInsert or
    // RepackBatch packs it.
    if (r != nullptr && r->mp_Batch != nullptr && record.mi32_PackedIndex >= 0)
      render->PostBatchEntry(r->mp_Batch, uint32_t(record.mi32_PackedIndex), record.m_Transform, kBatchColour);
    return;
  }
  if (record.mp_Instance == nullptr) return;
  const Transform placed = Placement(record);
  instances->PostInstanceProperty(record.mp_Instance, kPropTransform, std::as_bytes(std::span(&placed, 1)));
}

// An unknown row, or one without a template, gives default fields and no error.
Modifier_VIF::Fields Modifier_VIF::GetTemplateFields(uint32_t row) const {
  Fields fields;
  renderer::ModifierInstancesInterface* render = VifInstances();
  if (render != nullptr && row < m_Rows.size() && m_Rows[row].mp_Template != nullptr)
    render->GetModifierInstanceFields(m_Rows[row].mp_Template, &fields);
  return fields;
}

// Changes the template alone; SetRowMaterialList follows it with RemakeRowInstances so that the
// copies are made anew.
bool Modifier_VIF::PostTemplateProperty(uint32_t row, uint32_t property, const void* payload, uint32_t bytes) {
  renderer::ModifierInstancesInterface* render = VifInstances();
  return render != nullptr && row < m_Rows.size() && m_Rows[row].mp_Template != nullptr &&
         render->PostInstanceProperty(m_Rows[row].mp_Template, property,
                                      std::span(static_cast<const std::byte*>(payload), bytes));
}

void Modifier_VIF::ReleaseInstance(Instance& record) {
  if (record.mp_Instance == nullptr) return;
  renderer::VisualsInterface* visuals = VifVisuals();
  renderer::ModifierInstancesInterface* instances = VifInstances();
  if (visuals != nullptr && instances != nullptr) {
    visuals->UnregisterVisualInstance(record.mp_Instance);
    instances->DestroyModifierInstance(record.mp_Instance);
  }
  // Cleared even when the renderer is gone, so a second call returns at the top.
  record.mp_Instance = nullptr;
}

// The capacity counts only when a batch is made here. An existing batch gives true whatever its
// size, so callers follow up with GrowBatch.
bool Modifier_VIF::EnsureBatch(Row& row, uint32_t capacity) {
  if (row.mp_Batch != nullptr) return true;
  renderer::VisualsInterface* render = VifVisuals();
  if (render == nullptr || row.mp_Template == nullptr) return false;
  row.mp_Batch = render->CreateBatchInstance(row.mp_Template, capacity);
  if (row.mp_Batch == nullptr) return false;
  row.mu32_BatchCapacity = capacity;
  row.mu32_BatchActive = 0;
  // At the owner, and registered where it is while the farm is shown.
  SyncVisualFlags(kChangeInit | kChangeTransform | kChangeRegistration, row.mp_Batch);
  return true;
}

// Capacity never shrinks, and the new value is noted at once so that later range checks use it.
void Modifier_VIF::GrowBatch(Row& row, uint32_t capacity) {
  if (row.mp_Batch == nullptr || capacity <= row.mu32_BatchCapacity) return;
  if (renderer::VisualsInterface* render = VifVisuals()) render->PostBatchCapacity(row.mp_Batch, capacity);
  row.mu32_BatchCapacity = capacity;
}

// Appends the record as the last active entry. Two fields link both ways: the record's
// mi32_PackedIndex names its entry, and mi32_PackedOwner in the record at the entry's position
// names the record packed there.
void Modifier_VIF::BatchInsert(Row& row, uint32_t index) {
  renderer::VisualsInterface* render = VifVisuals();
  Instance& record = row.m_Instances[index];
  ReleaseInstance(record);
  record.mi32_PackedIndex = -1;
  const auto count = uint32_t(row.m_Instances.size());
  if (render == nullptr || !EnsureBatch(row, kBatchStep)) return;
  // Grows by kBatchStep beyond the need, so adding records one by one does not ask for more room
  // each time.
  if (row.mu32_BatchCapacity < count) GrowBatch(row, count + kBatchStep);
  const uint32_t entry = row.mu32_BatchActive;
  // The entry must also be below the record count, because its owner is stored in
  // m_Instances[entry].
  if (entry >= count || entry >= row.mu32_BatchCapacity) return;
  render->PostBatchEntry(row.mp_Batch, entry, record.m_Transform, kBatchColour);
  record.mi32_PackedIndex = int32_t(entry);
  row.m_Instances[entry].mi32_PackedOwner = int32_t(index);
  row.mu32_BatchActive = entry + 1;
  render->PostBatchActiveCount(row.mp_Batch, row.mu32_BatchActive);
}

// Keeps the entries dense by moving the last one into the hole. With records 0, 1, 2 in entries 0,
// 1, 2, removing record 1 puts record 2 into entry 1 and leaves two active.
void Modifier_VIF::BatchRemove(Row& row, uint32_t index) {
  Instance& record = row.m_Instances[index];
  const int32_t entry = record.mi32_PackedIndex;
  record.mi32_PackedIndex = -1;
  renderer::VisualsInterface* render = VifVisuals();
  // Never packed (no batch yet): nothing to take out of the table.
  if (entry < 0 || uint32_t(entry) >= row.mu32_BatchActive || row.mp_Batch == nullptr || render == nullptr) return;
  // The last active entry's record fills the hole.
  const uint32_t last = row.mu32_BatchActive - 1;
  const int32_t mover = row.m_Instances[last].mi32_PackedOwner;
  row.m_Instances[last].mi32_PackedOwner = -1;
  // When the removed record is itself the last entry, mover equals index and only the count drops.
  if (mover >= 0 && uint32_t(mover) != index && uint32_t(mover) < row.m_Instances.size()) {
    Instance& moved = row.m_Instances[uint32_t(mover)];
    render->PostBatchEntry(row.mp_Batch, uint32_t(entry), moved.m_Transform, kBatchColour);
    moved.mi32_PackedIndex = entry;
    row.m_Instances[uint32_t(entry)].mi32_PackedOwner = mover;
  }
  row.mu32_BatchActive = last;
  render->PostBatchActiveCount(row.mp_Batch, last);
}

// Packs the row from nothing in record order, passing over deleted records: of four records with
// record 1 deleted, records 0, 2 and 3 get entries 0, 1 and 2.
void Modifier_VIF::RepackBatch(Row& row) {
  const auto count = uint32_t(row.m_Instances.size());
  // An empty row makes no batch, but a batch it already has stays and ends with an active count of
  // 0.
  if (count != 0 && EnsureBatch(row, count)) GrowBatch(row, count);
  for (Instance& record : row.m_Instances) {
    // Instances of separate mode go; the batch draws them all.
    ReleaseInstance(record);
    record.mi32_PackedIndex = -1;
    record.mi32_PackedOwner = -1;
  }
  renderer::VisualsInterface* render = VifVisuals();
  if (row.mp_Batch == nullptr || render == nullptr) return;
  uint32_t packed = 0;
  for (uint32_t k = 0; k < count && packed < row.mu32_BatchCapacity; ++k) {
    Instance& record = row.m_Instances[k];
    if (record.mu32_State & kDeleted) continue;
    record.mi32_PackedIndex = int32_t(packed);
    // packed never runs ahead of k, so this slot exists.
    row.m_Instances[packed].mi32_PackedOwner = int32_t(k);
    render->PostBatchEntry(row.mp_Batch, packed, record.m_Transform, kBatchColour);
    ++packed;
  }
  row.mu32_BatchActive = packed;
  render->PostBatchActiveCount(row.mp_Batch, packed);
}

void Modifier_VIF::ReleaseBatch(Row& row) {
  if (row.mp_Batch == nullptr) return;
  if (renderer::VisualsInterface* render = VifVisuals()) {
    render->UnregisterVisualInstance(row.mp_Batch);
    render->DestroyBatchInstance(row.mp_Batch);
  }
  row.mp_Batch = nullptr;
  row.mu32_BatchCapacity = 0;
  row.mu32_BatchActive = 0;
  // Reset so that no record points at an entry of a batch that is gone or of the one made next.
  for (Instance& record : row.m_Instances) record.mi32_PackedIndex = record.mi32_PackedOwner = -1;
}

void Modifier_VIF::ReleaseRow(Row& row) {
  // The batch borrows the template visual's mesh: it goes first.
  ReleaseBatch(row);
  for (Instance& record : row.m_Instances) ReleaseInstance(record);
  row.m_Instances.clear();
  // Templates are never registered for drawing, so unlike the instances this one is destroyed
  // without unregistering. The row ends up empty and can be released again without effect.
  if (row.mp_Template != nullptr)
    if (renderer::ModifierInstancesInterface* render = VifInstances()) render->DestroyModifierInstance(row.mp_Template);
  row.mp_Template = nullptr;
}
