/*
 * Loads script resources (functions, procedure lists, rule lists, named-block lists and models)
 * from the data files into engine records. Each reader opens its resource, checks counts against
 * the remaining data before allocating, and on failure frees the partial record and returns null.
 * A model also asks the loader for the parts in its reference table and for its father, handing
 * over the readers here as callbacks. When a native code library is present, its entries replace
 * the interpreted cells of matching code.
 */
#include "script/scriptdata.h"

#include <cstring>
#include <initializer_list>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "script/code.h"
#include "script/nativecode.h"
#include "script/scriptreader.h"
#include "script/varsdesc.h"

namespace {

// As the first value of a resource, this announces a newer layout with a version. Data without it
// is read in the older layout.
constexpr uint32_t kMarker = 0xC0DEC0DE;
constexpr uint16_t kShortMarker = 0xC0DE;
// A reference whose flags carry this bit is no part of the model.
constexpr uint32_t kRefNotPart = 0x10000000;

// An open resource with its header read; the stream is closed with it.
class OpenResource {
 public:
  // Check IsValid before using the stream or header. A failed open leaves mp_Stream null, so the
  // destructor has nothing to close; if only the header fails, the stream is still closed.
  explicit OpenResource(big::Key key) : m_Key(key) {
    big::Interface* files = big::g_pInterface;
    if (files == nullptr || !files->OpenFile(key, &mp_Stream, 0) || mp_Stream == nullptr) {
      mp_Stream = nullptr;
      return;
    }
    m_Stream.Init(mp_Stream, false);
    mb_Valid = m_Header.Read(m_Stream) != 0;
  }
  ~OpenResource() {
    if (mp_Stream != nullptr) big::g_pInterface->CloseFile(mp_Stream);
  }
  // A copy would close the same stream twice.
  OpenResource(const OpenResource&) = delete;
  OpenResource& operator=(const OpenResource&) = delete;

  bool IsValid() const { return mb_Valid; }
  StreamReader& Stream() { return m_Stream; }
  const big::FileHeader& Header() const { return m_Header; }

