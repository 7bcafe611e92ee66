// The demo's core-library script.
#include "testsupport/scriptdata/democorescript.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

constexpr uint32_t kFloatMul = Keyword(2702);
constexpr uint32_t kToInt = Keyword(2078);
constexpr uint32_t kFloatRound = Keyword(8220);
constexpr uint32_t kIntEqual = Keyword(2630);
constexpr uint32_t kStringToWString = Keyword(8662);
constexpr uint32_t kStockKind = 1;
// SCR_ArrayToString: the word of an array handed by reference.
constexpr uint32_t kArrayToWord = Keyword(7145);
// The texts lie in members typed as integers, the array's size theirs.
constexpr uint32_t kCharType = 0x140000;
// The mailbox library's message type (kind 2, number 1).
constexpr uint32_t kMessageType = (1u << 16) | 2u;
constexpr uint32_t kIntPlus = Keyword(2601);

struct Arg {
  enum Kind { kInt, kFloat, kVector, kText, kReference, kWork, kWord, kMatrix, kWideText, kWideWord, kReceiver, kKept, kWorkVector, kImage, kCall, kMessage, kMessageField, kWorkField } kind;
  int32_t i = 0;
  float v[3] = {};
  const char* text = nullptr;
  // kCall: the function's result on its own arguments.
  std::vector<Arg> inner;
};
Arg I(int32_t i) { return {Arg::kInt, i, {}, nullptr, {}}; }
Arg F(float f) { return {Arg::kFloat, 0, {f, 0.0f, 0.0f}, nullptr, {}}; }
Arg V(float x, float y, float z) { return {Arg::kVector, 0, {x, y, z}, nullptr, {}}; }
// A character array member holding the text (at most 15 characters),
// handed by reference.
Arg S(const char* text) { return {Arg::kText, 0, {}, text, {}}; }
constexpr uint32_t kTextBytes = 16;
// The work array the string functions write into (kTextBytes, zeroed at
// the start), handed by reference; and a string constant (a text word).
Arg W() { return {Arg::kWork, 0, {}, nullptr, {}}; }
Arg T(const char* text) { return {Arg::kWord, 0, {}, text, {}}; }
// A UTF-16 character array member holding the text (at most 7
// characters), handed by reference; and the word of a text widened by
// SCR_string2wstring (the call is part of the argument).
Arg Sw(const char* text) { return {Arg::kWideText, 0, {}, text, {}}; }
Arg Tw(const char* text) { return {Arg::kWideWord, 0, {}, text, {}}; }
// The modifier the call is made on (before any member argument: a member
// access reads the current instance, which the receiver replaces).
Arg On(uint32_t key) { return {Arg::kReceiver, static_cast<int32_t>(key), {}, nullptr, {}}; }
// The work array's first 12 bytes as a vector variable.
Arg Wv() { return {Arg::kWorkVector, 0, {}, nullptr, {}}; }
// The word of the image member: a 2 x 2 picture in the uncompressed TGA
// layout (18 header bytes, then 4 bytes a pixel), pixel (1, 0) 0x00123456,
// the others 0.
Arg Image() { return {Arg::kImage, 0, {}, nullptr, {}}; }
constexpr uint32_t kImageBytes = 36;
constexpr uint32_t kImagePixel = 0x00123456u;
// The value a kKeep question kept.
Arg Kept() { return {Arg::kKept, 0, {}, nullptr, {}}; }
// The answer of a function on its own arguments (a matrix, say), handed
// on as a value.
Arg Of(uint32_t function, std::vector<Arg> args) {
  Arg a{Arg::kCall, static_cast<int32_t>(function), {}, nullptr, {}};
  a.inner = std::move(args);
  return a;
}
// The message members (a mailbox message each: id, life, sender, station,
// then a stock), handed by reference: 0 the message the script posts, 1 a
// copy it reads one into; and a 4-byte field of one at a byte offset.
constexpr uint32_t kMessageBytes = 156;
Arg Msg(int32_t which) { return {Arg::kMessage, which, {}, nullptr, {}}; }
Arg Field(int32_t which, uint32_t offset) {
  return {Arg::kMessageField, which, {float(offset), 0.0f, 0.0f}, nullptr, {}};
}
// A 4-byte element of the work array at a byte offset.
Arg WorkField(uint32_t offset) { return {Arg::kWorkField, static_cast<int32_t>(offset), {}, nullptr, {}}; }
// The work matrix (16 floats, zeroed at the start), handed by reference.
Arg M() { return {Arg::kMatrix, 0, {}, nullptr, {}}; }
constexpr uint32_t kMatrixBytes = 64;
// The work array's size as the string functions take it: in 4-byte words.
constexpr int32_t kWorkWords = 16 / 4;
// An object or modifier named by its key (the linker puts the loaded one in).
Arg R(uint32_t key) { return {Arg::kReference, static_cast<int32_t>(key), {}, nullptr, {}}; }

// kNone: a step that answers nothing (nothing written, nothing expected);
// kSame: whether the word answered is the object or modifier of the
// question's key (1 or 0); kKeep: the answer is kept in the scratch member
// for a later argument (Kept()), not written.
// kSameAsKept: whether the answer equals the value a kKeep question kept.
// kTenths: a vector answer to a tenth, round(10 (x + 10 y + 100 z)), for
// a bone's place in the object as the animation's pose job computes it
// (its translations are stored to about a thousandth).
enum class Answer { kInt, kFloat, kVector, kSame, kKeep, kSameAsKept, kTenths, kNone };

struct Question {
  std::string what;
  uint32_t function;
  std::vector<Arg> args;
  Answer answer;
  int64_t expected;
  uint32_t same = 0;
};

// The answers are worked out by hand: a float answer is round(1000 x), a
// vector answer round(1000 (x + 10 y + 100 z)).
constexpr float kHalfTurn = 3.14159265f;
// Each slot of the data stock (ints 10 + slot, floats 0.5 (slot + 1),
// vectors (slot, 0, -slot), no modifier, an object in slot 0 only): read,
// set, read again and set back, so that the stock leaves the track as it
// came.
void AppendStockQuestions(std::vector<Question>* out, const DemoCoreScriptKeys& keys) {
  const auto fn = [](uint32_t number) { return KindFunction(number, kStockKind); };
  const Arg on = On(keys.m_Stock);
  for (int32_t slot = 0; slot < 5; ++slot) {
    const std::string n = std::to_string(slot + 1);
    const uint32_t s = static_cast<uint32_t>(slot);
    const float f = 0.5f * float(slot + 1), x = float(slot);
    std::vector<Question> rows = {
        {"DST_GetInt" + n, fn(110 + s), {on}, Answer::kInt, 10 + slot},
        {"DST_SetInt" + n + " to " + std::to_string(100 + slot), fn(10 + s), {on, I(100 + slot)}, Answer::kNone, 0},
        {"DST_GetInt" + n + " after it", fn(110 + s), {on}, Answer::kInt, 100 + slot},
        {"DST_SetInt" + n + " back", fn(10 + s), {on, I(10 + slot)}, Answer::kNone, 0},
        {"DST_GetFloat" + n, fn(115 + s), {on}, Answer::kFloat, 500 * (slot + 1)},
        {"DST_SetFloat" + n + " to 0.25", fn(15 + s), {on, F(0.25f)}, Answer::kNone, 0},
        {"DST_GetFloat" + n + " after it", fn(115 + s), {on}, Answer::kFloat, 250},
        {"DST_SetFloat" + n + " back", fn(15 + s), {on, F(f)}, Answer::kNone, 0},
        {"DST_GetVec" + n, fn(120 + s), {on}, Answer::kVector, -99000 * slot},
        {"DST_SetVec" + n + " to (1 2 3)", fn(20 + s), {on, V(1, 2, 3)}, Answer::kNone, 0},
        {"DST_GetVec" + n + " after it", fn(120 + s), {on}, Answer::kVector, 321000},
        {"DST_SetVec" + n + " back", fn(20 + s), {on, V(x, 0, -x)}, Answer::kNone, 0},
        {"DST_GetMdf" + n + " (kept)", fn(125 + s), {on}, Answer::kKeep, 0},
        {"DST_SetMdf" + n + " to the script instance", fn(25 + s), {on, R(keys.m_Instance)}, Answer::kNone, 0},
        {"DST_GetMdf" + n + " after it is the script instance", fn(125 + s), {on}, Answer::kSame, 1, keys.m_Instance},
        {"DST_SetMdf" + n + " back", fn(25 + s), {Kept(), on}, Answer::kNone, 0},
        {"DST_GetMdf" + n + " after it is the kept one", fn(125 + s), {on}, Answer::kSameAsKept, 1},
        {"DST_GetObj" + n + " (kept)", fn(130 + s), {on}, Answer::kKeep, 0},
        {"DST_SetObj" + n + " to the script's object", fn(30 + s), {on, R(keys.m_Object)}, Answer::kNone, 0},
        {"DST_GetObj" + n + " after it is the script's object", fn(130 + s), {on}, Answer::kSame, 1, keys.m_Object},
        {"DST_SetObj" + n + " back", fn(30 + s), {Kept(), on}, Answer::kNone, 0},
        {"DST_GetObj" + n + " after it is the kept one", fn(130 + s), {on}, Answer::kSameAsKept, 1},
    };
    if (slot == 0)
      rows.push_back({"DST_GetObj1 is the stock's stored object", fn(130), {on}, Answer::kSame, 1, keys.m_StockObject});
    else
      rows.push_back({"DST_GetObj" + n + " (none stored)", fn(130 + s), {on}, Answer::kInt, 0});
    out->insert(out->end(), rows.begin(), rows.end());
  }
}

// Waits the seconds of game time: what a sound was told reaches it with
// the sound engine's next frame.
Question Wait(float seconds) { return {"a wait", code::kWait, {F(seconds)}, Answer::kNone, 0}; }

// The object's sound kit over its bank of two silent items of
// kCoreSilenceSeconds: an instance of the first played, its handle kept
// (Kept()), asked and told, then stopped. The sound engine plays in real
// time, the waits count game time: the items last long enough for the
// slowest run.
void AppendSoundQuestions(std::vector<Question>* out, const DemoCoreScriptKeys& keys) {
  constexpr uint32_t kKitKind = 22;
  const auto fn = [](uint32_t number) { return KindFunction(number, kKitKind); };
  const Arg kit = On(keys.m_Kit);
  const std::vector<Question> rows = {
      {"SND_IsValidIndex 0 on the kit", fn(9), {kit, I(0)}, Answer::kInt, 1},
      {"SND_IsValidIndex 2 (the bank holds two)", fn(9), {kit, I(2)}, Answer::kInt, 0},
      {"SND_BankItemDurationGet 1", fn(10), {kit, I(1)}, Answer::kFloat, 1000 * kCoreSilenceSeconds},
      {"SND_FileDurationGet of the first item's key", fn(5), {I(int32_t(keys.m_KitItem))}, Answer::kFloat,
       1000 * kCoreSilenceSeconds},
      {"SND_InstanceRqPlay 0 (the handle kept)", fn(61), {kit, I(0)}, Answer::kKeep, 0},
      {"SND_InstanceIsAlive", fn(64), {Kept()}, Answer::kInt, 1},
      {"SND_InstanceOwnerSet to the script's object", fn(67), {Kept(), R(keys.m_Object), I(0), I(0)}, Answer::kNone,
       0},
      {"SND_InstanceOwnerGet is the script's object", fn(68), {Kept()}, Answer::kSame, 1, keys.m_Object},
      {"SND_InstancePosSet (1 2 3)", fn(70), {Kept(), V(1, 2, 3)}, Answer::kNone, 0},
      {"SND_InstancePosGet after it", fn(69), {Kept()}, Answer::kVector, 321000},
      {"SND_InstanceParamSet 110 (its first parameter) to 0.75", fn(65), {Kept(), I(110), F(0.75f)}, Answer::kNone,
       0},
      {"SND_InstanceParamGet 110 after it", fn(66), {Kept(), I(110)}, Answer::kFloat, 750},
      {"SND_InstanceParamGet 111 (never set)", fn(66), {Kept(), I(111)}, Answer::kFloat, 0},
      {"SND_InstanceAddSource the script's object", fn(91), {Kept(), R(keys.m_Object)}, Answer::kNone, 0},
      {"SND_InstanceHasSource the script's object", fn(93), {Kept(), R(keys.m_Object)}, Answer::kInt, 1},
      {"SND_InstanceRemoveSource it", fn(92), {Kept(), R(keys.m_Object)}, Answer::kNone, 0},
      {"SND_InstanceHasSource it after the removal", fn(93), {Kept(), R(keys.m_Object)}, Answer::kInt, -1},
      {"SND_InstanceAddSourceVec (4 5 6)", fn(94), {Kept(), V(4, 5, 6)}, Answer::kNone, 0},
      {"SND_InstanceHasSourceVec (4 5 6)", fn(96), {Kept(), V(4, 5, 6)}, Answer::kInt, 1},
      {"SND_InstanceHasSourceVec (6 5 4) (never added)", fn(96), {Kept(), V(6, 5, 4)}, Answer::kInt, -1},
      {"SND_InstanceRemoveSourceVec (4 5 6)", fn(95), {Kept(), V(4, 5, 6)}, Answer::kNone, 0},
      {"SND_InstanceHasSourceVec (4 5 6) after the removal", fn(96), {Kept(), V(4, 5, 6)}, Answer::kInt, -1},
      {"SND_InstanceAddSourceVec (7 8 9)", fn(94), {Kept(), V(7, 8, 9)}, Answer::kNone, 0},
      {"SND_InstanceClearSources", fn(97), {Kept()}, Answer::kNone, 0},
      {"SND_InstanceHasSourceVec (7 8 9) after SND_InstanceClearSources", fn(96), {Kept(), V(7, 8, 9)}, Answer::kInt,
       -1},
      // Sight (0 0 2) with the hint x: the sight row is the axis normalised.
      {"SND_InstanceSightSet (0 0 2), hint x", fn(71), {Kept(), V(0, 0, 2), V(1, 0, 0)}, Answer::kNone, 0},
      Wait(0.25f),
      {"SND_InstanceSightGet a frame later", fn(74), {Kept()}, Answer::kVector, 100000},
      {"SND_InstanceHorizonSet (3 0 0), hint z", fn(73), {Kept(), V(3, 0, 0), V(0, 0, 1)}, Answer::kNone, 0},
      Wait(0.25f),
      {"SND_InstanceHorizonGet a frame later", fn(76), {Kept()}, Answer::kVector, 1000},
      {"SND_InstanceBankingSet (0 -1 0), hint x", fn(72), {Kept(), V(0, -1, 0), V(1, 0, 0)}, Answer::kNone, 0},
      Wait(0.25f),
      {"SND_InstanceBankingGet a frame later", fn(75), {Kept()}, Answer::kVector, -10000},
      {"SND_InstanceStop", fn(62), {Kept()}, Answer::kNone, 0},
      Wait(0.25f),
      {"SND_InstanceIsAlive once stopped", fn(64), {Kept()}, Answer::kInt, 0},
  };
  out->insert(out->end(), rows.begin(), rows.end());
}

