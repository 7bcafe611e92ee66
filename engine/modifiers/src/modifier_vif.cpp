#include "modifiers/modifier_vif.h"

#include <cstring>
#include <new>

#include "kernel/big/key.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "kindload.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/viflibrary.h"
#include "modifiers/vislibrary.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

bool VifReadFields(Modifier_VIF& farm, StreamReader& reader) { return farm.ReadFields(reader); }

renderer::ServicesInterface* VifRenderer() { return renderer::g_pServices.Get(); }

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

bool VifWord(StreamReader& reader, uint32_t* out, const char* field) { return reader.Read32(out, field) == 4; }

bool VifSkipWords(StreamReader& reader, uint32_t words, const char* field) {
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < words; ++i)
    if (!VifWord(reader, &dropped, field)) return false;
  return true;
}

bool VifByte(StreamReader& reader, uint8_t* out, const char* field) {
  return reader.GetStream()->Read(out, 1, field) == 1;
}

// The bytes of one stored row record for version V.
uint64_t VifRowBytes(uint32_t v) { return 30 + (v < 3 ? 8 : 0) + (v < 4 ? 20 : 0); }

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
  std::memcpy(bytes, words, sizeof(bytes));
  return out->ReadStored(bytes, sizeof(bytes), false);
}

}  // namespace

Modifier_VIF::Modifier_VIF() { mu32_Kind = kKind; }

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