 private:
  big::Key m_Key;
  ResourceStream* mp_Stream = nullptr;
  StreamReader m_Stream;
  big::FileHeader m_Header;
  bool mb_Valid = false;
};

template <class T>
T* Refuse(scriptio::Reader& reader, const char* what, T* record, void (*free)(T*)) {
  // The reason is logged before the record is released. The free function passed in has to cope
  // with a record that was only partly read.
  APP_Log("Script %s %08X refused: %s", what, reader.GetKey(), reader.Reason());
  free(record);
  return nullptr;
}

// Reads a stored code array and its cells; then skips trailing bytes.
bool ReadCode(scriptio::Reader& reader, AIStoredCode* code, AICell** cells, const char* field) {
  uint32_t count = 0;
  // The count comes from the data, so it is checked at 4 bytes per word before any memory is asked
  // for.
  if (!reader.U32(&code->mu32_Count, field) ||
      !reader.Fits(code->mu32_Count, 4, "code longer than the data"))
    return false;
  count = code->mu32_Count;
  if (count != 0) {
    code->mp_Words = static_cast<uint32_t*>(mem::GetAllocator()->Alloc(size_t{count} * 4));
    if (code->mp_Words == nullptr) return reader.Fail("out of memory");
    // The result is compared in bytes: a count of 3 must yield 12.
    if (reader.Stream().ReadArray32(code->mp_Words, count, field) != count * 4) return reader.Fail("data ends early");
  }
  *cells = AICode_ConvertCells(code->mp_Words, count);
  // A null result refuses the record even when there are no words, so an accepted record has
  // cells.
  if (*cells == nullptr) return reader.Fail("code does not split into whole instructions");
  return true;
}

// Leaves the count at 0 and the cells null, so freeing the record later does not release the cells
// twice.
void FreeCode(AIStoredCode* code, AICell** cells) {
  scriptio::FreeBlock(code->mp_Words);
  code->mu32_Count = 0;
  AICode_FreeCells(*cells);
  *cells = nullptr;
}

// Locals: a description whose buffer must fit the 16-bit local size.
bool ReadLocals(scriptio::Reader& reader, AICodeRecord* record) {
  record->mp_Locals = VarsDesc_Load(reader);
  if (reader.Failed()) return false;
  // Having no description is allowed and means no locals. It is told apart from a read error by
  // the check above.
  const uint32_t size = record->mp_Locals != nullptr ? record->mp_Locals->mu32_BufferSize : 0;
  // Without this limit the cast below would cut the size: 0x10000 would become 0.
  if (size > 0xFFFF) return reader.Fail("locals larger than a frame");
  record->mu16_LocalSize = static_cast<uint16_t>(size);
  return true;
}

bool ReadProcedure(scriptio::Reader& reader, AIProcedure* procedure) {
  if (!ReadLocals(reader, procedure)) return false;
  procedure->mpsz_Name = reader.String("name");
  reader.U16(&procedure->mu16_Flags, "flags");
  // Only the engine sets the global-library flag.
  procedure->mu16_Flags &= static_cast<uint16_t>(~AIProcedure::kFlagGlobal);
  reader.Skip(4);
  if (!ReadCode(reader, &procedure->m_Code, &procedure->mp_Cells, "pt_Proc->pu32_Nodes")) return false;
  // The words are followed by 4 further stored bytes for each of them, which are not kept but must
  // be stepped over to reach the next field.
  return reader.Skip(procedure->m_Code.mu32_Count * 4);
}

const char* const kRulePartFields[3] = {"pt_Rule->pu32_NodesIn", "pt_Rule->pu32_NodesOut", "pt_Rule->pu32_NodesExec"};

// The place of the ids depends on the version. From 3 on, all three come before the locals;
// versions 1 and 2 keep them after the name; version 0 stores only the first, and the other two
// get fixed values.
bool ReadRule(scriptio::Reader& reader, AIRule* rule, uint16_t version) {
  if (version >= 3) {
    reader.U16(&rule->mu16_FirstId, "first id");
    reader.U16(&rule->mu16_Group, "group");
    reader.U16(&rule->mu16_ThirdId, "third id");
  }
  if (!ReadLocals(reader, rule)) return false;
  rule->mpsz_Name = reader.String("name");
  if (version < 3) {
    reader.U16(&rule->mu16_FirstId, "first id");
    if (version == 1 || version == 2) {
      reader.U16(&rule->mu16_Group, "group");
      reader.U16(&rule->mu16_ThirdId, "third id");
    } else {
      rule->mu16_Group = 0xFFFF;
      rule->mu16_ThirdId = 0;
    }
  }
  for (uint32_t part = 0; part < 3; ++part) {
    if (!ReadCode(reader, &rule->ma_Code[part], &rule->map_PartCells[part], kRulePartFields[part])) return false;
    reader.Skip(rule->ma_Code[part].mu32_Count * 4);
  }
  // This is a second pointer to the cells of the last part, not a copy. It has to be updated
  // whenever those cells are freed.
  rule->mp_Cells = rule->map_PartCells[2];
  if (version >= 2) reader.U16(&rule->mu16_Extra, "extra");
  if (version == 2 || version == 3) reader.Skip(2);
  return !reader.Failed();
}

// Builds, for each group, an array of pointers to its rules. The rules must already be read and
// their array must not move afterwards. With two groups and rules in groups 1, 0, 1, the first
// pass counts 1 and 2, and the second gives group 1 the first and third rule.
bool ReadGroups(scriptio::Reader& reader, AIRuleList* list) {
  if (!reader.U32(&list->mu32_GroupCount, "group count") ||
      !reader.Fits(list->mu32_GroupCount, 4, "group count larger than the data"))
    return false;
  if (list->mu32_GroupCount == 0) return true;
  list->mp_Groups = scriptio::NewArray<AIRuleGroup>(list->mu32_GroupCount);
  if (list->mp_Groups == nullptr) return reader.Fail("out of memory");
  for (uint32_t i = 0; i < list->mu32_GroupCount; ++i) reader.U32(&list->mp_Groups[i].mu32_Word, "group");
  // A rule whose group number lies outside the table is left out here, and the filling pass below
  // cannot pick it up either, so each array is filled exactly.
  for (uint32_t i = 0; i < list->mu16_Count; ++i)
    if (list->mp_Rules[i].mu16_Group < list->mu32_GroupCount) ++list->mp_Groups[list->mp_Rules[i].mu16_Group].mu32_Count;
  for (uint32_t g = 0; g < list->mu32_GroupCount; ++g) {
    AIRuleGroup& group = list->mp_Groups[g];
    if (group.mu32_Count == 0) continue;
    group.mpp_Rules = scriptio::NewArray<AIRule*>(group.mu32_Count);
    if (group.mpp_Rules == nullptr) return reader.Fail("out of memory");
    uint32_t filled = 0;
    for (uint32_t i = 0; i < list->mu16_Count; ++i)
      if (list->mp_Rules[i].mu16_Group == g) group.mpp_Rules[filled++] = &list->mp_Rules[i];
  }
  return !reader.Failed();
}

// Frees the arrays of part pointers but not the parts they point to. It is used only for a model
// refused before any part was requested.
void FreeModel(AIModel* model) {
  if (model == nullptr) return;
  VarsDesc_Free(&model->mp_Members);
  scriptio::FreeBlock(model->mpp_Functions);
  scriptio::FreeBlock(model->mpp_ProcLists);
  scriptio::FreeBlock(model->mpp_RuleLists);
  scriptio::FreeBlock(model->mpp_NameLists);
  scriptio::FreeBlock(model);
}

// Counts the model's parts in the reference table, makes their arrays and
// asks the preloader for each, in table order.
bool RequestParts(scriptio::Reader& reader, AIModel* model, const big::FileHeader& header) {
  // The parts are counted first so that each array gets its final size at once. The loader is
  // given addresses inside these arrays, which therefore must not move later.
  uint32_t counts[4] = {};
  const big::Ref* refs = header.GetRefs();
  auto typeOf = [](const big::Ref& ref) {
    // The reference's object field carries a type number here rather than a pointer; its low 32
    // bits are read as a signed value.
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref.mp_Object)));
  };
  auto isPart = [&](const big::Ref& ref) {
    const int32_t type = typeOf(ref);
    return ref.m_Key != big::InvalidKey && (ref.mu32_State & kRefNotPart) == 0 && type <= -1 && type >= -4;
  };
  for (uint32_t i = 0; i < header.GetRefTableCount(); ++i)
    if (isPart(refs[i])) ++counts[-typeOf(refs[i]) - 1];
  model->mpp_Functions = scriptio::NewArray<AIFunction*>(counts[0]);
  model->mpp_ProcLists = scriptio::NewArray<AIProcList*>(counts[1]);
  model->mpp_RuleLists = scriptio::NewArray<AIRuleList*>(counts[2]);
  model->mpp_NameLists = scriptio::NewArray<AINameList*>(counts[3]);
  // All failures happen before the first request, so the loader never holds a slot inside a model
  // that is then freed.
  if ((counts[0] && !model->mpp_Functions) || (counts[1] && !model->mpp_ProcLists) ||
      (counts[2] && !model->mpp_RuleLists) || (counts[3] && !model->mpp_NameLists))
    return reader.Fail("out of memory");
  loa::Interface* loader = loa::g_pInterface;
  // Without a loader the model is still accepted. Its arrays exist, but the stored counts stay 0,
  // so no empty slot is counted as a part.
  if (loader == nullptr) return true;
  for (uint32_t i = 0; i < header.GetRefTableCount(); ++i) {
    if (!isPart(refs[i])) continue;
    void** slot = nullptr;
    loa::LoadCallback read = nullptr;
    switch (typeOf(refs[i])) {
      case kAIPartFunction:
        // The stored count doubles as the next free index and ends at the number found in the
        // first pass.
        slot = reinterpret_cast<void**>(&model->mpp_Functions[model->mu32_FunctionCount++]);
        read = ScriptFunction_Read;
        break;
      case kAIPartProcList:
        slot = reinterpret_cast<void**>(&model->mpp_ProcLists[model->mu32_ProcListCount++]);
        read = ScriptProcList_Read;
        break;
      case kAIPartRuleList:
        slot = reinterpret_cast<void**>(&model->mpp_RuleLists[model->mu32_RuleListCount++]);
        read = ScriptRuleList_Read;
        break;
      // isPart has let through only four types, so this is the name list, type -4.
      default:
        slot = reinterpret_cast<void**>(&model->mpp_NameLists[model->mu32_NameListCount++]);
        read = ScriptNameList_Read;
        break;
    }
    loader->RequestLoad(refs[i].m_Key, slot, read, 0, 0, true, reader.GetKey());
  }
  return true;
}

}  // namespace