// The object's own mailbox (kind 2): the message member posted, read field
// by field, read into the copy, written back changed, posted by key and to
// the poster's own object, deleted, held for a frame and cleared. Message
// fields by byte: id 0, sender 8, station 12, ints 16, floats 36, objects
// 56, modifiers 76, vectors 96.
void AppendMailboxQuestions(std::vector<Question>* out, const DemoCoreScriptKeys& keys) {
  constexpr uint32_t kMailboxKind = 2;
  const auto fn = [](uint32_t number) { return KindFunction(number, kMailboxKind); };
  const Arg box = On(keys.m_Mailbox);
  const auto read = [](int32_t which, uint32_t offset) { return std::vector<Arg>{Field(which, offset), I(0)}; };
  std::vector<Question> rows = {
      {"MSSG_GetCount of the empty mailbox", fn(100), {box}, Answer::kInt, 0},
      {"the message's object 2 set to the script's object", code::kAffect4, {Field(0, 60), R(keys.m_Object)},
       Answer::kNone, 0},
      {"the message's modifier 3 set to the script instance", code::kAffect4, {Field(0, 84), R(keys.m_Instance)},
       Answer::kNone, 0},
      {"MSSG_Push the message, visible at once", fn(102), {Msg(0), box, I(0)}, Answer::kNone, 0},
      {"MSSG_GetCount after it", fn(100), {box}, Answer::kInt, 1},
      {"MSSG_SearchId 7", fn(105), {box, I(7)}, Answer::kInt, 0},
      {"MSSG_SearchId 8 (none)", fn(105), {box, I(8)}, Answer::kInt, -1},
      {"MSSG_ReadId 0", fn(146), {box, I(0)}, Answer::kInt, 7},
      {"MSSG_ReadId 1 (no such message)", fn(146), {box, I(1)}, Answer::kInt, 0},
      {"MSSG_ReadIdStationSource 0", fn(147), {box, I(0)}, Answer::kInt, 3},
      {"MSSG_ReadSender 0 is the poster's object", fn(145), {box, I(0)}, Answer::kSame, 1, keys.m_Object},
  };
  for (int32_t slot = 0; slot < 5; ++slot) {
    const std::string n = std::to_string(slot + 1);
    const uint32_t s = static_cast<uint32_t>(slot);
    rows.push_back({"MSSG_ReadInt" + n + " 0", fn(130 + s), {box, I(0)}, Answer::kInt, 20 + slot});
    rows.push_back({"MSSG_ReadFloat" + n + " 0", fn(125 + s), {box, I(0)}, Answer::kFloat, 250 * (slot + 1)});
    rows.push_back({"MSSG_ReadVec" + n + " 0", fn(120 + s), {box, I(0)}, Answer::kVector, 10000 * slot});
    if (slot == 1)
      rows.push_back({"MSSG_ReadObj2 0 is the script's object", fn(136), {box, I(0)}, Answer::kSame, 1, keys.m_Object});
    else
      rows.push_back({"MSSG_ReadObj" + n + " 0 (none)", fn(135 + s), {box, I(0)}, Answer::kInt, 0});
    if (slot == 2)
      rows.push_back({"MSSG_ReadMdf3 0 is the script instance", fn(142), {box, I(0)}, Answer::kSame, 1, keys.m_Instance});
    else
      rows.push_back({"MSSG_ReadMdf" + n + " 0 (none)", fn(140 + s), {box, I(0)}, Answer::kInt, 0});
  }
  const std::vector<Question> more = {
      // The variable goes on top of the index: the receiver last, so that
      // the member access reads the script's own instance.
      {"MSSG_ReadTo 0 into the copy", fn(109), {I(0), Msg(1), box}, Answer::kNone, 0},
      {"the copy's id", kIntPlus, read(1, 0), Answer::kInt, 7},
      {"the copy's int 4", kIntPlus, read(1, 28), Answer::kInt, 23},
      {"the copy's id set to 9", code::kAffect4, {Field(1, 0), I(9)}, Answer::kNone, 0},
      {"MSSG_Write 0 from the copy", fn(108), {I(0), Msg(1), box}, Answer::kNone, 0},
      {"MSSG_ReadId 0 after it", fn(146), {box, I(0)}, Answer::kInt, 9},
      {"MSSG_NetPushStatic the message to the script's object's first mailbox", fn(110),
       {I(-1), I(int32_t(keys.m_Object)), I(0), Msg(0), I(0)}, Answer::kNone, 0},
      {"MSSG_NetPush the copy to the poster's own first mailbox", fn(112), {I(-1), I(0), Msg(1), I(0)}, Answer::kNone,
       0},
      {"MSSG_GetCount after both", fn(100), {box}, Answer::kInt, 3},
      {"MSSG_ReadId 1: the message posted by key", fn(146), {box, I(1)}, Answer::kInt, 7},
      {"MSSG_ReadId 2: the copy", fn(146), {box, I(2)}, Answer::kInt, 9},
      // A deletion moves the last message into the gap.
      {"MSSG_Delete 1", fn(107), {box, I(1)}, Answer::kNone, 0},
      {"MSSG_GetCount after it", fn(100), {box}, Answer::kInt, 2},
      {"MSSG_ReadId 1 after it: the last one moved in", fn(146), {box, I(1)}, Answer::kInt, 9},
      {"MSSG_SearchId 7 after it (gone)", fn(105), {box, I(7)}, Answer::kInt, -1},
      // Posted pending (flag 1): seen from the mailbox's next step on; a
      // clear of the visible list leaves it.
      {"MSSG_Push the message pending", fn(102), {Msg(0), box, I(1)}, Answer::kNone, 0},
      {"MSSG_GetCount with it pending", fn(100), {box}, Answer::kInt, 2},
      {"MSSG_CurFrameClear", fn(113), {box}, Answer::kNone, 0},
      {"MSSG_GetCount after it", fn(100), {box}, Answer::kInt, 0},
      Wait(0.25f),
      {"MSSG_GetCount a step later: the pending one", fn(100), {box}, Answer::kInt, 1},
      {"MSSG_ReadId 0 of it", fn(146), {box, I(0)}, Answer::kInt, 7},
      {"MSSG_Clear", fn(101), {box}, Answer::kNone, 0},
      {"MSSG_GetCount after it", fn(100), {box}, Answer::kInt, 0},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  out->insert(out->end(), rows.begin(), rows.end());
}

// The object's skeleton: its bones (channels 0x10, 0x20, 0x30 at ranks 0 to
// 2, each the father of the next) stand one unit apart along y; the idle
// turns the middle one about z (and with it the top bone's place), the
// root never: the middle bone stays one unit along y from the object (at
// (-20, 30, 0), unturned) and the root keeps the object's axes.
void AppendSkeletonQuestions(std::vector<Question>* out, const DemoCoreScriptKeys& keys) {
  constexpr uint32_t kSkeletonKind = 6;
  const auto fn = [](uint32_t number) { return KindFunction(number, kSkeletonKind); };
  const Arg skl = On(keys.m_Skeleton);
  constexpr uint32_t kTranslationOf = Keyword(8371), kHorizonOf = Keyword(8361), kSightOf = Keyword(8362),
                     kBankingOf = Keyword(8363);
  const auto matrix = [&](uint32_t number, int32_t channel) { return Of(fn(number), {skl, I(channel)}); };
  const std::vector<Question> rows = {
      {"SKL_NumBonesGet", fn(0x5e), {skl}, Answer::kInt, 3},
      {"SKL_BoneExists 0x20", fn(0x47), {skl, I(0x20)}, Answer::kInt, 1},
      {"SKL_BoneExists 0x40", fn(0x47), {skl, I(0x40)}, Answer::kInt, 0},
      {"SKL_RankByChannelGet 0x30", fn(0x60), {skl, I(0x30)}, Answer::kInt, 2},
      {"SKL_RankByChannelGet 0x40 (none)", fn(0x60), {skl, I(0x40)}, Answer::kInt, -1},
      {"SKL_ChannelByRankGet 1", fn(0x61), {skl, I(1)}, Answer::kInt, 0x20},
      {"SKL_ChannelByRankGet 3 (none)", fn(0x61), {skl, I(3)}, Answer::kInt, -1},
      {"SKL_FatherGet 0x30: the father's channel", fn(0x4f), {skl, I(0x30)}, Answer::kInt, 0x20},
      {"SKL_FatherGet 0x10 (the root)", fn(0x4f), {skl, I(0x10)}, Answer::kInt, -1},
      {"SKL_ChildrenGet 0x10 into the work array", fn(0x50), {I(0x10), W(), I(4), skl}, Answer::kInt, 1},
      {"its first child", kIntPlus, {WorkField(0), I(0)}, Answer::kInt, 0x20},
      {"SKL_FatherBufferGet of three", fn(0x5c), {W(), I(3), skl}, Answer::kNone, 0},
      {"the root's father rank", kIntPlus, {WorkField(0), I(0)}, Answer::kInt, -1},
      {"the top bone's father rank", kIntPlus, {WorkField(8), I(0)}, Answer::kInt, 1},
      {"SKL_ChannelBufferGet of three", fn(0x5d), {W(), I(3), skl}, Answer::kNone, 0},
      {"the top bone's channel", kIntPlus, {WorkField(8), I(0)}, Answer::kInt, 0x30},
      {"SKL_LocalInitTranslationGet 0x30", fn(0x1c), {skl, I(0x30)}, Answer::kVector, 10000},
      {"SKL_LocalTranslationGet 0x30", fn(0x17), {skl, I(0x30)}, Answer::kVector, 10000},
      {"SKL_OwnerTranslationGet 0x20 (to a tenth)", fn(0x20), {skl, I(0x20)}, Answer::kTenths, 100},
      {"SKL_GlobalTranslationGet 0x20 (to a tenth)", fn(0x24), {skl, I(0x20)}, Answer::kTenths, 2900},
      {"the translation of SKL_LocalInitGet 0x30", kTranslationOf, {matrix(0x49, 0x30)}, Answer::kVector, 10000},
      {"the translation of SKL_LocalGet 0x20", kTranslationOf, {matrix(0x48, 0x20)}, Answer::kVector, 10000},
      {"the translation of SKL_OwnerGet 0x20 (to a tenth)", kTranslationOf, {matrix(0x4a, 0x20)}, Answer::kTenths,
       100},
      {"the translation of SKL_GlobalGet 0x20 (to a tenth)", kTranslationOf, {matrix(0x4b, 0x20)}, Answer::kTenths,
       2900},
      {"the horizon of SKL_LocalInitRotationGet 0x20", kHorizonOf, {matrix(0x1d, 0x20)}, Answer::kVector, 1000},
      {"the sight of SKL_LocalRotationGet 0x10", kSightOf, {matrix(0x18, 0x10)}, Answer::kVector, 10000},
      {"the banking of SKL_OwnerRotationGet 0x10", kBankingOf, {matrix(0x21, 0x10)}, Answer::kVector, 100000},
      {"the horizon of SKL_GlobalRotationGet 0x10", kHorizonOf, {matrix(0x25, 0x10)}, Answer::kVector, 1000},
      {"the horizon of SKL_LocalScaleGet 0x10", kHorizonOf, {matrix(0x19, 0x10)}, Answer::kVector, 1000},
      {"the sight of SKL_LocalInitScaleGet 0x30", kSightOf, {matrix(0x1e, 0x30)}, Answer::kVector, 10000},
      {"the banking of SKL_OwnerScaleGet 0x30", kBankingOf, {matrix(0x22, 0x30)}, Answer::kVector, 100000},
      {"the horizon of SKL_GlobalScaleGet 0x10", kHorizonOf, {matrix(0x26, 0x10)}, Answer::kVector, 1000},
      {"SKL_LocalHorizonGet 0x10", fn(0x51), {skl, I(0x10)}, Answer::kVector, 1000},
      {"SKL_LocalSightGet 0x10", fn(0x52), {skl, I(0x10)}, Answer::kVector, 10000},
      {"SKL_LocalBankingGet 0x10", fn(0x53), {skl, I(0x10)}, Answer::kVector, 100000},
      {"SKL_OwnerHorizonGet 0x10", fn(0x54), {skl, I(0x10)}, Answer::kVector, 1000},
      {"SKL_OwnerSightGet 0x10", fn(0x55), {skl, I(0x10)}, Answer::kVector, 10000},
      {"SKL_OwnerBankingGet 0x10", fn(0x56), {skl, I(0x10)}, Answer::kVector, 100000},
      {"SKL_GlobalHorizonGet 0x10", fn(0x57), {skl, I(0x10)}, Answer::kVector, 1000},
      {"SKL_GlobalSightGet 0x10", fn(0x58), {skl, I(0x10)}, Answer::kVector, 10000},
      {"SKL_GlobalBankingGet 0x10", fn(0x59), {skl, I(0x10)}, Answer::kVector, 100000},
      // The root lifted by half a unit lifts the middle bone with it, in
      // the object and in the world; its initial local matrix puts it back.
      {"SKL_LocalTranslationSet 0x10 to (0 0 0.5)", fn(0x33), {skl, I(0x10), V(0, 0, 0.5f)}, Answer::kNone, 0},
      {"SKL_OwnerTranslationGet 0x20 after it", fn(0x20), {skl, I(0x20)}, Answer::kVector, 60000},
      {"SKL_GlobalTranslationGet 0x20 after it", fn(0x24), {skl, I(0x20)}, Answer::kVector, 340000},
      {"SKL_LocalRestoreInit 0x10", fn(0x46), {skl, I(0x10)}, Answer::kNone, 0},
      {"SKL_OwnerTranslationGet 0x20 after it", fn(0x20), {skl, I(0x20)}, Answer::kVector, 10000},
      // The middle bone placed in the object and in the world: its local
      // translation follows from the root's place.
      {"SKL_OwnerTranslationSet 0x20 to (0 0 3)", fn(0x3d), {skl, I(0x20), V(0, 0, 3)}, Answer::kNone, 0},
      {"SKL_LocalTranslationGet 0x20 after it", fn(0x17), {skl, I(0x20)}, Answer::kVector, 300000},
      {"SKL_GlobalTranslationSet 0x20 to (-20 30 1.5)", fn(0x41), {skl, I(0x20), V(-20, 30, 1.5f)}, Answer::kNone,
       0},
      {"SKL_LocalTranslationGet 0x20 after it", fn(0x17), {skl, I(0x20)}, Answer::kVector, 150000},
      {"SKL_LocalRestoreInit 0x20", fn(0x46), {skl, I(0x20)}, Answer::kNone, 0},
      {"SKL_OwnerTranslationGet 0x20 after it", fn(0x20), {skl, I(0x20)}, Answer::kVector, 10000},
  };
  out->insert(out->end(), rows.begin(), rows.end());
}

// The object's Actions modifier: its kit's two actions, their items and
// lengths, and the playing idle, its speed changed for a moment.
void AppendActionQuestions(std::vector<Question>* out, const DemoCoreScriptKeys& keys) {
  constexpr uint32_t kActionsKind = 15;
  const auto fn = [](uint32_t number) { return KindFunction(number, kActionsKind); };
  const Arg act = On(keys.m_Actions);
  const std::vector<Question> rows = {
      {"ACT_HasKit", fn(104), {act}, Answer::kInt, 1},
      {"ACT_ActionExists 1", fn(128), {act, I(1)}, Answer::kInt, 1},
      {"ACT_ActionExists 2 (the kit holds two)", fn(128), {act, I(2)}, Answer::kInt, 0},
      {"ACT_ActionItemsNbGet 0", fn(121), {act, I(0)}, Answer::kInt, 1},
      {"ACT_LoopItemGet 1", fn(123), {act, I(1)}, Answer::kInt, 0},
      {"ACT_ActionDurationGet 0, all items", fn(122), {act, I(0), I(-1)}, Answer::kFloat, 1000},
      {"ACT_ActionDurationGet 1, item 0", fn(122), {act, I(1), I(0)}, Answer::kFloat, 1000},
      {"ACT_ActionDurationGet 1, item 3 (none)", fn(122), {act, I(1), I(3)}, Answer::kFloat, 0},
      {"ACT_ActionFramesNbGet 1, item 0", fn(120), {act, I(1), I(0)}, Answer::kInt, 30},
      {"ACT_ActionFreqMultiplyGet 0, item 0", fn(114), {act, I(0), I(0)}, Answer::kFloat, 1000},
      {"ACT_CurGet: the idle", fn(201), {act}, Answer::kInt, 0},
      {"ACT_ItemCurGet", fn(202), {act}, Answer::kInt, 0},
      {"ACT_CurDurationGet", fn(203), {act}, Answer::kFloat, 1000},
      {"ACT_ItemCurDurationGet", fn(223), {act}, Answer::kFloat, 1000},
      {"ACT_ItemCurFramesNbGet", fn(231), {act}, Answer::kInt, 30},
      {"ACT_CurFinished (a looping action)", fn(219), {act}, Answer::kInt, 0},
      {"ACT_CurPlaySpeedGet (kept)", fn(218), {act}, Answer::kKeep, 0},
      {"ACT_CurPlaySpeedSet 2", fn(217), {act, F(2.0f)}, Answer::kNone, 0},
      {"ACT_CurPlaySpeedGet after it", fn(218), {act}, Answer::kFloat, 2000},
      {"ACT_CurPlaySpeedSet back", fn(217), {Kept(), act}, Answer::kNone, 0},
      {"ACT_CurPlaySpeedGet after it is the kept speed", fn(218), {act}, Answer::kSameAsKept, 1},
  };
  out->insert(out->end(), rows.begin(), rows.end());
}

std::vector<Question> Questions(const DemoCoreScriptKeys& keys) {
  const uint32_t kOwnObject = keys.m_Object, kNeighbour = keys.m_Neighbour, kWorld = keys.m_World,
                 kOwnInstance = keys.m_Instance, kOwnModel = keys.m_Model, kStock = keys.m_Stock,
                 kGrid = keys.m_Grid, kLayers = keys.m_Layers;
  constexpr uint32_t kGridKind = 44, kLayerKind = 41;
  std::vector<Question> questions = {
      {"MTH_FloatSin 0.5", Keyword(8200), {F(0.5f)}, Answer::kFloat, 479},
      {"MTH_FloatCos 0.5", Keyword(8201), {F(0.5f)}, Answer::kFloat, 878},
      {"MTH_FloatTan 0.5", Keyword(8199), {F(0.5f)}, Answer::kFloat, 546},
      {"MTH_FloatAbs -2.25", Keyword(8202), {F(-2.25f)}, Answer::kFloat, 2250},
      {"MTH_FloatSign -3", Keyword(8203), {F(-3.0f)}, Answer::kFloat, -1000},
      {"MTH_FloatSqrt 2", Keyword(8204), {F(2.0f)}, Answer::kFloat, 1414},
      {"MTH_FloatBlend 2 6 by 0.25", Keyword(8205), {F(2.0f), F(6.0f), F(0.25f)}, Answer::kFloat, 3000},
      {"MTH_FloatRand 2 2 (no room)", Keyword(8206), {F(2.0f), F(2.0f)}, Answer::kFloat, 2000},
      {"MTH_FloatMin 2.5 -1.5", Keyword(8207), {F(2.5f), F(-1.5f)}, Answer::kFloat, -1500},
      {"MTH_FloatMax 2.5 -1.5", Keyword(8208), {F(2.5f), F(-1.5f)}, Answer::kFloat, 2500},
      {"MTH_FloatMid 1 5 3", Keyword(8209), {F(1.0f), F(5.0f), F(3.0f)}, Answer::kFloat, 3000},
      {"MTH_FloatLimit 7 to 0..5", Keyword(8219), {F(7.0f), F(0.0f), F(5.0f)}, Answer::kFloat, 5000},
      {"MTH_FloatRound 2.26 by 0.5", Keyword(8220), {F(2.26f), F(0.5f)}, Answer::kFloat, 2500},
      {"MTH_FloatASin 0.5", Keyword(8221), {F(0.5f)}, Answer::kFloat, 524},
      {"MTH_FloatACos 0.5", Keyword(8222), {F(0.5f)}, Answer::kFloat, 1047},
      {"MTH_FloatATan 1", Keyword(8223), {F(1.0f)}, Answer::kFloat, 785},
      {"MTH_FloatExp 1", Keyword(8224), {F(1.0f)}, Answer::kFloat, 2718},
      {"MTH_FloatLn 10", Keyword(8225), {F(10.0f)}, Answer::kFloat, 2303},
      {"MTH_FloatTanH 0.5", Keyword(8226), {F(0.5f)}, Answer::kFloat, 462},
      {"MTH_FloatPow 2 10", Keyword(8227), {F(2.0f), F(10.0f)}, Answer::kFloat, 1024000},
      {"MTH_FloatNullToler 0.05 within 0.1", Keyword(8229), {F(0.05f), F(0.1f)}, Answer::kInt, 1},
      {"MTH_FloatTrunc 2.7 by 0.5", Keyword(8230), {F(2.7f), F(0.5f)}, Answer::kFloat, 2500},
      {"MTH_FloatNullEpsilon 0.00001", Keyword(8235), {F(0.00001f)}, Answer::kInt, 1},
      {"MTH_FloatIsValid 1", Keyword(8236), {F(1.0f)}, Answer::kInt, 1},
      {"MTH_FloatModulo 7.5 2", Keyword(8240), {F(7.5f), F(2.0f)}, Answer::kFloat, 1500},
      {"MTH_FloatATan2 1 -1", Keyword(8241), {F(1.0f), F(-1.0f)}, Answer::kFloat, 2356},
      {"MTH_FloatRatioGet of 3 in 2..6", Keyword(8178), {F(2.0f), F(6.0f), F(3.0f)}, Answer::kFloat, 250},
      {"MTH_IntRand 3 3 (no room)", Keyword(8250), {I(3), I(3)}, Answer::kInt, 3},
      {"MTH_IntAbs -7", Keyword(8251), {I(-7)}, Answer::kInt, 7},
      {"MTH_IntMin 4 -9", Keyword(8252), {I(4), I(-9)}, Answer::kInt, -9},
      {"MTH_IntMax 4 -9", Keyword(8253), {I(4), I(-9)}, Answer::kInt, 4},
      {"MTH_IntSign -5", Keyword(8254), {I(-5)}, Answer::kInt, -1},
      {"MTH_IntModulo 17 5", Keyword(8255), {I(17), I(5)}, Answer::kInt, 2},
      {"MTH_UIntShiftL 3 by 2", Keyword(8256), {I(3), I(2)}, Answer::kInt, 12},
      {"MTH_UIntShiftR 256 by 4", Keyword(8257), {I(256), I(4)}, Answer::kInt, 16},
      {"MTH_VecDotProduct (1 2 3) (4 5 6)", Keyword(8150), {V(1, 2, 3), V(4, 5, 6)}, Answer::kFloat, 32000},
      {"MTH_VecCrossProduct x y", Keyword(8151), {V(1, 0, 0), V(0, 1, 0)}, Answer::kVector, 100000},
      {"MTH_VecNorm (3 4 0)", Keyword(8152), {V(3, 4, 0)}, Answer::kFloat, 5000},
      {"MTH_VecNormalize (0 3 4)", Keyword(8153), {V(0, 3, 4)}, Answer::kVector, 86000},
      {"MTH_VecNull (0 0 0)", Keyword(8156), {V(0, 0, 0)}, Answer::kInt, 1},
      {"MTH_VecNull (0 0 1)", Keyword(8156), {V(0, 0, 1)}, Answer::kInt, 0},
      {"MTH_VecBlend 0 (2 4 6) by 0.5", Keyword(8159), {V(0, 0, 0), V(2, 4, 6), F(0.5f)}, Answer::kVector, 321000},
      {"MTH_VecBlendRotate x y by 0.5", Keyword(8160), {V(1, 0, 0), V(0, 1, 0), F(0.5f)}, Answer::kVector, 7778},
      {"MTH_VecSqrNorm (1 2 2)", Keyword(8163), {V(1, 2, 2)}, Answer::kFloat, 9000},
      {"MTH_VecAngle x to y about z", Keyword(8164), {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}, Answer::kFloat, 1571},
      {"MTH_VecAbsAngle x y", Keyword(8165), {V(1, 0, 0), V(0, 1, 0)}, Answer::kFloat, 1571},
      // p + q cos + (q x n) sin: x turns towards x cross z, that is -y.
      {"MTH_VecRotate x by a quarter turn about z", Keyword(8166), {V(1, 0, 0), F(1.5707964f), V(0, 0, 1)},
       Answer::kVector, -10000},
      {"MTH_VecDistance (1 1 1) (4 5 1)", Keyword(8169), {V(1, 1, 1), V(4, 5, 1)}, Answer::kFloat, 5000},
      {"MTH_VecProjSegmentOnPlan (1 2 3) on z", Keyword(8170), {V(1, 2, 3), V(0, 0, 2)}, Answer::kVector, 21000},
      {"MTH_VecProjSegmentOnSegment (1 2 3) on y", Keyword(8171), {V(1, 2, 3), V(0, 2, 0)}, Answer::kVector, 20000},
      {"MTH_VecNullEpsilon (0.00001 0 0)", Keyword(8172), {V(0.00001f, 0, 0)}, Answer::kInt, 1},
      {"MTH_VecNullToler (0.05 0.05 0.05) within 0.1", Keyword(8173), {V(0.05f, 0.05f, 0.05f), F(0.1f)}, Answer::kInt,
       1},
      {"MTH_VecIsValid (1 2 3)", Keyword(8174), {V(1, 2, 3)}, Answer::kInt, 1},
      {"MTH_VecSqrDistance (1 1 1) (2 3 4)", Keyword(8183), {V(1, 1, 1), V(2, 3, 4)}, Answer::kFloat, 14000},
      {"COLOR_SetRGBA 16 32 64 64", Keyword(7200), {I(16), I(32), I(64), I(64)}, Answer::kInt, 0x40402010},
      {"COLOR_GetBlue 0x00FFA040", Keyword(7203), {I(0x00FFA040)}, Answer::kInt, 0xFF},
      {"COLOR_GetAlpha 0x7FFFA040", Keyword(7204), {I(0x7FFFA040)}, Answer::kInt, 0x7F},
      {"COLOR_Blend 0 0x00000080 by 0.5", Keyword(7205), {I(0), I(0x80), F(0.5f)}, Answer::kInt, 0x40},
      {"SCR_strlen of a character array holding hello", Keyword(8602), {S("hello")}, Answer::kInt, 5},
      // The script's own object: at (-20, 30, 0), unturned, no father,
      // apply rank 5, render rank 9, lists 1 and 8, type mask
      // 0x21 (as the demo writer stores every object).
      {"OBJ_PosGet", EngineFunction(0x189C), {}, Answer::kVector, 280000},
      {"OBJ_PosInitGet", EngineFunction(0x189D), {}, Answer::kVector, 280000},
      {"OBJ_OldPosGet", EngineFunction(0x1BDD), {}, Answer::kVector, 280000},
      {"OBJ_local_PosGet (no father: the world position)", EngineFunction(0x1BE8), {}, Answer::kVector, 280000},
      {"OBJ_LocalPosGet relative to the remaining-families object (0 2 0 away)", EngineFunction(0x1BF4),
       {R(kNeighbour)}, Answer::kVector, 20000},
      {"OBJ_HorizonGet", EngineFunction(0x18A2), {}, Answer::kVector, 1000},
      {"OBJ_SightGet", EngineFunction(0x18A3), {}, Answer::kVector, 10000},
      {"OBJ_BankingGet", EngineFunction(0x18A4), {}, Answer::kVector, 100000},
      {"OBJ_HorizonInitGet", EngineFunction(0x18A5), {}, Answer::kVector, 1000},
      {"OBJ_SightInitGet", EngineFunction(0x18A6), {}, Answer::kVector, 10000},
      {"OBJ_BankingInitGet", EngineFunction(0x18A7), {}, Answer::kVector, 100000},
      {"OBJ_VecLocalToGlobal (1 2 3)", EngineFunction(0x18B2), {V(1, 2, 3)}, Answer::kVector, 321000},
      {"OBJ_VecGlobalToLocal (1 2 3)", EngineFunction(0x18B3), {V(1, 2, 3)}, Answer::kVector, 321000},
      {"OBJ_VecLocalToGlobalNoScale (1 2 3)", EngineFunction(0x18B4), {V(1, 2, 3)}, Answer::kVector, 321000},
      {"OBJ_VecGlobalToLocalNoScale (1 2 3)", EngineFunction(0x18B5), {V(1, 2, 3)}, Answer::kVector, 321000},
      {"OBJ_Dist to the remaining-families object", EngineFunction(0x18CE), {R(kNeighbour)}, Answer::kFloat, 2000},
      {"OBJ_SqrDist to it", EngineFunction(0x18CF), {R(kNeighbour)}, Answer::kFloat, 4000},
      {"OBJ_SqrHorzDist to it", EngineFunction(0x18D0), {R(kNeighbour)}, Answer::kFloat, 4000},
      {"OBJ_PosSet (-20 31 0)", EngineFunction(0x18A0), {V(-20, 31, 0)}, Answer::kNone, 0},
      {"OBJ_PosGet after OBJ_PosSet", EngineFunction(0x189C), {}, Answer::kVector, 290000},
      // The demo's objects keep no initial transform apart (their initial
      // placement is the global one): put back by hand.
      {"OBJ_PosSet (-20 30 0)", EngineFunction(0x18A0), {V(-20, 30, 0)}, Answer::kNone, 0},
      {"OBJ_PosGet after the second OBJ_PosSet", EngineFunction(0x189C), {}, Answer::kVector, 280000},
      {"OBJ_KeyGet", EngineFunction(0x18B1), {}, Answer::kInt, kOwnObject},
      {"OBJ_HieGetFather (none)", EngineFunction(0x18AD), {}, Answer::kInt, 0},
      {"OBJ_GetWorldKey", EngineFunction(0x1C06), {}, Answer::kInt, kWorld},
      {"OBJ_SectoGet 8 (past the eight)", EngineFunction(0x1BE0), {I(8)}, Answer::kInt, -1},
      {"OBJ_ApplyRankGet", EngineFunction(0x1BD8), {}, Answer::kInt, 5},
      {"OBJ_RenderRankGet", EngineFunction(0x1BD9), {}, Answer::kInt, 9},
      {"OBJ_ListGet", EngineFunction(0x1BFC), {}, Answer::kInt, 0x0102},
      {"OBJ_CustomBitsGet", EngineFunction(0x1B59), {}, Answer::kInt, 0x21},
      // The instance and its values, the main actors, script flags.
      {"SCR_ObjMe is the script's object", Keyword(7105), {}, Answer::kSame, 1, kOwnObject},
      {"SCR_MdfMe is the script's instance", Keyword(7106), {}, Answer::kSame, 1, kOwnInstance},
      {"SCR_ObjByKeyGet of the script object's key", Keyword(7121), {I(static_cast<int32_t>(kOwnObject))},
       Answer::kSame, 1, kOwnObject},
      {"SCR_ModelKeyGet", Keyword(7146), {}, Answer::kInt, kOwnModel},
      {"SCR_IsModel of its model's key", Keyword(7132), {I(static_cast<int32_t>(kOwnModel))}, Answer::kInt, 1},
      {"SCR_IsModel of another key", Keyword(7132), {I(static_cast<int32_t>(kOwnObject))}, Answer::kInt, 0},
      {"SCR_GlobalIntSet 3 to 77", Keyword(7114), {I(3), I(77)}, Answer::kNone, 0},
      {"SCR_GlobalIntGet 3", Keyword(7117), {I(3)}, Answer::kInt, 77},
      {"SCR_GlobalFloatSet 2 to 1.25", Keyword(7115), {I(2), F(1.25f)}, Answer::kNone, 0},
      {"SCR_GlobalFloatGet 2", Keyword(7118), {I(2)}, Answer::kFloat, 1250},
      {"SCR_MainActorSet 2 to the script's object", Keyword(7109), {I(2), R(kOwnObject)}, Answer::kNone, 0},
      {"SCR_MainActorGet 2 is the script's object", Keyword(7111), {I(2)}, Answer::kSame, 1, kOwnObject},
      {"SCR_MainActorClear 2", Keyword(7110), {I(2)}, Answer::kNone, 0},
      {"SCR_MainActorGet 2 after SCR_MainActorClear", Keyword(7111), {I(2)}, Answer::kInt, 0},
      {"SF_Set 100", Keyword(6100), {I(100)}, Answer::kNone, 0},
      {"SF_Test 100 after SF_Set", Keyword(6103), {I(100)}, Answer::kInt, 1},
      {"SF_Swap 100", Keyword(6102), {I(100)}, Answer::kNone, 0},
      {"SF_Test 100 after SF_Swap", Keyword(6103), {I(100)}, Answer::kInt, 0},
      {"SF_Set 100 again", Keyword(6100), {I(100)}, Answer::kNone, 0},
      {"SF_Reset 100", Keyword(6101), {I(100)}, Answer::kNone, 0},
      {"SF_Test 100 after SF_Reset", Keyword(6103), {I(100)}, Answer::kInt, 0},
      {"SF_IsNull 0", Keyword(6104), {I(0)}, Answer::kInt, 1},
      {"SF_IsNull -1", Keyword(6104), {I(-1)}, Answer::kInt, 1},
      {"SF_IsNull 5", Keyword(6104), {I(5)}, Answer::kInt, 0},
      {"TIME_GetFactor (game time runs at its own pace)", Keyword(7156), {}, Answer::kFloat, 1000},
      // Strings in a 16-character work array (sizes in words), each step's
      // result measured with SCR_strlen.
      {"SCR_strcpy ab", Keyword(8600), {W(), S("ab"), I(kWorkWords)}, Answer::kNone, 0},
      {"SCR_strlen after SCR_strcpy ab", Keyword(8602), {W()}, Answer::kInt, 2},
      {"SCR_strcat cde", Keyword(8601), {W(), S("cde"), I(kWorkWords)}, Answer::kNone, 0},
      {"SCR_strlen after SCR_strcat cde (abcde)", Keyword(8602), {W()}, Answer::kInt, 5},
      {"SCR_strappend_i 42", Keyword(8607), {W(), I(kWorkWords), I(42)}, Answer::kNone, 0},
      {"SCR_strlen after SCR_strappend_i 42 (abcde42)", Keyword(8602), {W()}, Answer::kInt, 7},
      {"SCR_strappend_s pq", Keyword(8609), {W(), I(kWorkWords), T("pq")}, Answer::kNone, 0},
      {"SCR_strlen after SCR_strappend_s pq (abcde42pq)", Keyword(8602), {W()}, Answer::kInt, 9},
      {"SCR_strcat past the array's room", Keyword(8601), {W(), S("0123456789"), I(kWorkWords)}, Answer::kNone, 0},
      {"SCR_strlen after it: cut to the room (15 and the end)", Keyword(8602), {W()}, Answer::kInt, 15},
      {"SCR_strformat_i %d! of 123", Keyword(8604), {W(), T("%d!"), I(kWorkWords), I(123)}, Answer::kNone, 0},
      {"SCR_strlen after SCR_strformat_i (123!)", Keyword(8602), {W()}, Answer::kInt, 4},
      {"SCR_strformat_f %.2f of 1.5", Keyword(8605), {W(), T("%.2f"), I(kWorkWords), F(1.5f)}, Answer::kNone, 0},
      {"SCR_strlen after SCR_strformat_f (1.50)", Keyword(8602), {W()}, Answer::kInt, 4},
      {"SCR_strappend_f 0.5", Keyword(8608), {W(), I(kWorkWords), F(0.5f)}, Answer::kNone, 0},
      {"SCR_strlen after SCR_strappend_f (1.500.500000)", Keyword(8602), {W()}, Answer::kInt, 12},
      {"SCR_string2unichar xyz (a text word)", Keyword(8603), {W(), T("xyz"), I(kWorkWords)}, Answer::kNone, 0},
      {"SCR_strlen after SCR_string2unichar", Keyword(8602), {W()}, Answer::kInt, 3},
      // The work array as 128 flag bits, emptied first.
      {"MTH_ArrayIntReset of the work array's 4 ints", Keyword(8309), {W(), I(4)}, Answer::kNone, 0},
      {"SCR_strlen after MTH_ArrayIntReset", Keyword(8602), {W()}, Answer::kInt, 0},
      {"MTH_ArrayIntBitSet 5", Keyword(8301), {W(), I(5)}, Answer::kNone, 0},
      {"MTH_ArrayIntBitTest 5 after the set", Keyword(8303), {W(), I(5)}, Answer::kInt, 1},
      {"MTH_ArrayIntBitTest 6", Keyword(8303), {W(), I(6)}, Answer::kInt, 0},
      {"MTH_ArrayIntBitChange 6", Keyword(8300), {W(), I(6)}, Answer::kNone, 0},
      {"MTH_ArrayIntBitTest 6 after the change", Keyword(8303), {W(), I(6)}, Answer::kInt, 1},
      {"MTH_ArrayIntBitClear 5", Keyword(8302), {W(), I(5)}, Answer::kNone, 0},
      {"MTH_ArrayIntBitTest 5 after the clear", Keyword(8303), {W(), I(5)}, Answer::kInt, 0},
      {"MTH_ArrayIntBitSetRange 40 to 50", Keyword(8304), {W(), I(40), I(50)}, Answer::kNone, 0},
      {"MTH_ArrayIntBitTest 45 in the range", Keyword(8303), {W(), I(45)}, Answer::kInt, 1},
      {"MTH_ArrayIntBitTest 51 past it", Keyword(8303), {W(), I(51)}, Answer::kInt, 0},
      {"MTH_ArrayIntBitClearRange 44 to 46", Keyword(8305), {W(), I(44), I(46)}, Answer::kNone, 0},
      {"MTH_ArrayIntBitTest 45 after the cleared range", Keyword(8303), {W(), I(45)}, Answer::kInt, 0},
      {"MTH_ArrayIntBitTest 47 beside it", Keyword(8303), {W(), I(47)}, Answer::kInt, 1},
      {"MTH_ArrayIntBitSetRange 90 to 80 (backwards: nothing)", Keyword(8304), {W(), I(90), I(80)}, Answer::kNone, 0},
      {"MTH_ArrayIntBitTest 85", Keyword(8303), {W(), I(85)}, Answer::kInt, 0},
      // The work matrix (rows: x, y, z axes, then the translation; points
      // are row vectors).
      {"MTH_M44SetIdentity", Keyword(8352), {M()}, Answer::kNone, 0},
      {"MTH_M44HorizonGet of the identity", Keyword(8361), {M()}, Answer::kVector, 1000},
      {"MTH_M44SightGet of the identity", Keyword(8362), {M()}, Answer::kVector, 10000},
      {"MTH_M44BankingGet of the identity", Keyword(8363), {M()}, Answer::kVector, 100000},
      {"MTH_M44TranslationSet (1 2 3)", Keyword(8372), {M(), V(1, 2, 3)}, Answer::kNone, 0},
      {"MTH_M44TranslationGet", Keyword(8371), {M()}, Answer::kVector, 321000},
      {"MTH_M44TransformVertex (1 1 1): moved by (1 2 3)", Keyword(8369), {M(), V(1, 1, 1)}, Answer::kVector, 432000},
      {"MTH_M44TransformVector (1 1 1): not moved", Keyword(8368), {M(), V(1, 1, 1)}, Answer::kVector, 111000},
      {"MTH_M44HorizonSet (0 1 0)", Keyword(8364), {M(), V(0, 1, 0)}, Answer::kNone, 0},
      {"MTH_M44SightSet (-1 0 0)", Keyword(8365), {M(), V(-1, 0, 0)}, Answer::kNone, 0},
      {"MTH_M44BankingSet (0 0 1)", Keyword(8366), {M(), V(0, 0, 1)}, Answer::kNone, 0},
      {"MTH_M44TransformVector x by the quarter turn: the new horizon", Keyword(8368), {M(), V(1, 0, 0)},
       Answer::kVector, 10000},
      {"MTH_M44TransformVector y by it: the new sight", Keyword(8368), {M(), V(0, 1, 0)}, Answer::kVector, -1000},
      {"MTH_M44HorizonGet after MTH_M44HorizonSet", Keyword(8361), {M()}, Answer::kVector, 10000},
      // The object's custom bits (0x21 as stored) and control flags.
      {"OBJ_CustomBitsSet 0x100, clearing 0x1", EngineFunction(0x1B58), {I(0x100), I(0x1)}, Answer::kNone, 0},
      {"OBJ_CustomBitsGet after the set", EngineFunction(0x1B59), {}, Answer::kInt, 0x120},
      {"OBJ_CustomBitsTest 0x100", EngineFunction(0x1B5A), {I(0x100)}, Answer::kInt, 1},
      {"OBJ_CustomBitsTest 0x1", EngineFunction(0x1B5A), {I(0x1)}, Answer::kInt, 0},
      {"OBJ_CustomBitsNot 0x101", EngineFunction(0x1B5B), {I(0x101)}, Answer::kNone, 0},
      {"OBJ_CustomBitsGet after the flip: 0x21 again", EngineFunction(0x1B59), {}, Answer::kInt, 0x21},
      {"OBJ_ControlTest 0x4 (the apply wish it is stored with)", EngineFunction(0x1BDE), {I(0x4)}, Answer::kInt, 1},
      {"OBJ_IsDying", EngineFunction(0x19CE), {}, Answer::kInt, 0},
      {"OBJ_IsDuplicated", EngineFunction(0x1BF0), {}, Answer::kInt, 0},
      // Its father for a moment: the remaining-families object.
      {"OBJ_HieSetFather the remaining-families object", EngineFunction(0x18AB), {R(kNeighbour)}, Answer::kNone, 0},
      {"OBJ_HieGetFather after the set", EngineFunction(0x18AD), {}, Answer::kSame, 1, kNeighbour},
      {"OBJ_PosGet under the father: where it was", EngineFunction(0x189C), {}, Answer::kVector, 280000},
      {"OBJ_HieResetFather", EngineFunction(0x18AC), {}, Answer::kNone, 0},
      {"OBJ_HieGetFather after the reset", EngineFunction(0x18AD), {}, Answer::kInt, 0},
      {"OBJ_HieGetFatherInit (none stored)", EngineFunction(0x1BF7), {}, Answer::kInt, 0},
      {"OBJ_IsLoaded of the script object's key", EngineFunction(0x1907), {I(static_cast<int32_t>(kOwnObject))},
       Answer::kSame, 1, kOwnObject},
      {"OBJ_DynIDIsValid", EngineFunction(0x1BEB), {}, Answer::kInt, 1},
      {"OBJ_OwnerGet (no table owns it)", EngineFunction(0x1C03), {}, Answer::kInt, 0},
      {"VeZ_GetCurrentWorldKey", EngineFunction(1852), {}, Answer::kInt, kWorld},
      // Wide strings in the work array (8 characters of room).
      {"SCR_wcscpy ab", Keyword(8650), {W(), Sw("ab"), I(kWorkWords)}, Answer::kNone, 0},
      {"SCR_wcslen after SCR_wcscpy ab", Keyword(8652), {W()}, Answer::kInt, 2},
      {"SCR_wcscat cd", Keyword(8651), {W(), Sw("cd"), I(kWorkWords)}, Answer::kNone, 0},
      {"SCR_wcslen after SCR_wcscat cd (abcd)", Keyword(8652), {W()}, Answer::kInt, 4},
      {"SCR_wcsappend_i 7", Keyword(8657), {W(), I(kWorkWords), I(7)}, Answer::kNone, 0},
      {"SCR_wcslen after SCR_wcsappend_i 7 (abcd7)", Keyword(8652), {W()}, Answer::kInt, 5},
      {"SCR_wcsappend_f 0.5 (0.500000, cut to the room)", Keyword(8658), {W(), I(kWorkWords), F(0.5f)}, Answer::kNone,
       0},
      {"SCR_wcslen after SCR_wcsappend_f: 7 and the end", Keyword(8652), {W()}, Answer::kInt, 7},
      {"SCR_wstring2widechar of SCR_string2wstring hey", Keyword(8653), {W(), Tw("hey"), I(kWorkWords)},
       Answer::kNone, 0},
      {"SCR_wcslen after it (hey)", Keyword(8652), {W()}, Answer::kInt, 3},
      {"SCR_wcsappend_ws of SCR_string2wstring yo", Keyword(8659), {W(), I(kWorkWords), Tw("yo")}, Answer::kNone, 0},
      {"SCR_wcslen after it (heyyo)", Keyword(8652), {W()}, Answer::kInt, 5},
      {"SCR_wcsformat_i of 42 by a widened %d", Keyword(8654), {W(), Tw("%d"), I(kWorkWords), I(42)}, Answer::kNone,
       0},
      {"SCR_wcslen after it (42)", Keyword(8652), {W()}, Answer::kInt, 2},
      // A running average kept in the work array.
      {"MTH_AvgInit 5", Keyword(8181), {W(), F(5.0f)}, Answer::kNone, 0},
      {"MTH_AvgValueGet after MTH_AvgInit 5", Keyword(8184), {W()}, Answer::kFloat, 5000},
      {"COLOR_Black", Keyword(7207), {}, Answer::kInt, -16777216},
      // The object's modifiers (the script instance only) and the world's
      // modifier functions on the instance.
      {"OBJ_MdfCountGet: the script instance, the sound layers, the kit, the mailbox, the skeleton and its Actions",
       EngineFunction(0x1BF2), {}, Answer::kInt, 6},
      {"OBJ_MdfCountGetByType 0 (script instances)", EngineFunction(0x1C24), {I(0)}, Answer::kInt, 1},
      {"OBJ_MdfCountGetByType 3 (visuals)", EngineFunction(0x1C24), {I(3)}, Answer::kInt, 0},
      {"OBJ_MdfCountGetByType 41 (sound layers)", EngineFunction(0x1C24), {I(int32_t(kLayerKind))}, Answer::kInt, 1},
      {"OBJ_MdfByRankGet 0 is the script instance", EngineFunction(0x1BF1), {I(0)}, Answer::kSame, 1, kOwnInstance},
      {"OBJ_MdfByRankGet 1 is the sound layers", EngineFunction(0x1BF1), {I(1)}, Answer::kSame, 1, kLayers},
      {"OBJ_MdfByRankGet 2 is the sound kit", EngineFunction(0x1BF1), {I(2)}, Answer::kSame, 1, keys.m_Kit},
      {"OBJ_MdfByRankGet 3 is the mailbox", EngineFunction(0x1BF1), {I(3)}, Answer::kSame, 1, keys.m_Mailbox},
      {"OBJ_MdfByRankGet 4 is the skeleton", EngineFunction(0x1BF1), {I(4)}, Answer::kSame, 1, keys.m_Skeleton},
      {"OBJ_MdfByRankGet 6 (none)", EngineFunction(0x1BF1), {I(6)}, Answer::kInt, 0},
      {"OBJ_MDFGet of kind 0, the first, is the script instance", EngineFunction(0x3A9A + 19), {I(0), I(0)},
       Answer::kSame, 1, kOwnInstance},
      {"MDF_OwnerGet on the instance is the script's object", EngineFunction(0x3A9A + 9), {On(kOwnInstance)},
       Answer::kSame, 1, kOwnObject},
      {"MDF_GetType on the instance", EngineFunction(0x3A9A + 10), {On(kOwnInstance)}, Answer::kInt, 0},
      {"MDF_IsDying on the instance", EngineFunction(0x3A9A + 24), {On(kOwnInstance)}, Answer::kInt, 0},
      // The world: loaded, not paused, first of the loaded worlds; its
      // colours set for a moment and put back.
      {"WOR_IsLoading", EngineFunction(10015), {}, Answer::kInt, 0},
      {"WOR_PauseIsActive 0", EngineFunction(10103), {I(0)}, Answer::kInt, 0},
      {"WOR_PauseIsActive 1", EngineFunction(10103), {I(1)}, Answer::kInt, 0},
      {"WOR_GetIndexFromKey of the world", EngineFunction(10034), {I(static_cast<int32_t>(kWorld))}, Answer::kInt, 0},
      {"WOR_AmbiantGet (kept)", EngineFunction(10006), {}, Answer::kKeep, 0},
      {"WOR_AmbiantSet 0x00112233", EngineFunction(10005), {I(0x00112233)}, Answer::kNone, 0},
      {"WOR_AmbiantGet after the set", EngineFunction(10006), {}, Answer::kInt, 0x00112233},
      {"WOR_AmbiantSet back", EngineFunction(10005), {Kept()}, Answer::kNone, 0},
      {"WOR_Ambiant2Get (kept)", EngineFunction(10008), {}, Answer::kKeep, 0},
      {"WOR_Ambiant2Set 0x00445566", EngineFunction(10007), {I(0x00445566)}, Answer::kNone, 0},
      {"WOR_Ambiant2Get after the set", EngineFunction(10008), {}, Answer::kInt, 0x00445566},
      {"WOR_Ambiant2Set back", EngineFunction(10007), {Kept()}, Answer::kNone, 0},
      {"WOR_BackColorGet (kept)", EngineFunction(10010), {}, Answer::kKeep, 0},
      {"WOR_BackColorSet 0x00778899", EngineFunction(10009), {I(0x00778899)}, Answer::kNone, 0},
      {"WOR_BackColorGet after the set", EngineFunction(10010), {}, Answer::kInt, 0x00778899},
      {"WOR_BackColorSet back", EngineFunction(10009), {Kept()}, Answer::kNone, 0},
      // Geometry on the unit triangle of the xy plane.
      {"MTH_INT_PointInTriangle (0.2 0.2 0)", Keyword(8180),
       {V(0.2f, 0.2f, 0), V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}, Answer::kInt, 1},
      {"MTH_INT_PointInTriangle (1 1 0)", Keyword(8180), {V(1, 1, 0), V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)},
       Answer::kInt, 0},
      {"MTH_INT_TriangleAABBox with a box about the origin", Keyword(8179),
       {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(-1, -1, -1), V(0.1f, 0.1f, 0.1f)}, Answer::kInt, 1},
      {"MTH_INT_TriangleAABBox with a box far off", Keyword(8179),
       {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(5, 5, 5), V(6, 6, 6)}, Answer::kInt, 0},
      // View 0's orthographic zoom, set for a moment and put back.
      {"CAM_ViewIsoZoomGet 0 (kept)", Keyword(7318), {I(0)}, Answer::kKeep, 0},
      {"CAM_ViewIsoZoomSet 0 to 3.5", Keyword(7317), {I(0), F(3.5f)}, Answer::kNone, 0},
      {"CAM_ViewIsoZoomGet 0 after the set", Keyword(7318), {I(0)}, Answer::kFloat, 3500},
      {"CAM_ViewIsoZoomSet 0 back", Keyword(7317), {I(0), Kept()}, Answer::kNone, 0},
      // The video player of the script's object (found by its key; it shows
      // no video: every query answers the no-player value).
      {"Zev_VideoPlayer_IsPlaying of the script object", EngineFunction(1033), {I(static_cast<int32_t>(kOwnObject))},
       Answer::kInt, 0},
      {"Zev_VideoPlayer_IsFinished of it", EngineFunction(1035), {I(static_cast<int32_t>(kOwnObject))}, Answer::kInt,
       1},
      {"Zev_VideoPlayer_GetExtractNb of it", EngineFunction(1015), {I(static_cast<int32_t>(kOwnObject))},
       Answer::kInt, 0},
      {"Zev_VideoPlayer_GetCurrentExtractHandle of it", EngineFunction(1019), {I(static_cast<int32_t>(kOwnObject))},
       Answer::kInt, -1},
      {"Zev_VideoPlayer_QueueExtractWithKey on it", EngineFunction(1013),
       {I(static_cast<int32_t>(kOwnObject)), I(static_cast<int32_t>(kOwnObject)), F(0), F(1), F(0), F(0)},
       Answer::kInt, -1},
      {"Zev_VideoPlayer_GetFrameNb of it", EngineFunction(1043), {I(static_cast<int32_t>(kOwnObject))}, Answer::kInt,
       0},
      {"Zev_VideoPlayer_GetDuration of it", EngineFunction(1046), {I(static_cast<int32_t>(kOwnObject))},
       Answer::kFloat, 0},
      {"Zev_VideoPlayer_ConvertTimeToFrame of it", EngineFunction(1049), {I(static_cast<int32_t>(kOwnObject)), F(1)},
       Answer::kInt, 0},
      {"PHOTO_GetData 1 (no holder asked)", Keyword(8410), {I(1)}, Answer::kInt, 0},
      // The work array as a vector: (5 5 0) since MTH_AvgInit 5.
      {"MTH_VecNorm of the work vector (5 5 0)", Keyword(8152), {Wv()}, Answer::kFloat, 7071},
      {"MTH_VecSetNormalize of the work vector", Keyword(8154), {Wv()}, Answer::kNone, 0},
      {"the work vector after MTH_VecSetNormalize", Keyword(8153), {Wv()}, Answer::kVector, 7778},
      {"MTH_VecSetNorm of the work vector to 2", Keyword(8157), {Wv(), F(2.0f)}, Answer::kNone, 0},
      {"MTH_VecNorm after MTH_VecSetNorm 2", Keyword(8152), {Wv()}, Answer::kFloat, 2000},
      {"MTH_VecSetNull of the work vector", Keyword(8158), {Wv()}, Answer::kNone, 0},
      {"MTH_VecNull after MTH_VecSetNull", Keyword(8156), {Wv()}, Answer::kInt, 1},
      {"MTH_FloatRandSeed 2 2 (no room)", Keyword(8242), {F(2.0f), F(2.0f)}, Answer::kFloat, 2000},
      {"MTH_IntRandSeed 4 4 (no room)", Keyword(8258), {I(4), I(4)}, Answer::kInt, 4},
      {"SCR_GlobalVectorSet 1 to (1.25 2 3)", Keyword(7116), {I(1), V(1.25f, 2, 3)}, Answer::kNone, 0},
      {"SCR_GlobalVectorGet 1", Keyword(7119), {I(1)}, Answer::kVector, 321250},
      // The object turned a quarter about z by its horizon, and back.
      {"OBJ_HorizonSet y, banking z", EngineFunction(0x18A8), {V(0, 1, 0), V(0, 0, 1)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_HorizonSet", EngineFunction(0x18A2), {}, Answer::kVector, 10000},
      {"OBJ_BankingGet after OBJ_HorizonSet", EngineFunction(0x18A4), {}, Answer::kVector, 100000},
      {"OBJ_BankingSet z, sight y (unturned again)", EngineFunction(0x18AA), {V(0, 0, 1), V(0, 1, 0)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_BankingSet", EngineFunction(0x18A2), {}, Answer::kVector, 1000},
      {"OBJ_SightGet after OBJ_BankingSet", EngineFunction(0x18A3), {}, Answer::kVector, 10000},
      // Half turns about each axis by the object's own axes and back by the
      // world's: a half turn sends two axes to their opposites whichever
      // way it turns.
      {"OBJ_RotateLocalZ a half turn", EngineFunction(0x1BC4), {F(kHalfTurn)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_RotateLocalZ", EngineFunction(0x18A2), {}, Answer::kVector, -1000},
      {"OBJ_BankingGet after OBJ_RotateLocalZ", EngineFunction(0x18A4), {}, Answer::kVector, 100000},
      {"OBJ_RotateGlobalZ a half turn", EngineFunction(0x1BC7), {F(kHalfTurn)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_RotateGlobalZ", EngineFunction(0x18A2), {}, Answer::kVector, 1000},
      {"OBJ_RotateLocalX a half turn", EngineFunction(0x1BC2), {F(kHalfTurn)}, Answer::kNone, 0},
      {"OBJ_SightGet after OBJ_RotateLocalX", EngineFunction(0x18A3), {}, Answer::kVector, -10000},
      {"OBJ_BankingGet after OBJ_RotateLocalX", EngineFunction(0x18A4), {}, Answer::kVector, -100000},
      {"OBJ_RotateGlobalX a half turn", EngineFunction(0x1BC5), {F(kHalfTurn)}, Answer::kNone, 0},
      {"OBJ_BankingGet after OBJ_RotateGlobalX", EngineFunction(0x18A4), {}, Answer::kVector, 100000},
      {"OBJ_RotateLocalY a half turn", EngineFunction(0x1BC3), {F(kHalfTurn)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_RotateLocalY", EngineFunction(0x18A2), {}, Answer::kVector, -1000},
      {"OBJ_BankingGet after OBJ_RotateLocalY", EngineFunction(0x18A4), {}, Answer::kVector, -100000},
      {"OBJ_RotateGlobalY a half turn", EngineFunction(0x1BC6), {F(kHalfTurn)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_RotateGlobalY", EngineFunction(0x18A2), {}, Answer::kVector, 1000},
      {"OBJ_BankingGet after OBJ_RotateGlobalY", EngineFunction(0x18A4), {}, Answer::kVector, 100000},
      {"OBJ_RotateLocal (0 0 half turn)", EngineFunction(0x1BBC), {F(0), F(0), F(kHalfTurn)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_RotateLocal", EngineFunction(0x18A2), {}, Answer::kVector, -1000},
      {"OBJ_RotateGlobal (0 0 half turn)", EngineFunction(0x1BBD), {F(0), F(0), F(kHalfTurn)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_RotateGlobal", EngineFunction(0x18A2), {}, Answer::kVector, 1000},
      // The axis is normalised: (0 0 2) turns as z does.
      {"OBJ_RotateAroundLocalAxis (0 0 2) a half turn", EngineFunction(0x1BBE), {V(0, 0, 2), F(kHalfTurn)},
       Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_RotateAroundLocalAxis", EngineFunction(0x18A2), {}, Answer::kVector, -1000},
      {"OBJ_RotateAroundLocalAxis (0 0 2) a half turn again", EngineFunction(0x1BBE), {V(0, 0, 2), F(kHalfTurn)},
       Answer::kNone, 0},
      {"OBJ_HorizonGet after the second turn", EngineFunction(0x18A2), {}, Answer::kVector, 1000},
      // The turn taking the object's x onto y: the horizon becomes y, the
      // sight -x; half of it leaves the horizon halfway, (0.707 0.707 0).
      {"OBJ_Rotate_FromTo x y", EngineFunction(0x1BD4), {V(1, 0, 0), V(0, 1, 0)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_Rotate_FromTo", EngineFunction(0x18A2), {}, Answer::kVector, 10000},
      {"OBJ_SightGet after OBJ_Rotate_FromTo", EngineFunction(0x18A3), {}, Answer::kVector, -1000},
      {"OBJ_BankingSet z, sight y (unturned)", EngineFunction(0x18AA), {V(0, 0, 1), V(0, 1, 0)}, Answer::kNone, 0},
      {"OBJ_Rotate_FromToBlend x y by 0.5", EngineFunction(0x1BD3), {V(1, 0, 0), V(0, 1, 0), F(0.5f)}, Answer::kNone,
       0},
      {"OBJ_HorizonGet after OBJ_Rotate_FromToBlend", EngineFunction(0x18A2), {}, Answer::kVector, 7778},
      {"OBJ_BankingSet z, sight y (unturned again)", EngineFunction(0x18AA), {V(0, 0, 1), V(0, 1, 0)}, Answer::kNone,
       0},
      // The work matrix holds the quarter turn about z (horizon y, sight -x)
      // and the translation (1 2 3): the rotation setter takes its turn
      // only, the matrix setter both.
      {"OBJ_RotationSetM44 of the work matrix", EngineFunction(0x1BCF), {M()}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_RotationSetM44", EngineFunction(0x18A2), {}, Answer::kVector, 10000},
      {"OBJ_SightGet after OBJ_RotationSetM44", EngineFunction(0x18A3), {}, Answer::kVector, -1000},
      {"OBJ_PosGet after OBJ_RotationSetM44 (not moved)", EngineFunction(0x189C), {}, Answer::kVector, 280000},
      {"OBJ_MatrixSetM44 of the work matrix", EngineFunction(0x1BFA), {M()}, Answer::kNone, 0},
      {"OBJ_PosGet after OBJ_MatrixSetM44", EngineFunction(0x189C), {}, Answer::kVector, 321000},
      {"OBJ_SightGet after OBJ_MatrixSetM44", EngineFunction(0x18A3), {}, Answer::kVector, -1000},
      {"OBJ_PosSet (-20 30 0) back", EngineFunction(0x18A0), {V(-20, 30, 0)}, Answer::kNone, 0},
      {"OBJ_BankingSet z, sight y (unturned once more)", EngineFunction(0x18AA), {V(0, 0, 1), V(0, 1, 0)},
       Answer::kNone, 0},
      {"OBJ_HorizonGet unturned", EngineFunction(0x18A2), {}, Answer::kVector, 1000},
      // The sight set to -y on z: the horizon follows as -x.
      {"OBJ_SightSet -y, banking z", EngineFunction(0x18A9), {V(0, -1, 0), V(0, 0, 1)}, Answer::kNone, 0},
      {"OBJ_HorizonGet after OBJ_SightSet", EngineFunction(0x18A2), {}, Answer::kVector, -1000},
      {"OBJ_SightGet after OBJ_SightSet", EngineFunction(0x18A3), {}, Answer::kVector, -10000},
      // Moved by a cut, then back where the object was stored (its stored
      // transform: unturned at (-20 30 0)).
      {"OBJ_PosSetCut (-20 31 0)", EngineFunction(0x18A1), {V(-20, 31, 0)}, Answer::kNone, 0},
      {"OBJ_PosGet after OBJ_PosSetCut", EngineFunction(0x189C), {}, Answer::kVector, 290000},
      {"OBJ_RestoreInitPos", EngineFunction(0x189E), {}, Answer::kNone, 0},
      {"OBJ_PosGet after OBJ_RestoreInitPos", EngineFunction(0x189C), {}, Answer::kVector, 280000},
      {"OBJ_HorizonGet after OBJ_RestoreInitPos", EngineFunction(0x18A2), {}, Answer::kVector, 1000},
      // Without a father the local position is the world one; placed 2 m
      // along the other object's y, it stands where it stood.
      {"OBJ_local_PosSet (-20 31 0)", EngineFunction(0x1BE9), {V(-20, 31, 0)}, Answer::kNone, 0},
      {"OBJ_PosGet after OBJ_local_PosSet", EngineFunction(0x189C), {}, Answer::kVector, 290000},
      {"OBJ_LocalPosSet (0 2 0) from the remaining-families object", EngineFunction(0x1BF5),
       {R(kNeighbour), V(0, 2, 0)}, Answer::kNone, 0},
      {"OBJ_PosGet after OBJ_LocalPosSet", EngineFunction(0x189C), {}, Answer::kVector, 280000},
      // x lies outside the eighth-turn cone about y: it is brought onto the
      // cone's edge, halfway between; y lies inside and stays.
      {"MTH_VecInCone x about y within an eighth turn", Keyword(8168), {V(1, 0, 0), V(0, 1, 0), F(0.7853982f)},
       Answer::kVector, 7778},
      {"MTH_VecInCone y about y", Keyword(8168), {V(0, 1, 0), V(0, 1, 0), F(0.7853982f)}, Answer::kVector, 10000},
      // Scale: a vector taken to the world is scaled, the no-scale one is
      // not; a zoom of 1 ends a scale; a stretch along a world direction
      // replaces the scale.
      {"OBJ_ScaleSet (1 2 3)", EngineFunction(0x1BC8), {F(1), F(2), F(3)}, Answer::kNone, 0},
      {"OBJ_VecLocalToGlobal (1 1 1) after OBJ_ScaleSet", EngineFunction(0x18B2), {V(1, 1, 1)}, Answer::kVector,
       321000},
      {"OBJ_VecLocalToGlobalNoScale (1 1 1) after it", EngineFunction(0x18B4), {V(1, 1, 1)}, Answer::kVector, 111000},
      {"OBJ_ZoomSet 1", EngineFunction(0x1BC9), {F(1)}, Answer::kNone, 0},
      {"OBJ_VecLocalToGlobal (1 1 1) after OBJ_ZoomSet 1", EngineFunction(0x18B2), {V(1, 1, 1)}, Answer::kVector,
       111000},
      {"OBJ_ZoomSet 2", EngineFunction(0x1BC9), {F(2)}, Answer::kNone, 0},
      {"OBJ_VecLocalToGlobal (1 2 3) after OBJ_ZoomSet 2", EngineFunction(0x18B2), {V(1, 2, 3)}, Answer::kVector,
       642000},
      {"OBJ_ScaleGlobalSet z by 3", EngineFunction(0x1BD5), {V(0, 0, 1), F(3)}, Answer::kNone, 0},
      {"OBJ_VecLocalToGlobal (1 1 1) after OBJ_ScaleGlobalSet", EngineFunction(0x18B2), {V(1, 1, 1)},
       Answer::kVector, 311000},
      {"OBJ_ZoomSet 1 again", EngineFunction(0x1BC9), {F(1)}, Answer::kNone, 0},
      {"OBJ_VecLocalToGlobal (1 1 1) unscaled", EngineFunction(0x18B2), {V(1, 1, 1)}, Answer::kVector, 111000},
      // A picture held in script memory.
      {"TGA_WidthGet of the 2 x 2 picture", Keyword(8500), {Image()}, Answer::kInt, 2},
      {"TGA_HeightGet of it", Keyword(8501), {Image()}, Answer::kInt, 2},
      {"TGA_ColorGet of pixel (1 0)", Keyword(8502), {Image(), I(1), I(0)}, Answer::kInt, kImagePixel},
      {"TGA_ColorGet of pixel (2 0), outside", Keyword(8502), {Image(), I(2), I(0)}, Answer::kInt, 0},
      {"TGA_ColorSet of pixel (0 1) to 0x00ABCDEF", Keyword(8503), {Image(), I(0), I(1), I(0x00ABCDEF)}, Answer::kNone,
       0},
      {"TGA_ColorGet of pixel (0 1) after the set", Keyword(8502), {Image(), I(0), I(1)}, Answer::kInt, 0x00ABCDEF},
      // The configuration queries (no configuration service: each getter
      // answers the default it is given).
      {"KavConfig_GetInt with the default 7", Keyword(9001), {I(1), I(2), I(7)}, Answer::kInt, 7},
      {"KavConfig_GetFloat with the default 2.5", Keyword(9002), {I(1), I(2), F(2.5f)}, Answer::kFloat, 2500},
      // The debugging view flags are the view's flags.
      {"CAM_ViewFlagsGet 0 (kept)", Keyword(7306), {I(0)}, Answer::kKeep, 0},
      {"DBG_CamViewFlagsGet 0 is CAM_ViewFlagsGet 0", Keyword(7307), {I(0)}, Answer::kSameAsKept, 1},
      // No editor around the game.
      {"EDITOR_IsEditorMode", EngineFunction(2125), {}, Answer::kInt, 0},
      {"EDITOR_InstanciatePrefab (none made)", EngineFunction(2120), {I(0)}, Answer::kInt, 0},
      // The demo's data stock: ints 10 to 14, floats 0.5 to 2.5.
      {"DST_GetInt1 on the stock", KindFunction(110, kStockKind), {On(kStock)}, Answer::kInt, 10},
      {"DST_GetInt3 on it", KindFunction(112, kStockKind), {On(kStock)}, Answer::kInt, 12},
      {"DST_GetFloat2 on it", KindFunction(116, kStockKind), {On(kStock)}, Answer::kFloat, 1000},
      {"DST_SetInt1 to 42", KindFunction(10, kStockKind), {On(kStock), I(42)}, Answer::kNone, 0},
      {"DST_GetInt1 after the set", KindFunction(110, kStockKind), {On(kStock)}, Answer::kInt, 42},
      {"DST_SetInt1 back to 10", KindFunction(10, kStockKind), {On(kStock), I(10)}, Answer::kNone, 0},
      // Letters packed into an integer, one a byte (a 16-bit half for wide
      // text), lower-cased, up to the first that is no letter.
      {"SCR_StringToInt abcd, 4 letters", Keyword(8611), {T("abcd"), I(4)}, Answer::kInt, 0x64636261},
      {"SCR_StringToInt aB1z: to the first non-letter", Keyword(8611), {T("aB1z"), I(4)}, Answer::kInt, 0x6261},
      {"SCR_WStringToInt of SCR_string2wstring Hi", Keyword(8661), {Tw("Hi"), I(2)}, Answer::kInt, 0x00690068},
      // Game time: the time factor set for a moment, the time kept and
      // compared.
      {"TIME_SetFactor 2", Keyword(7155), {F(2)}, Answer::kNone, 0},
      {"TIME_GetFactor after TIME_SetFactor 2", Keyword(7156), {}, Answer::kFloat, 2000},
      {"TIME_SetFactor 1 back", Keyword(7155), {F(1)}, Answer::kNone, 0},
      {"TIME_GetFactor after it", Keyword(7156), {}, Answer::kFloat, 1000},
      {"TIME_Get (kept)", Keyword(7150), {}, Answer::kKeep, 0},
      {"TIME_Elapsed 0 s since the kept time", Keyword(7152), {Kept(), F(0)}, Answer::kInt, 1},
      {"TIME_Elapsed 1000 s since it", Keyword(7152), {Kept(), F(1000)}, Answer::kInt, 0},
      {"TIME_Set to the kept time", Keyword(7154), {Kept()}, Answer::kNone, 0},
      {"TIME_Elapsed 0 s since the kept time after TIME_Set", Keyword(7152), {Kept(), F(0)}, Answer::kInt, 1},
      {"TIME_RealElapsed 0 s since 0", Keyword(7160), {F(0), F(0)}, Answer::kInt, 1},
      {"TIME_RealElapsed 0 s since a time to come", Keyword(7160), {F(1e9f), F(0)}, Answer::kInt, 0},
      // Matrices made from the work matrix Q (the quarter turn about z,
      // horizon y and sight -x, moved by (1 2 3)), read by their rows.
      {"MTH_M44HorizonGet of MTH_M44Mul Q Q (a half turn)", Keyword(8361), {Of(Keyword(8351), {M(), M()})},
       Answer::kVector, -1000},
      {"MTH_M44TranslationGet of it ((1 2 3) turned, then moved)", Keyword(8371), {Of(Keyword(8351), {M(), M()})},
       Answer::kVector, 629000},
      {"MTH_M44HorizonGet of MTH_M44Invert Q (turned back)", Keyword(8361), {Of(Keyword(8370), {M()})},
       Answer::kVector, -10000},
      {"MTH_M44TransformVertex of MTH_M44Invert Q: (1 2 3) back to the origin", Keyword(8369),
       {Of(Keyword(8370), {M()}), V(1, 2, 3)}, Answer::kVector, 0},
      {"MTH_M44HorizonGet of MTH_M44InvertOrtho Q", Keyword(8361), {Of(Keyword(8350), {M()})}, Answer::kVector,
       -10000},
      {"MTH_M44TransformVertex of MTH_M44InvertOrtho Q: (1 2 3) back", Keyword(8369),
       {Of(Keyword(8350), {M()}), V(1, 2, 3)}, Answer::kVector, 0},
      {"MTH_M44TranslationGet of MTH_M44RotationGet Q (none)", Keyword(8371), {Of(Keyword(8355), {M()})},
       Answer::kVector, 0},
      {"MTH_M44HorizonGet of MTH_M44RotationGet Q", Keyword(8361), {Of(Keyword(8355), {M()})}, Answer::kVector,
       10000},
      {"MTH_M44HorizonGet of MTH_M44FromRotation z, a half turn", Keyword(8361),
       {Of(Keyword(8357), {V(0, 0, 1), F(kHalfTurn)})}, Answer::kVector, -1000},
      {"MTH_M44EulerAnglesGet of MTH_M44FromEulerAngles (0.1 0.2 0.3)", Keyword(8359),
       {Of(Keyword(8358), {V(0.1f, 0.2f, 0.3f)})}, Answer::kVector, 32100},
      // Q's turn replaced by the half turn about z; its translation stays.
      {"MTH_M44RotationSet of Q to the half turn", Keyword(8356),
       {M(), Of(Keyword(8357), {V(0, 0, 1), F(kHalfTurn)})}, Answer::kNone, 0},
      {"MTH_M44HorizonGet of Q after MTH_M44RotationSet", Keyword(8361), {M()}, Answer::kVector, -1000},
      {"MTH_M44TranslationGet of Q after it", Keyword(8371), {M()}, Answer::kVector, 321000},
      // Sight x with up z: the horizon is their cross product, -y.
      {"MTH_M44HorizonGet of MTH_M44TargetGeneral sight x, up z", Keyword(8361),
       {Of(Keyword(8360), {V(1, 0, 0), V(0, 0, 1)})}, Answer::kVector, -10000},
      {"MTH_M44BankingGet of it", Keyword(8363), {Of(Keyword(8360), {V(1, 0, 0), V(0, 0, 1)})}, Answer::kVector,
       100000},
      // Halfway from no turn to the quarter turn about z: the eighth turn.
      {"MTH_M44HorizonGet of MTH_M44FromRotation z, a quarter turn", Keyword(8361),
       {Of(Keyword(8357), {V(0, 0, 1), F(kHalfTurn / 2)})}, Answer::kVector, 10000},
      {"MTH_M44HorizonGet of MTH_M44Blend of no turn and it by 0.5", Keyword(8361),
       {Of(Keyword(8367), {Of(Keyword(8357), {V(0, 0, 1), F(0)}), Of(Keyword(8357), {V(0, 0, 1), F(kHalfTurn / 2)}),
                           F(0.5f)})},
       Answer::kVector, 7778},
      // The object keeping its previous transform, asked, set both ways and
      // put back.
      {"OBJ_ControlTest 0x100, keeping the previous transform (kept)", EngineFunction(0x1BDE), {I(0x100)},
       Answer::kKeep, 0},
      {"OBJ_ControlOldPosSet 1", EngineFunction(0x1904), {I(1)}, Answer::kNone, 0},
      {"OBJ_ControlTest 0x100 after OBJ_ControlOldPosSet 1", EngineFunction(0x1BDE), {I(0x100)}, Answer::kInt, 1},
      {"OBJ_ControlOldPosSet 0", EngineFunction(0x1904), {I(0)}, Answer::kNone, 0},
      {"OBJ_ControlTest 0x100 after OBJ_ControlOldPosSet 0", EngineFunction(0x1BDE), {I(0x100)}, Answer::kInt, 0},
      {"OBJ_ControlOldPosSet back", EngineFunction(0x1904), {Kept()}, Answer::kNone, 0},
      // Its object lists and sector mask changed for a moment and put back;
      // its world assigned again, and a key no loaded world has changes
      // nothing.
      {"OBJ_ListSet 0x0106", EngineFunction(0x1BFD), {I(0x0106)}, Answer::kNone, 0},
      {"OBJ_ListGet after OBJ_ListSet", EngineFunction(0x1BFC), {}, Answer::kInt, 0x0106},
      {"OBJ_ListSet 0x0102 back", EngineFunction(0x1BFD), {I(0x0102)}, Answer::kNone, 0},
      {"OBJ_ListGet after it", EngineFunction(0x1BFC), {}, Answer::kInt, 0x0102},
      {"OBJ_SectoGetMask (kept)", EngineFunction(0x1BF8), {}, Answer::kKeep, 0},
      {"OBJ_SectoSetMask 0x5", EngineFunction(0x1BF6), {I(0x5)}, Answer::kNone, 0},
      {"OBJ_SectoGetMask after OBJ_SectoSetMask", EngineFunction(0x1BF8), {}, Answer::kInt, 0x5},
      {"OBJ_SectoSetMask back", EngineFunction(0x1BF6), {Kept()}, Answer::kNone, 0},
      {"OBJ_SectoGetMask after it is the kept mask", EngineFunction(0x1BF8), {}, Answer::kSameAsKept, 1},
      {"OBJ_WorldAssign the world", EngineFunction(0x1BF3), {I(static_cast<int32_t>(kWorld))}, Answer::kNone, 0},
      {"OBJ_GetWorldKey after it", EngineFunction(0x1C06), {}, Answer::kInt, kWorld},
      {"OBJ_WorldAssign a key no loaded world has", EngineFunction(0x1BF3), {I(0x0D7777)}, Answer::kNone, 0},
      {"OBJ_GetWorldKey after it (unchanged)", EngineFunction(0x1C06), {}, Answer::kInt, kWorld},
      {"OBJ_OriginalObjGet (not duplicated)", EngineFunction(0x1C02), {}, Answer::kInt, 0},
      // The world's grid: cell (x, y) covers [x, x + 1) x [y, y + 1); the
      // stored runs fill the cells row by row: (0, 0) holds 7, (1, 0) to
      // (4, 0) and (0, 1) hold 9, the rest 5. Every stored cell is kept: a
      // capacity set there changes nothing.
      {"GRID_CapaGet at (0.5 0.5 0): cell (0, 0)", KindFunction(656, kGridKind), {V(0.5f, 0.5f, 0)}, Answer::kInt, 7},
      {"GRID_CapaGet at (3.5 0.5 0): cell (3, 0)", KindFunction(656, kGridKind), {V(3.5f, 0.5f, 0)}, Answer::kInt, 9},
      {"GRID_CapaGet at (0.5 1.5 0): cell (0, 1), the fifth 9", KindFunction(656, kGridKind), {V(0.5f, 1.5f, 0)},
       Answer::kInt, 9},
      {"GRID_CapaGet at (1.5 1.5 0): cell (1, 1)", KindFunction(656, kGridKind), {V(1.5f, 1.5f, 0)}, Answer::kInt, 5},
      {"GRID_CapaGet at (7 7 0): no grid there", KindFunction(656, kGridKind), {V(7, 7, 0)}, Answer::kInt, 0},
      {"GRID_GetBestGrid at (1 1 0) is the world's grid", KindFunction(653, kGridKind), {V(1, 1, 0)}, Answer::kSame, 1,
       kGrid},
      {"GRID_GetBestGrid at (9 9 0) is not", KindFunction(653, kGridKind), {V(9, 9, 0)}, Answer::kSame, 0, kGrid},
      {"GRID_IsIn (2.5 2.5 0) of the grid", KindFunction(663, kGridKind), {V(2.5f, 2.5f, 0), R(kGrid)}, Answer::kInt,
       1},
      {"GRID_IsIn (6 1 0) of the grid", KindFunction(663, kGridKind), {V(6, 1, 0), R(kGrid)}, Answer::kInt, 0},
      {"GRID_PosGet of (2.3 1.7 0): the centre of cell (2, 1)", KindFunction(664, kGridKind),
       {V(2.3f, 1.7f, 0), R(kGrid)}, Answer::kVector, 17500},
      {"GRID_PosGet of (-1 2.2 0): the nearest column's cell (0, 2)", KindFunction(664, kGridKind),
       {V(-1, 2.2f, 0), R(kGrid)}, Answer::kVector, 25500},
      {"GRID_CapaSet 3 at (2.5 2.5 0)", KindFunction(655, kGridKind), {V(2.5f, 2.5f, 0), I(3)}, Answer::kNone, 0},
      {"GRID_CapaGet at (2.5 2.5 0) after it (a kept cell)", KindFunction(656, kGridKind), {V(2.5f, 2.5f, 0)},
       Answer::kInt, 5},
      // The object's sound layers: an unknown id starts nothing, the first
      // layer starts, starting it again while it plays finds no transition,
      // and the second layer follows through the table's transition.
      {"SNL_StatusGet before any start", KindFunction(3, kLayerKind), {On(kLayers)}, Answer::kInt, 0},
      {"SNL_Start 77 (no such layer)", KindFunction(1, kLayerKind), {On(kLayers), I(77)}, Answer::kInt, 0},
      {"SNL_StatusGet after it", KindFunction(3, kLayerKind), {On(kLayers)}, Answer::kInt, 0},
      {"SNL_Start of the first layer", KindFunction(1, kLayerKind), {On(kLayers), I(int32_t(keys.m_LayerIds[0]))},
       Answer::kInt, 1},
      {"SNL_StatusGet after it", KindFunction(3, kLayerKind), {On(kLayers)}, Answer::kInt, 1},
      {"SNL_PosSet at the object", KindFunction(4, kLayerKind), {On(kLayers), V(-20, 30, 0)}, Answer::kNone, 0},
      {"SNL_Start of the first layer again (no transition to itself)", KindFunction(1, kLayerKind),
       {On(kLayers), I(int32_t(keys.m_LayerIds[0]))}, Answer::kInt, 0},
      {"SNL_Start of the second layer (through the transition)", KindFunction(1, kLayerKind),
       {On(kLayers), I(int32_t(keys.m_LayerIds[1]))}, Answer::kInt, 1},
      {"SNL_StatusGet during the transition", KindFunction(3, kLayerKind), {On(kLayers)}, Answer::kInt, 1},
  };
  AppendStockQuestions(&questions, keys);
  AppendSoundQuestions(&questions, keys);
  AppendMailboxQuestions(&questions, keys);
  AppendSkeletonQuestions(&questions, keys);
  AppendActionQuestions(&questions, keys);
  return questions;
}

bool Written(const Question& question) { return question.answer != Answer::kNone && question.answer != Answer::kKeep; }

// The members: the answers in file order, the file, then the texts' arrays.
uint32_t FileMember(const DemoCoreScriptKeys& keys) { return static_cast<uint32_t>(Questions(keys).size()) * 4; }
uint32_t WorkMember(const DemoCoreScriptKeys& keys) { return FileMember(keys) + 4; }
uint32_t MatrixMember(const DemoCoreScriptKeys& keys) { return WorkMember(keys) + kTextBytes; }
uint32_t ScratchMember(const DemoCoreScriptKeys& keys) { return MatrixMember(keys) + kMatrixBytes; }
uint32_t ImageMember(const DemoCoreScriptKeys& keys) { return ScratchMember(keys) + 4; }
uint32_t MessageMember(const DemoCoreScriptKeys& keys, int32_t which) {
  return ImageMember(keys) + kImageBytes + static_cast<uint32_t>(which) * kMessageBytes;
}
uint32_t FirstTextMember(const DemoCoreScriptKeys& keys) { return MessageMember(keys, 2); }

std::vector<uint32_t> Track(const DemoCoreScriptKeys& keys) {
  Code c;
  uint32_t text = FirstTextMember(keys);
  std::function<void(const Arg&)> push = [&c, &text, &keys, &push](const Arg& arg) {
    switch (arg.kind) {
      case Arg::kCall:
        for (const Arg& inner : arg.inner) push(inner);
        c.Emit({static_cast<uint32_t>(arg.i)});
        break;
      case Arg::kInt:
        c.Int(arg.i);
        break;
      case Arg::kFloat:
        c.Float(arg.v[0]);
        break;
      case Arg::kVector:
        c.Emit({code::kVector, FloatBits(arg.v[0]), FloatBits(arg.v[1]), FloatBits(arg.v[2])});
        break;
      case Arg::kText:
        c.Member(text, kTextBytes);
        text += kTextBytes;
        break;
      case Arg::kReference:
        c.Emit({code::kReference, static_cast<uint32_t>(arg.i)});
        break;
      case Arg::kWork:
        c.Member(WorkMember(keys), kTextBytes);
        break;
      case Arg::kWord:
        c.String(arg.text);
        break;
      case Arg::kMatrix:
        c.Member(MatrixMember(keys), kMatrixBytes);
        break;
      case Arg::kWideText:
        c.Member(text, kTextBytes);
        text += kTextBytes;
        break;
      case Arg::kWideWord:
        c.String(arg.text).Emit({kStringToWString});
        break;
      case Arg::kWorkVector:
        c.Member(WorkMember(keys), 12);
        break;
      case Arg::kMessage:
        c.Member(MessageMember(keys, arg.i), kMessageBytes);
        break;
      case Arg::kMessageField:
        c.Member(MessageMember(keys, arg.i) + static_cast<uint32_t>(arg.v[0]));
        break;
      case Arg::kWorkField:
        c.Member(WorkMember(keys) + static_cast<uint32_t>(arg.i));
        break;
      case Arg::kImage:
        c.Member(ImageMember(keys), kImageBytes).Emit({kArrayToWord});
        break;
      case Arg::kKept:
        c.Member(ScratchMember(keys));
        break;
      case Arg::kReceiver:
        c.Emit({code::kReference, static_cast<uint32_t>(arg.i), code::kUltraMdf});
        break;
    }
  };
  const std::vector<Question> questions = Questions(keys);
  for (uint32_t q = 0; q < questions.size(); ++q) {
    const Question& question = questions[q];
    const bool answers = question.answer != Answer::kNone;
    if (question.answer == Answer::kKeep)
      c.Member(ScratchMember(keys));
    else if (answers)
      c.Member(q * 4);
    for (const Arg& arg : question.args) push(arg);
    c.Emit({question.function});
    if (!answers) continue;
    if (question.answer == Answer::kSame) c.Emit({code::kReference, question.same, kIntEqual});
    if (question.answer == Answer::kSameAsKept) c.Member(ScratchMember(keys)).Emit({kIntEqual});
    if (question.answer == Answer::kVector || question.answer == Answer::kTenths) {
      push(V(1.0f, 10.0f, 100.0f));
      c.Emit({code::kVecDotProduct});
    }
    if (question.answer == Answer::kTenths) c.Float(10.0f).Emit({kFloatMul}).Float(1.0f).Emit({kFloatRound, kToInt});
    if (question.answer == Answer::kFloat || question.answer == Answer::kVector) c.Float(1000.0f).Emit({kFloatMul}).Float(1.0f).Emit({kFloatRound, kToInt});
    c.Emit({code::kAffect4});
  }
  const uint32_t file = FileMember(keys);
  c.Member(file).String(keys.m_File).Emit({code::kFileOpenWrite, code::kAffect4});
  for (uint32_t q = 0; q < questions.size(); ++q)
    if (Written(questions[q])) c.Member(file).Member(q * 4).Emit({code::kFilePutI});
  c.Member(file).Emit({code::kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

std::vector<DemoScriptFile> DemoCoreScriptFiles(const DemoCoreScriptKeys& keys) {
  const uint32_t count = static_cast<uint32_t>(Questions(keys).size());
  auto members = std::make_shared<VarDesc>();
  for (uint32_t q = 0; q < count; ++q)
    members->entries.push_back(MemberEntry(q, ("Answer" + std::to_string(q)).c_str(), q * 4));
  members->entries.push_back(MemberEntry(count, "File", FileMember(keys)));
  members->entries.push_back(MemberEntry(count + 1, "Work", WorkMember(keys), kCharType, kTextBytes));
  members->entries.push_back(MemberEntry(count + 2, "Matrix", MatrixMember(keys), kCharType, kMatrixBytes));
  members->entries.push_back(MemberEntry(count + 3, "Scratch", ScratchMember(keys)));
  members->entries.push_back(MemberEntry(count + 4, "Image", ImageMember(keys), kCharType, kImageBytes));
  members->entries.push_back(MemberEntry(count + 5, "Message", MessageMember(keys, 0), kMessageType, kMessageBytes));
  members->entries.push_back(MemberEntry(count + 6, "Copy", MessageMember(keys, 1), kMessageType, kMessageBytes));
  // Nothing asked yet: -1; the work array and matrix zero; each text's array holds
  // it, zero-filled.
  members->init.assign(WorkMember(keys) / 4, 0xFFFFFFFFu);
  members->init.resize(FirstTextMember(keys) / 4, 0);
  {
    uint8_t image[kImageBytes] = {};
    image[12] = 2;  // width
    image[14] = 2;  // height
    std::memcpy(image + 18 + 4, &kImagePixel, 4);
    std::memcpy(&members->init[ImageMember(keys) / 4], image, kImageBytes);
  }
  {
    // The posted message: id 7, no expiry, no sender (the poster's object
    // stands in), station 3; ints 20 + slot, floats 0.25 (slot + 1),
    // vectors (0, slot, 0), no objects nor modifiers (the script sets two).
    uint32_t* m = &members->init[MessageMember(keys, 0) / 4];
    m[0] = 7;
    m[3] = 3;
    for (uint32_t slot = 0; slot < 5; ++slot) {
      m[4 + slot] = 20 + slot;
      m[9 + slot] = FloatBits(0.25f * float(slot + 1));
      m[24 + 3 * slot + 1] = FloatBits(float(slot));
    }
  }
  uint32_t slot = count + 7;
  for (const Question& question : Questions(keys))
    for (const Arg& arg : question.args) {
      if (arg.kind != Arg::kText && arg.kind != Arg::kWideText) continue;
      const uint32_t offset = static_cast<uint32_t>(members->init.size()) * 4;
      members->entries.push_back(
          MemberEntry(slot, ("Text" + std::to_string(slot)).c_str(), offset, kCharType, kTextBytes));
      ++slot;
      std::vector<uint32_t> words(kTextBytes / 4, 0);
      if (arg.kind == Arg::kText) {
        std::memcpy(words.data(), arg.text, std::min<size_t>(std::strlen(arg.text), kTextBytes - 1));
      } else {
        std::u16string wide;
        for (size_t i = 0; arg.text[i] != '\0' && i < kTextBytes / 2 - 1; ++i) wide += char16_t(arg.text[i]);
        std::memcpy(words.data(), wide.data(), wide.size() * 2);
      }
      members->init.insert(members->init.end(), words.begin(), words.end());
    }
  members->bufferSize = static_cast<uint32_t>(members->init.size()) * 4;
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "core", "CoreTrack", members, Track(keys));
}

std::string DemoCoreExpected(const DemoCoreScriptKeys& keys) {
  std::string out;
  for (const Question& question : Questions(keys))
    if (Written(question))
      out += std::string(question.what) + "|" + std::to_string(question.expected) + "\n";
  return out;
}

}  // namespace scriptdata
