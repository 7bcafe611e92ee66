/*
 * Gives scripts access to the stock of values held by a DST modifier, either as a whole or one
 * slot at a time. The accessors find the stock through one helper; for any other modifier, getters
 * give zero values and setters do nothing. Slot accessors are templates on a zero-based slot, and
 * a table built on first use joins each one with its script name, number and call wrapper.
 * Registration walks that table, and the function list exposes the same entries without the
 * wrappers.
 */
#include "modifiers/dstlibrary.h"

#include "mdfscript.h"
#include "modifiers/modifier_dst.h"

namespace dstlib {
namespace {

// Points into the modifier itself, so writing through the result changes its stock; null when the
// modifier is not a DST.
Stock* DstStockOf(Modifier* dst) {
  Modifier_DST* m = Modifier::As<Modifier_DST>(dst);
  return m != nullptr ? &m->mt_Stock : nullptr;
}

}  // namespace

// The output is written even without a stock, so the caller never reads stale memory; out must not
// be null.
void DST_GetStock(Modifier* dst, Stock* out) {
  const Stock* s = DstStockOf(dst);
  *out = s != nullptr ? *s : Stock{};
}
void DST_SetStock(Modifier* dst, Stock value) {
  if (Stock* s = DstStockOf(dst)) *s = value;
}

// Slot counts from 0 while script names count from 1: DST_GetInt3 is Slot 2.
template <int Slot>
int32_t DST_GetInt(Modifier* dst) {
  const Stock* s = DstStockOf(dst);
  return s != nullptr ? s->mai32_Int[Slot] : 0;
}
template <int Slot>
void DST_SetInt(Modifier* dst, int32_t value) {
  if (Stock* s = DstStockOf(dst)) s->mai32_Int[Slot] = value;
}
template <int Slot>
float DST_GetFloat(Modifier* dst) {
  const Stock* s = DstStockOf(dst);
  return s != nullptr ? s->maf_Float[Slot] : 0.0f;
}
template <int Slot>
void DST_SetFloat(Modifier* dst, float value) {
  if (Stock* s = DstStockOf(dst)) s->maf_Float[Slot] = value;
}
template <int Slot>
void DST_GetVec(Modifier* dst, mth::Vector3* out) {
  const Stock* s = DstStockOf(dst);
  *out = s != nullptr ? mth::Vector3(s->maf_Vector[Slot][0], s->maf_Vector[Slot][1], s->maf_Vector[Slot][2])
                      : mth::Vector3();
}
template <int Slot>
void DST_SetVec(Modifier* dst, mth::Vector3 value) {
  if (Stock* s = DstStockOf(dst)) {
    s->maf_Vector[Slot][0] = value.x;
    s->maf_Vector[Slot][1] = value.y;
    s->maf_Vector[Slot][2] = value.z;
  }
}
template <int Slot>
script::Word DST_GetObj(Modifier* dst) {
  const Stock* s = DstStockOf(dst);
  return s != nullptr ? s->maw_Object[Slot] : 0;
}
template <int Slot>
void DST_SetObj(Modifier* dst, script::Word object) {
  if (Stock* s = DstStockOf(dst)) s->maw_Object[Slot] = object;
}
template <int Slot>
script::Word DST_GetMdf(Modifier* dst) {
  const Stock* s = DstStockOf(dst);
  return s != nullptr ? s->maw_Modifier[Slot] : 0;
}
// Stored as a script word, which is why DST_GetMdf returns a Word and not a pointer.
template <int Slot>
void DST_SetMdf(Modifier* dst, Modifier* modifier) {
  if (Stock* s = DstStockOf(dst)) s->maw_Modifier[Slot] = script::ToWord(modifier);
}

namespace {

struct DstRow {
  FunctionEntry m_Entry;
  AIHandler mp_Wrapper;
};

template <int Slot>
struct DstSlotRows {
  // The first index is the group passed to Row: 0 to 4 are setters, 5 to 9 the getters in the same
  // order of types. Append must keep to this order or names and natives no longer match.
  static constexpr const char* kNames[10][5] = {
      {"DST_SetInt1", "DST_SetInt2", "DST_SetInt3", "DST_SetInt4", "DST_SetInt5"},
      {"DST_SetFloat1", "DST_SetFloat2", "DST_SetFloat3", "DST_SetFloat4", "DST_SetFloat5"},
      {"DST_SetVec1", "DST_SetVec2", "DST_SetVec3", "DST_SetVec4", "DST_SetVec5"},
      {"DST_SetMdf1", "DST_SetMdf2", "DST_SetMdf3", "DST_SetMdf4", "DST_SetMdf5"},
      {"DST_SetObj1", "DST_SetObj2", "DST_SetObj3", "DST_SetObj4", "DST_SetObj5"},
      {"DST_GetInt1", "DST_GetInt2", "DST_GetInt3", "DST_GetInt4", "DST_GetInt5"},
      {"DST_GetFloat1", "DST_GetFloat2", "DST_GetFloat3", "DST_GetFloat4", "DST_GetFloat5"},
      {"DST_GetVec1", "DST_GetVec2", "DST_GetVec3", "DST_GetVec4", "DST_GetVec5"},
      {"DST_GetMdf1", "DST_GetMdf2", "DST_GetMdf3", "DST_GetMdf4", "DST_GetMdf5"},
      {"DST_GetObj1", "DST_GetObj2", "DST_GetObj3", "DST_GetObj4", "DST_GetObj5"},
  };
  // Setters are numbered from 10, getters from 110, five per group.
  static constexpr uint32_t Number(int group) {
    // DST_GetVec3 is group 7, slot 2: 110 + 5 * 2 + 2 = 122. Setters end at 10 + 20 + 4 = 34,
    // clear of the getters.
    return (group < 5 ? 10 : 110) + 5 * static_cast<uint32_t>(group % 5) + Slot;
  }
  template <auto F, class Wrapped>
  static DstRow Row(int group) {
    // F and the wrapper's target are given separately, so both must name the same function.
    return {{Number(group), kNames[group][Slot], mdfscript::Native(F)}, &Wrapped::Run};
  }
  static void Append(DstRow* rows, uint32_t* n) {
    using namespace mdfscript;
    rows[(*n)++] = Row<&DST_SetInt<Slot>, SetWrapper<&DST_SetInt<Slot>, int32_t>>(0);
    rows[(*n)++] = Row<&DST_SetFloat<Slot>, SetWrapper<&DST_SetFloat<Slot>, float>>(1);
    rows[(*n)++] = Row<&DST_SetVec<Slot>, SetWrapper<&DST_SetVec<Slot>, mth::Vector3>>(2);
    rows[(*n)++] = Row<&DST_SetMdf<Slot>, SetModifierWrapper<&DST_SetMdf<Slot>>>(3);
    rows[(*n)++] = Row<&DST_SetObj<Slot>, SetWrapper<&DST_SetObj<Slot>, script::Word>>(4);
    rows[(*n)++] = Row<&DST_GetInt<Slot>, GetWrapper<&DST_GetInt<Slot>>>(5);
    rows[(*n)++] = Row<&DST_GetFloat<Slot>, GetWrapper<&DST_GetFloat<Slot>>>(6);
    rows[(*n)++] = Row<&DST_GetVec<Slot>, OutWrapper<&DST_GetVec<Slot>, mth::Vector3>>(7);
    rows[(*n)++] = Row<&DST_GetMdf<Slot>, GetWrapper<&DST_GetMdf<Slot>>>(8);
    rows[(*n)++] = Row<&DST_GetObj<Slot>, GetWrapper<&DST_GetObj<Slot>>>(9);
  }
};

struct DstTable {
  // Must hold the 2 stock functions plus 5 slots of 10, 52 rows; the constructor fills it without
  // a bounds check.
  DstRow rows[kFunctionCount];
  FunctionEntry entries[kFunctionCount];
  uint32_t count = 0;
  DstTable() {
    using namespace mdfscript;
    rows[count++] = {{1, "DST_GetStock", Native(&DST_GetStock)}, &OutWrapper<&DST_GetStock, Stock>::Run};
    rows[count++] = {{2, "DST_SetStock", Native(&DST_SetStock)}, &SetWrapper<&DST_SetStock, Stock>::Run};
    DstSlotRows<0>::Append(rows, &count);
    DstSlotRows<1>::Append(rows, &count);
    DstSlotRows<2>::Append(rows, &count);
    DstSlotRows<3>::Append(rows, &count);
    DstSlotRows<4>::Append(rows, &count);
    // GetFunctions hands out a plain array of entries, so they are copied out from between the
    // wrappers.
    for (uint32_t i = 0; i < count; ++i) entries[i] = rows[i].m_Entry;
  }
};

const DstTable& DstTableInstance() {
  // Built on the first call and kept until the program ends, so pointers from GetFunctions stay
  // valid.
  static const DstTable table;
  return table;
}

}  // namespace

const FunctionEntry* GetFunctions(uint32_t* count) {
  *count = DstTableInstance().count;
  return DstTableInstance().entries;
}

}  // namespace dstlib

void DST_RegisterLibrary(uint32_t kind) {
  const dstlib::DstTable& table = dstlib::DstTableInstance();
  for (uint32_t i = 0; i < table.count; ++i) {
    const dstlib::DstRow& row = table.rows[i];
    // The row's wrapper is registered with its native, so both must come from the same row.
    mdfscript::Register(row.m_Entry.mu32_Number, row.m_Entry.mpsz_Name, row.m_Entry.mp_Native, row.mp_Wrapper, kind);
  }
}