Modifier* Modifier_VIF::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_VIF>(made);
  if (copy == nullptr) return made;
  renderer::ServicesInterface* render = VifRenderer();
  copy->m_Rows.resize(m_Rows.size());
  for (size_t i = 0; i < m_Rows.size(); ++i) {
    Row& to = copy->m_Rows[i];
    const Row& from = m_Rows[i];
    to.mu32_RowWord = from.mu32_RowWord;
    to.mu8_RenderClass = from.mu8_RenderClass;
    if (render != nullptr && from.mp_Template != nullptr) {
      to.mp_Template = render->CreateModifierInstance();
      if (to.mp_Template != nullptr) render->CopyModifierInstance(to.mp_Template, from.mp_Template);
    }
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

bool Modifier_VIF::ReadFields(StreamReader& reader) {
  const uint32_t v = mu16_Revision;
  uint32_t rowCount = 0;
  if (!VifSkipWords(reader, 1, "reserved") || !VifWord(reader, &rowCount, "rowCount")) return false;
  // Every row has its record and at least the two words of its block.
  if (uint64_t{rowCount} * (VifRowBytes(v) + 8) > kindload::Remaining(reader)) return false;
  std::vector<VifStoredRow> stored(rowCount);
  for (VifStoredRow& row : stored)
    if (!VifReadRow(reader, v, &row)) return false;
  std::vector<Row> rows(rowCount);
  for (Row& row : rows) {
    uint32_t count = 0;
    if (!VifWord(reader, &row.mu32_RowWord, "rowWord") || !VifWord(reader, &count, "instanceCount")) return false;
    if (uint64_t{count} * Transform::kStoredSize > kindload::Remaining(reader)) return false;
    row.m_Instances.resize(count);
    for (Instance& record : row.m_Instances)
      if (!VifReadTransform(reader, &record.m_Transform)) return false;
  }

  // Read whole: the templates are made and their visuals asked for.
  for (Row& row : m_Rows) ReleaseRow(row);
  renderer::ServicesInterface* render = VifRenderer();
  for (uint32_t i = 0; i < rowCount; ++i) {
    const VifStoredRow& s = stored[i];
    Row& row = rows[i];
    row.mu8_RenderClass = s.mu8_RenderClass;
    if (render == nullptr || (row.mp_Template = render->CreateModifierInstance()) == nullptr) continue;
    Fields f;
    render->GetModifierInstanceFields(row.mp_Template, &f);
    f.mu32_DrawMask = s.mu32_DrawMask & Modifier_VIS::kStoredDrawMaskKeep;
    f.mu8_ZListOrder = s.mu8_ZList;
    f.mf_FloatA = s.mf_FloatA;
    f.mf_SizeFactor = s.mf_SizeFactor;
    // Unlike the visual modifier's, a farm's view flags are kept whole.
    f.mu32_ViewFlags = s.mu32_ViewFlags;
    render->SetModifierInstanceFields(row.mp_Template, f);
    const uint32_t requester = big::InvalidKey;
    if (s.mu32_VisualKey != big::InvalidKey) render->RequestInstanceVisual(row.mp_Template, s.mu32_VisualKey, requester);
    render->RequestInstanceMaterialList(row.mp_Template, s.mu32_ListKey, requester);
  }
  m_Rows = std::move(rows);
  return true;
}

void Modifier_VIF::ResolveReferences() {
  renderer::ServicesInterface* render = VifRenderer();
  if (render != nullptr)
    for (Row& row : m_Rows)
      if (row.mp_Template != nullptr) render->ResolveModifierInstance(row.mp_Template, false);
  RebuildInstances();
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
}

void Modifier_VIF::PrepareFrame() {
  if (mu32_Flags & kRebuild) RebuildInstances();
}

void Modifier_VIF::Update(uint32_t changes) {
  RebuildInstances();
  if (changes & kChangeRegistration) mu32_Flags &= ~kHidden;
  if (changes & kChangeTransform) {
    for (uint32_t r = 0; r < m_Rows.size(); ++r)
      for (const Instance& record : m_Rows[r].m_Instances)
        if (record.mp_Instance != nullptr) ApplyInstanceTransform(r, record);
    changes &= ~kChangeTransform;
  }
  if (changes == 0) return;
  renderer::ServicesInterface* render = VifRenderer();
  for (Row& row : m_Rows)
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

void Modifier_VIF::Reinit() {
  for (Row& row : m_Rows)
    for (Instance& record : row.m_Instances)
      if (record.mu32_State & kScriptAdded) record.mu32_State |= kDeleted;
  RebuildInstances();
  Modifier::Reinit();
  for (Row& row : m_Rows) {
    size_t live = row.m_Instances.size();
    while (live > 0 && (row.m_Instances[live - 1].mu32_State & kDeleted)) --live;
    row.m_Instances.resize(live);
  }
}

void Modifier_VIF::SetRowCount(uint32_t n) {
  while (m_Rows.size() > n) {
    ReleaseRow(m_Rows.back());
    m_Rows.pop_back();
  }
  renderer::ServicesInterface* render = VifRenderer();
  while (m_Rows.size() < n) {
    m_Rows.emplace_back();
    if (render != nullptr) m_Rows.back().mp_Template = render->CreateModifierInstance();
  }
  Reinit();
}

int32_t Modifier_VIF::AddRowFrom(Modifier* visual) {
  const Modifier_VIS* source = Modifier::As<Modifier_VIS>(visual);
  if (source == nullptr) return -1;
  SetRowCount(GetRowCount() + 1);
  Row& row = m_Rows.back();
  renderer::ServicesInterface* render = VifRenderer();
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
  if (r == nullptr || !PostTemplateProperty(row, vislib::kPropMaterialList, &list, sizeof(list))) return false;
  RemakeRowInstances(*r);
  return true;
}

bool Modifier_VIF::SetRowVisual(uint32_t row, big::Key key) {
  Row* r = GetRow(row);
  renderer::ServicesInterface* render = VifRenderer();
  if (r == nullptr || r->mp_Template == nullptr || render == nullptr || loa::g_pInterface == nullptr) return false;
  void* visual = loa::g_pInterface->GetObject(key);
  if (visual == nullptr || render->GetInstanceVisual(r->mp_Template) == visual) return false;
  // The template is never drawn itself: it takes the visual at once, so
  // the copies made at the next rebuild show it.
  render->SetInstanceVisual(r->mp_Template, visual);
  render->ResolveModifierInstance(r->mp_Template, false);
  RemakeRowInstances(*r);
  return true;
}

int32_t Modifier_VIF::FindRowShowing(Modifier* visual) {
  const Modifier_VIS* source = Modifier::As<Modifier_VIS>(visual);
  renderer::ServicesInterface* render = VifRenderer();
  if (source == nullptr || source->mp_Instance == nullptr || render == nullptr) return -1;
  void* shows = render->GetInstanceVisual(source->mp_Instance);
  void* list = render->GetInstanceOwnMaterialList(source->mp_Instance);
  for (uint32_t i = 0; i < m_Rows.size(); ++i) {
    void* t = m_Rows[i].mp_Template;
    if (t != nullptr && render->GetInstanceVisual(t) == shows && render->GetInstanceOwnMaterialList(t) == list)
      return int32_t(i);
  }
  return -1;
}

void Modifier_VIF::RemakeRowInstances(Row& row) {
  for (Instance& record : row.m_Instances) ReleaseInstance(record);
  mu32_Flags |= kRebuild;
}

Modifier_VIF::Instance* Modifier_VIF::GetInstance(uint32_t row, uint32_t index) {
  Row* r = GetRow(row);
  return r != nullptr && index < r->m_Instances.size() ? &r->m_Instances[index] : nullptr;
}

int32_t Modifier_VIF::AddInstance(uint32_t row, const Transform& transform, bool byScript) {
  Row* r = GetRow(row);
  if (r == nullptr) return -1;
  size_t index = 0;
  while (index < r->m_Instances.size() && !(r->m_Instances[index].mu32_State & kDeleted)) ++index;
  if (index == r->m_Instances.size()) r->m_Instances.emplace_back();
  Instance& record = r->m_Instances[index];
  record.m_Transform = transform;
  record.mu32_State = byScript ? kScriptAdded : 0;
  // A record deleted since the last rebuild still has its copy: it moves.
  ApplyInstanceTransform(row, record);
  mu32_Flags |= kRebuild;
  // The owner joins the world's moved list once; its update makes the
  // instance.
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
  return int32_t(index);
}

void Modifier_VIF::DeleteInstance(uint32_t row, uint32_t index) {
  Instance* record = GetInstance(row, index);
  if (record == nullptr) return;
  record->mu32_State |= kDeleted;
  mu32_Flags |= kRebuild;
}

void Modifier_VIF::ClearRow(int32_t row) {
  for (uint32_t r = 0; r < m_Rows.size(); ++r)
    if (row == -1 || uint32_t(row) == r)
      for (Instance& record : m_Rows[r].m_Instances) record.mu32_State |= kDeleted;
  mu32_Flags |= kRebuild;
}

bool Modifier_VIF::RemoveRow(uint32_t row) {
  if (row >= m_Rows.size()) return false;
  ReleaseRow(m_Rows[row]);
  if (row + 1 != m_Rows.size()) m_Rows[row] = std::move(m_Rows.back());
  m_Rows.pop_back();
  return true;
}

void Modifier_VIF::RebuildInstances() {
  mu32_Flags &= ~kRebuild;
  renderer::ServicesInterface* render = VifRenderer();
  for (uint32_t r = 0; r < m_Rows.size(); ++r) {
    Row& row = m_Rows[r];
    for (Instance& record : row.m_Instances) {
      if (record.mu32_State & kDeleted) {
        if (record.mp_Instance != nullptr) {
          ReleaseInstance(record);
          record.mu32_State = kDeleted;
        }
        continue;
      }
      if (record.mp_Instance != nullptr || render == nullptr || row.mp_Template == nullptr) continue;
      record.mp_Instance = render->CreateModifierInstance();
      if (record.mp_Instance == nullptr) continue;
      render->CopyModifierInstance(record.mp_Instance, row.mp_Template);
      render->SetVisualTransform(record.mp_Instance, Placement(record));
      // Registered where the owner is when the owner and farm are shown.
      SyncVisualFlags(kChangeInit | kChangeRegistration, record.mp_Instance);
    }
  }
}

Transform Modifier_VIF::Placement(const Instance& record) {
  Transform placed = record.m_Transform;
  if (Gao* owner = GetOwnerGao()) placed.SetProduct(record.m_Transform, owner->GetGlobalMatrix());
  return placed;
}

void Modifier_VIF::ApplyInstanceTransform(uint32_t, const Instance& record) {
  renderer::ServicesInterface* render = VifRenderer();
  if (render == nullptr || record.mp_Instance == nullptr) return;
  const Transform placed = Placement(record);
  render->PostInstanceProperty(record.mp_Instance, kPropTransform, &placed, sizeof(placed));
}

Modifier_VIF::Fields Modifier_VIF::GetTemplateFields(uint32_t row) const {
  Fields fields;
  renderer::ServicesInterface* render = VifRenderer();
  if (render != nullptr && row < m_Rows.size() && m_Rows[row].mp_Template != nullptr)
    render->GetModifierInstanceFields(m_Rows[row].mp_Template, &fields);
  return fields;
}

bool Modifier_VIF::PostTemplateProperty(uint32_t row, uint32_t property, const void* payload, uint32_t bytes) {
  renderer::ServicesInterface* render = VifRenderer();
  return render != nullptr && row < m_Rows.size() && m_Rows[row].mp_Template != nullptr &&
         render->PostInstanceProperty(m_Rows[row].mp_Template, property, payload, bytes);
}

void Modifier_VIF::ReleaseInstance(Instance& record) {
  if (record.mp_Instance == nullptr) return;
  if (renderer::ServicesInterface* render = VifRenderer()) {
    render->UnregisterVisualInstance(record.mp_Instance);
    render->DestroyModifierInstance(record.mp_Instance);
  }
  record.mp_Instance = nullptr;
}

void Modifier_VIF::ReleaseRow(Row& row) {
  for (Instance& record : row.m_Instances) ReleaseInstance(record);
  row.m_Instances.clear();
  if (row.mp_Template != nullptr)
    if (renderer::ServicesInterface* render = VifRenderer()) render->DestroyModifierInstance(row.mp_Template);
  row.mp_Template = nullptr;
}