void ScriptFunction_Free(AIFunction* function) {
  if (function == nullptr) return;
  VarsDesc_Free(&function->mp_Locals);
  FreeCode(&function->m_Code, &function->mp_Cells);
  scriptio::FreeBlock(function);
}

void ScriptProcList_Free(AIProcList* list) {
  if (list == nullptr) return;
  VarsDesc_Free(&list->mp_Members);
  // The count is read before the array is allocated, so a refused list can have a count and no
  // array. The null check covers that case.
  for (uint32_t i = 0; list->mp_Procedures != nullptr && i < list->mu16_Count; ++i) {
    AIProcedure& procedure = list->mp_Procedures[i];
    VarsDesc_Free(&procedure.mp_Locals);
    scriptio::FreeBlock(procedure.mpsz_Name);
    FreeCode(&procedure.m_Code, &procedure.mp_Cells);
  }
  scriptio::FreeBlock(list->mp_Procedures);
  // Each holder is a separate allocation that points to a buffer, so the buffer has to go before
  // its holder.
  for (uint8_t** holder : {list->mpp_Current, list->mpp_Initial}) {
    if (holder == nullptr) continue;
    scriptio::FreeBlock(*holder);
    scriptio::FreeBlock(holder);
  }
  scriptio::FreeBlock(list);
}

void ScriptRuleList_Free(AIRuleList* list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; list->mp_Rules != nullptr && i < list->mu16_Count; ++i) {
    AIRule& rule = list->mp_Rules[i];
    VarsDesc_Free(&rule.mp_Locals);
    scriptio::FreeBlock(rule.mpsz_Name);
    for (uint32_t part = 0; part < 3; ++part) FreeCode(&rule.ma_Code[part], &rule.map_PartCells[part]);
    // Only cleared, since these cells were released as the last part in the loop above.
    rule.mp_Cells = nullptr;
  }
  scriptio::FreeBlock(list->mp_Rules);
  // The groups only point into the rule array, so just their pointer arrays are freed here.
  for (uint32_t g = 0; list->mp_Groups != nullptr && g < list->mu32_GroupCount; ++g)
    scriptio::FreeBlock(list->mp_Groups[g].mpp_Rules);
  scriptio::FreeBlock(list->mp_Groups);
  scriptio::FreeBlock(list);
}

void ScriptNameList_Free(AINameList* list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; list->mp_Entries != nullptr && i < list->mu32_Count; ++i) {
    AINamedBlock& entry = list->mp_Entries[i];
    scriptio::FreeBlock(entry.mpsz_Name1);
    scriptio::FreeBlock(entry.mpsz_Name2);
    VarsDesc_Free(&entry.mp_Vars);
  }
  scriptio::FreeBlock(list->mp_Entries);
  scriptio::FreeBlock(list);
}

// Reads one function and returns it, or null if it cannot be opened, allocated or read in full.
// The interpreted code is read and checked even when a native entry exists.
void* ScriptFunction_Read(const big::Key* key) {
  OpenResource resource(*key);
  if (!resource.IsValid()) return nullptr;
  scriptio::Reader reader(resource.Stream(), *key);
  auto* function = scriptio::NewArray<AIFunction>(1);
  if (function == nullptr) return nullptr;
  // With native scripts on, the library may hold the function's code.
  script::NativeCodeLibrary* native = script::ScriptNative_Library();
  const script::AINativeEntry entry = native != nullptr ? native->GetFunctionEntry(*key) : nullptr;
  uint32_t first = 0;
  reader.U32(&first, "function");
  // Only the marked layout has flags and a name. Otherwise the first word is read past without
  // being kept.
  if (first == kMarker) {
    uint32_t version = 0, flags = 0, length = 0;
    reader.U32(&version, "version");
    reader.U32(&flags, "flags");
    // Of the stored flags only the two bits in 0x6 are taken over.
    function->mu16_Flags = static_cast<uint16_t>(flags & 0x6);
    reader.U32(&length, "name length");
    // The length is checked here because the name is copied and skipped in two steps below. With a
    // 64-character field, a length of 70 keeps 63 characters and skips 7, leaving room for the
    // terminator.
    if (!reader.Failed() && length > reader.Remaining()) reader.Fail("function name longer than the data");
    // Longer names are cut to the 64-character field.
    const uint32_t kept = length < AIFunction::kNameSize ? length : AIFunction::kNameSize - 1;
    reader.Bytes(function->mac_Name, kept, "name");
    reader.Skip(length - kept);
  }
  reader.Skip(8);
  if (!ReadLocals(reader, function) ||
      !ReadCode(reader, &function->m_Code, &function->mp_Cells, "pt_Function->pu32_Nodes") ||
      !reader.Skip(4) || !reader.Skip(function->m_Code.mu32_Count * 4))
    return Refuse(reader, "function", function, ScriptFunction_Free);
  if (entry != nullptr) {
    // The native code runs instead: no cells.
    FreeCode(&function->m_Code, &function->mp_Cells);
    function->mp_NativeEntry = entry;
  }
  return function;
}

// Reads a procedure list, then looks for native versions of its procedures, and only at the end
// requests the resources its members refer to.
void* ScriptProcList_Read(const big::Key* key) {
  OpenResource resource(*key);
  if (!resource.IsValid()) return nullptr;
  scriptio::Reader reader(resource.Stream(), *key);
  auto* list = scriptio::NewArray<AIProcList>(1);
  if (list == nullptr) return nullptr;
  list->m_Key = *key;
  list->mp_Members = VarsDesc_Load(reader);
  // The smallest stored procedure is 26 bytes.
  if (reader.U16(&list->mu16_Count, "count") && reader.Fits(list->mu16_Count, 26, "procedure count larger than the data") &&
      list->mu16_Count != 0) {
    list->mp_Procedures = scriptio::NewArray<AIProcedure>(list->mu16_Count);
    if (list->mp_Procedures == nullptr) reader.Fail("out of memory");
    for (uint32_t i = 0; !reader.Failed() && i < list->mu16_Count; ++i) {
      // Each procedure points back to the list, so the list record must stay where it was
      // allocated.
      list->mp_Procedures[i].mp_Owner = list;
      ReadProcedure(reader, &list->mp_Procedures[i]);
    }
  }
  reader.U32(&list->mu32_Final, "final");
  if (reader.Failed()) return Refuse(reader, "procedure list", list, ScriptProcList_Free);
  // With native scripts on, the library may hold procedures by the list's
  // final word and their names: those run natively and keep no cells.
  if (script::NativeCodeLibrary* native = script::ScriptNative_Library())
    for (uint32_t i = 0; i < list->mu16_Count; ++i) {
      AIProcedure& procedure = list->mp_Procedures[i];
      // Native procedures are found by name, so one without a name stays interpreted.
      if (procedure.mpsz_Name == nullptr) continue;
      procedure.mp_NativeProcedure = native->GetProcedureEntry(list->mu32_Final, procedure.mpsz_Name);
      if (procedure.mp_NativeProcedure != nullptr) FreeCode(&procedure.m_Code, &procedure.mp_Cells);
    }
  // Placed after the refusal check so that no resources are requested for a list that is about to
  // be freed.
  VarsDesc_RequestResources(list->mp_Members, *key);
  return list;
}

// Reads a rule list in either layout, then replaces the parts that have native entries. A rule may
// end up with some parts native and others interpreted.
void* ScriptRuleList_Read(const big::Key* key) {
  OpenResource resource(*key);
  if (!resource.IsValid()) return nullptr;
  scriptio::Reader reader(resource.Stream(), *key);
  auto* list = scriptio::NewArray<AIRuleList>(1);
  if (list == nullptr) return nullptr;
  uint16_t first = 0, version = 0;
  reader.U16(&first, "rules");
  // In the older layout the first value is itself the rule count and the version stays 0.
  if (first == kShortMarker) {
    reader.U16(&version, "version");
    reader.U16(&list->mu16_Count, "count");
  } else {
    list->mu16_Count = first;
  }
  // The smallest stored rule is 30 bytes.
  if (reader.Fits(list->mu16_Count, 30, "rule count larger than the data") && list->mu16_Count != 0) {
    list->mp_Rules = scriptio::NewArray<AIRule>(list->mu16_Count);
    if (list->mp_Rules == nullptr) reader.Fail("out of memory");
    for (uint32_t i = 0; !reader.Failed() && i < list->mu16_Count; ++i) {
      list->mp_Rules[i].mp_Owner = list;
      ReadRule(reader, &list->mp_Rules[i], version);
    }
  }
  // Groups are stored only in versioned data. They come after the rules, whose group numbers are
  // needed to fill them.
  if (version != 0 && !reader.Failed()) ReadGroups(reader, list);
  reader.U32(&list->mu32_Final, "final");
  if (reader.Failed()) return Refuse(reader, "rule list", list, ScriptRuleList_Free);
  list->m_Key = *key;
  // With native scripts on, the library may hold rule parts by the list's
  // key and the rule's rank: those parts run natively and keep no cells.
  if (script::NativeCodeLibrary* native = script::ScriptNative_Library())
    for (uint32_t i = 0; i < list->mu16_Count; ++i) {
      AIRule& rule = list->mp_Rules[i];
      native->GetRuleEntries(*key, i, rule.map_NativeParts);
      for (uint32_t part = 0; part < 3; ++part)
        if (rule.map_NativeParts[part] != nullptr) FreeCode(&rule.ma_Code[part], &rule.map_PartCells[part]);
      // The last part's cells may just have been freed, so the shared pointer is taken again; it
      // would otherwise point to released memory.
      rule.mp_Cells = rule.map_PartCells[2];
      rule.mp_NativeEntry = rule.map_NativeParts[2];
    }
  return list;
}

void* ScriptNameList_Read(const big::Key* key) {
  OpenResource resource(*key);
  if (!resource.IsValid()) return nullptr;
  scriptio::Reader reader(resource.Stream(), *key);
  auto* list = scriptio::NewArray<AINameList>(1);
  if (list == nullptr) return nullptr;
  uint32_t second = 0;
  reader.U32(&second, "flag");
  // The smallest stored entry is 16 bytes.
  if (reader.U32(&list->mu32_Count, "count") && reader.Fits(list->mu32_Count, 16, "entry count larger than the data") &&
      list->mu32_Count != 0) {
    list->mp_Entries = scriptio::NewArray<AINamedBlock>(list->mu32_Count);
    if (list->mp_Entries == nullptr) reader.Fail("out of memory");
    for (uint32_t i = 0; !reader.Failed() && i < list->mu32_Count; ++i) {
      AINamedBlock& entry = list->mp_Entries[i];
      entry.mpsz_Name1 = reader.String("name");
      // One flag decides for the entire list whether entries have a second name. A wrong reading
      // of it would shift the fields that follow.
      if (second != 0) entry.mpsz_Name2 = reader.String("second name");
      entry.mp_Vars = VarsDesc_Load(reader);
    }
  }
  if (reader.Failed()) return Refuse(reader, "named-block list", list, ScriptNameList_Free);
  return list;
}

// Reads the model's own record first and requests its parts, father and member resources
// afterwards. The returned model may therefore still have loads pending.
void* ScriptModel_Read(const big::Key* key) {
  OpenResource resource(*key);
  if (!resource.IsValid()) return nullptr;
  scriptio::Reader reader(resource.Stream(), *key);
  auto* model = scriptio::NewArray<AIModel>(1);
  if (model == nullptr) return nullptr;
  model->m_Key = *key;
  uint32_t fatherKey = big::InvalidKey, objects = 0;
  reader.U32(&fatherKey, "father");
  model->mp_Members = VarsDesc_Load(reader);
  reader.U32(&objects, "object count");
  // The objects go into an array of fixed size, so a larger count must be refused before the loop
  // writes to it.
  if (!reader.Failed() && objects > AIModel::kObjectCount) reader.Fail("more than five model objects");
  for (uint32_t i = 0; !reader.Failed() && i < objects; ++i) reader.U32(&model->mau32_Objects[i], "object");
  const uint64_t end = uint64_t{resource.Header().GetPayloadSize()} + big::FileHeader::kSize;
  // The names are optional and recognised only by exactly 512 bytes being left: at position 1000
  // the end must be 1512. Any other remainder leaves them unread without refusing the model.
  if (!reader.Failed() && end == uint64_t{reader.Position()} + 512) {
    reader.Bytes(model->mac_Name1, AIModel::kNameSize, "name");
    reader.Bytes(model->mac_Name2, AIModel::kNameSize, "second name");
    // The name fields are stored at full width, so the last character is forced to zero in case
    // the data fills them.
    model->mac_Name1[AIModel::kNameSize - 1] = '\0';
    model->mac_Name2[AIModel::kNameSize - 1] = '\0';
    reader.Skip(256);
  }
  if (reader.Failed() || !RequestParts(reader, model, resource.Header())) {
    APP_Log("Script model %08X refused: %s", *key, reader.Reason());
    FreeModel(model);
    return nullptr;
  }
  if (script::NativeCodeLibrary* native = script::ScriptNative_Library())
    model->mp_NativeCreate = native->GetModelCreate(*key);
  // The father is asked for only once the record is whole, so that no
  // request is left pointing into a refused model.
  if (fatherKey != big::InvalidKey && loa::g_pInterface != nullptr)
    loa::g_pInterface->RequestLoad(fatherKey, reinterpret_cast<void**>(&model->mp_Father), ScriptModel_Read, 0, 0,
                                   true, *key);
  VarsDesc_RequestResources(model->mp_Members, *key);
  return model;
}

// Requests the procedure lists named in a resource's reference table and returns the array that
// will receive them. The result is null, with a count of 0, when the key is invalid, the resource
// cannot be read or no list is found.
AIProcList** ScriptGlobalLists_Request(big::Key key, uint32_t* count) {
  *count = 0;
  if (key == big::InvalidKey || loa::g_pInterface == nullptr) return nullptr;
  OpenResource resource(key);
  if (!resource.IsValid()) return nullptr;
  const big::FileHeader& header = resource.Header();
  const big::Ref* refs = header.GetRefs();
  auto isList = [](const big::Ref& ref) {
    const auto type = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref.mp_Object)));
    // In this table, the type that stands for a function in a model marks a procedure list, which
    // is why ScriptProcList_Read is the reader.
    return ref.m_Key != big::InvalidKey && (ref.mu32_State & kRefNotPart) == 0 && type == kAIPartFunction;
  };
  uint32_t lists = 0;
  for (uint32_t i = 0; i < header.GetRefTableCount(); ++i)
    if (isList(refs[i])) ++lists;
  if (lists == 0) return nullptr;
  auto** array = scriptio::NewArray<AIProcList*>(lists);
  if (array == nullptr) return nullptr;
  // The index at advances only for lists, so references that are passed over leave no gaps in the
  // array. The loader gets the address of each slot, so the caller must keep the array in place
  // while loads are pending.
  for (uint32_t i = 0, at = 0; i < header.GetRefTableCount(); ++i)
    if (isList(refs[i]))
      loa::g_pInterface->RequestLoad(refs[i].m_Key, reinterpret_cast<void**>(&array[at++]), ScriptProcList_Read, 0, 0,
                                     true, key);
  *count = lists;
  return array;
}
