// Compiled script files: variable descriptions, stored code, every file
// kind through the preloader, linking, and damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "kernel/stream/memorystream.h"
#include "script/code.h"
#include "script/scripttriggers.h"
#include "script/varsdesc.h"
#include "scriptdatatestsupport.h"

namespace {

using scriptdata::VarDesc;
using scriptdata::VarEntry;
using scriptdatatest::IntVar;

// Reads a description from bytes; the reader's state is returned too.
struct ParsedVars {
  // Owned: the destructor frees it, so ParseVars fills the struct in place through a pointer and
  // no copies of it are made.
  AIVarsDesc* desc = nullptr;
  // Needed beside desc, since a null desc also comes from a description with no variables.
  bool failed = false;
  std::string reason;
  ~ParsedVars() { VarsDesc_Free(&desc); }
};

void ParseVars(const scriptdata::Bytes& bytes, ParsedVars* out) {
  std::vector<uint8_t> copy = bytes.Get();
  MemoryStream stream = restest::StreamOver(copy);
  StreamReader stored(&stream, false);
  scriptio::Reader reader(stored, 0x1234);
  out->desc = VarsDesc_Load(reader);
  out->failed = reader.Failed();
  out->reason = reader.Reason();
}

TEST(ScriptVarsDescTest, StoredFormsAndNestedDescriptions) {
  // Cleared first, so that the check further down sees only the bare form read in this test.
  VarsDesc_ResetOldFormatSeen();
  {
    // A bare count: three entries, base 0, version 0.
    VarDesc bare{VarDesc::Form::kBare};
    // Stored in the order c, a, b with slots 2, 0, 1; the reader has to end up with a, b, c.
    bare.entries = {IntVar(2, "c", 8), IntVar(0, "a", 0), IntVar(1, "b", 4)};
    bare.bufferSize = 12;
    bare.init = {7, 8, 9};
    ParsedVars parsed;
    ParseVars(scriptdata::Bytes().Vars(bare), &parsed);
    ASSERT_NE(parsed.desc, nullptr) << parsed.reason;
    EXPECT_EQ(parsed.desc->mu32_Count, 3u);
    EXPECT_EQ(parsed.desc->mu32_Base, 0u);
    EXPECT_STREQ(parsed.desc->mp_Entries[2].mpsz_Name, "c");  // placed by slot index
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(parsed.desc->mp_Entries[i].mu32_Type2, 0x10000u);
    uint32_t third;
    std::memcpy(&third, parsed.desc->mp_Init + 8, 4);
    EXPECT_EQ(third, 9u);
    EXPECT_TRUE(VarsDesc_OldFormatSeen());
  }
  {
    // Version 2: spare words, nested descriptions for structures and
    // dynamic arrays, 0xABCD6666 for none.
    auto fields = std::make_shared<VarDesc>();
    fields->entries = {IntVar(0, "x", 0), IntVar(1, "y", 4)};
    fields->bufferSize = 8;
    // Variable offsets include the base: pair covers 16 to 32, list 32 to 52 and plain 52 to 72,
    // which is base 16 plus the 56 bytes of bufferSize.
    VarDesc v2{VarDesc::Form::kVersioned, 16, 2};
    VarEntry structure = IntVar(0, "pair", 16);
    structure.type = 0x2F0000;
    structure.size = 16;
    structure.nested = fields;
    structure.type2 = 0x20000;
    structure.skipped = 5;
    VarEntry array = IntVar(1, "list", 32);
    array.type = 0x4D0000;
    array.size = 20;
    array.nested = fields;
    VarEntry bareArray = IntVar(2, "plain", 52);
    bareArray.type = 0x4D0000;
    bareArray.size = 20;
    v2.entries = {structure, array, bareArray};
    v2.bufferSize = 56;
    ParsedVars parsed;
    ParseVars(scriptdata::Bytes().Vars(v2), &parsed);
    ASSERT_NE(parsed.desc, nullptr) << parsed.reason;
    EXPECT_EQ(parsed.desc->mu32_Base, 16u);
    EXPECT_EQ(parsed.desc->mp_Entries[0].mu32_Type2, 0x20000u);
    ASSERT_NE(parsed.desc->mp_Entries[0].mp_Nested, nullptr);
    EXPECT_STREQ(parsed.desc->mp_Entries[0].mp_Nested->mp_Entries[1].mpsz_Name, "y");
    EXPECT_NE(parsed.desc->mp_Entries[1].mp_Nested, nullptr);
    EXPECT_EQ(parsed.desc->mp_Entries[2].mp_Nested, nullptr);
    // The copy has nested descriptions of its own, so it can be freed here while the destructor of
    // parsed frees the original.
    AIVarsDesc* copy = VarsDesc_Copy(parsed.desc);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->mp_Entries[0].mp_Nested->mp_Entries[0].mpsz_Name, "x");
    EXPECT_NE(copy->mp_Entries[0].mp_Nested, parsed.desc->mp_Entries[0].mp_Nested);
    VarsDesc_Free(&copy);
  }
  {
    // Nothing described: no description, and no failure.
    ParsedVars parsed;
    ParseVars(scriptdata::Bytes().Vars(VarDesc{VarDesc::Form::kBase}), &parsed);
    EXPECT_EQ(parsed.desc, nullptr);
    EXPECT_FALSE(parsed.failed);
  }
}

TEST(ScriptVarsDescTest, DamagedDescriptionsAreRefused) {
  struct Case {
    const char* what;
    VarDesc desc;
  };
  // Two ints that fill 8 bytes. Each case takes a copy of this and changes one field, so a refusal
  // can be put down to that field.
  VarDesc good{VarDesc::Form::kBase};
  good.entries = {IntVar(0, "a", 0), IntVar(1, "b", 4)};
  good.bufferSize = 8;
  std::vector<Case> cases;
  cases.push_back({"slot index out of range", good});
  cases.back().desc.entries[1].slot = 2;
  cases.push_back({"slot used twice", good});
  // Slot 0 would be filled twice and slot 1 not at all.
  cases.back().desc.entries[1].slot = 0;
  cases.push_back({"variable outside its block", good});
  // Four bytes from offset 6 end at 10, past the 8 of the block.
  cases.back().desc.entries[1].offset = 6;
  cases.push_back({"count larger than the data", good});
  cases.back().desc.count = 0x10000000;
  cases.push_back({"below its base", good});
  // The first variable keeps offset 0, which is now 4 below where the block starts.
  cases.back().desc.base = 4;
  for (const Case& c : cases) {
    ParsedVars parsed;
    ParseVars(scriptdata::Bytes().Vars(c.desc), &parsed);
    EXPECT_EQ(parsed.desc, nullptr) << c.what;
    EXPECT_TRUE(parsed.failed) << c.what;
  }
  // A name length past the data, and a description cut short.
  scriptdata::Bytes longName;
  longName.U32(0xC0DEC0DE).U32(0).U32(1).U32(0).U32(0x140000).U32(0).U32(4).U32(0).U32(0).U32(0);
  longName.U32(0x7FFFFFFF).U32(0).U32(0).U32(0).U16(0).U16(0).U32(0);
  ParsedVars parsed;
  ParseVars(longName, &parsed);
  EXPECT_TRUE(parsed.failed);
  EXPECT_EQ(parsed.desc, nullptr);
}

TEST(ScriptCodeCellsTest, ConstantsKeepTheirWordCount) {
  // A string of 3 words: 5 words, 5 cells, the text from cell 2.
  std::vector<uint32_t> words = {0x170000, 3};
  // The 10 characters, their terminator and one more zero make 12 bytes, so 3 words.
  const char text[12] = "hello, ok!";
  uint32_t packed[3];
  std::memcpy(packed, text, 12);
  words.insert(words.end(), packed, packed + 3);
  // A trigger: 58 words, its 228 bytes packed from cell 1.
  std::vector<uint32_t> trigger(57);
  for (uint32_t i = 0; i < 57; ++i) trigger[i] = 0x1000 + i;
  words.push_back(0x310000);
  words.insert(words.end(), trigger.begin(), trigger.end());
  AICell* cells = AICode_ConvertCells(words.data(), words.size());
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells[0].mu32_Word0, 0x170000u);
  EXPECT_EQ(cells[1].mu32_Word0, 3u);
  // Text and trigger bytes lie packed across the cells, while the instruction still counts one
  // cell for each word it had in the file.
  EXPECT_STREQ(reinterpret_cast<const char*>(&cells[2]), "hello, ok!");
  EXPECT_EQ(AICode_CellInstructionLength(&cells[0], 0x170000), 5u);
  EXPECT_EQ(cells[5].mu32_Word0, 0x310000u);
  EXPECT_EQ(AICode_CellInstructionLength(&cells[5], 0x310000), 58u);
  EXPECT_EQ(std::memcmp(&cells[6], trigger.data(), 228), 0);
  // 5 cells for the string and 58 for the trigger put the end cell at index 63.
  EXPECT_TRUE(cells[63].IsEnd());
  AICode_FreeCells(cells);

  // A call by a name of 2 words: 5 cells, also once the call has kept its
  // resolution tag in the high half of the count's cell.
  const uint32_t vcall = 0x8310000, mcall = 0x8320000;
  // The first call is id, 0xFFFFFFFF, count and two name words: 5 cells. The second has one more
  // word before its count: 6 cells. The counts are therefore in cells 2 and 5 + 3 = 8.
  const uint32_t calls[] = {vcall, 0xFFFFFFFF, 2, 0x41414141, 0x41, mcall, 7, 0xFFFFFFFF, 2, 0x42424242, 0x42};
  AICell* named = AICode_ConvertCells(calls, sizeof(calls) / 4);
  ASSERT_NE(named, nullptr);
  // With the tag the cell reads 0x5A130002. The length has to come from the low half alone, or a
  // walk to the next instruction would leave the code.
  for (const uint32_t tag : {0u, 0x5A130000u}) {
    named[2].mu32_Word0 = 2 | tag;
    named[8].mu32_Word0 = 2 | tag;
    EXPECT_EQ(AICode_CellInstructionLength(&named[0], vcall), 5u) << tag;
    EXPECT_EQ(AICode_CellInstructionLength(&named[5], mcall), 6u) << tag;
  }
  AICode_FreeCells(named);
}

class ScriptFilesLoadTest : public scriptdatatest::ScriptFilesTest {};

constexpr uint32_t kRootModel = 0x1100, kChildModel = 0x1101, kFunction = 0x1200, kProcs = 0x1300,
                   kRules = 0x1400, kNames = 0x1500, kInstance = 0x1600, kObjectKey = 0x1700;

TEST_F(ScriptFilesLoadTest, ModelChainLoadsLinksAndLaysOutRootFirst) {
  // The object the child's object-reference constant and member name.
  auto* object = static_cast<uint32_t*>(mem::GetAllocator()->Alloc(16));
  // Requests for this key get the block above and need no file. Members and linked code hold its
  // address, so it is freed only after the instance has gone.
  loader_.Register(kObjectKey, object);

  auto rootMembers = std::make_shared<VarDesc>();
  rootMembers->entries = {IntVar(0, "a", 0), IntVar(1, "obj", 4)};
  rootMembers->entries[1].type = 0x190000;
  rootMembers->bufferSize = 8;
  // The second start value is a key; loading turns it into the object's address, checked in
  // words[1].
  rootMembers->init = {11, kObjectKey};
  scriptdata::Model root;
  root.members = rootMembers;
  Serve(kRootModel, scriptdata::ModelFile(root));

  // The child was compiled with base 16 but its father has 8 bytes.
  auto childMembers = std::make_shared<VarDesc>();
  // Placed behind the root's 8 bytes, the block moves from 16 to 8, and the offset of Speed moves
  // with it: 16 - 16 + 8 = 8.
  childMembers->base = 16;
  childMembers->entries = {IntVar(0, "Speed", 16, AIVarEntry::kFlagPartialReset)};
  childMembers->bufferSize = 4;
  childMembers->init = {5};
  scriptdata::Assembler track;
  // globalvar takes cells 0 to 2, Int 3 and 4, affect4 cell 5. The two references follow at 6 and
  // 8, with their values in 7 and 9 and the end cell at 10.
  track.Op("globalvar", {0, 4}).Int(42).Op("affect4");
  track.Id(0x190000, {3}).Id(0x190000, {kObjectKey});
  Serve(kFunction, scriptdata::FunctionFile("Track0", nullptr, track.Words()));
  scriptdata::Procedure proc{"OnHit", 0x1, nullptr, scriptdata::Assembler().Int(1).Words()};
  scriptdata::Procedure hidden{"OnHit", 0x0, nullptr, {}};
  // Both procedures have the same name and differ in flags. The hidden one comes first, so the
  // trigger and the signal lookup further down give different answers.
  Serve(kProcs, scriptdata::ProcListFile(nullptr, {hidden, proc}));
  scriptdata::Rule ruleA{"Alert", 1, 0};
  scriptdata::Rule ruleB{"Idle", 2, 5};
  // Just one group is declared, so the 5 of Idle matches none. The rule keeps its number and is
  // left out of group 0.
  Serve(kRules, scriptdata::RuleListFile(1, {ruleA, ruleB}, {77}));
  Serve(kNames, scriptdata::NameListFile(true, {{"one", "two", nullptr}}));
  scriptdata::Model child;
  child.father = kRootModel;
  child.members = childMembers;
  child.objects = {kObjectKey};
  child.names = std::make_pair(std::string("libname"), std::string("ModelClass"));
  // The last part has no served file behind its key and is not counted: the model still ends up
  // with 1 function.
  child.parts = {{kFunction, 0, -1}, {kProcs, 0, -2}, {kRules, 0, -3}, {kNames, 0, -4}, {0x9999, 0x10000000, -1}};
  Serve(kChildModel, scriptdata::ModelFile(child));

  VarDesc overrides{VarDesc::Form::kBase};
  // SPEED differs from Speed in case and has offset 0 in its own block. It still links to the
  // child's entry, so 99 lands at offset 8 of the instance; the other name links to nothing and
  // its 1 is dropped.
  overrides.entries = {IntVar(0, "SPEED", 0), IntVar(1, "unknown", 4)};
  overrides.bufferSize = 8;
  overrides.init = {99, 1};
  Serve(kInstance, scriptdata::InstanceFile(kChildModel, &overrides));

  Modifier_SCR* instance = LoadInstance(kInstance);
  ASSERT_NE(instance, nullptr);
  AIModel* model = instance->mp_Model;
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->mp_Father, nullptr);
  EXPECT_STREQ(model->mac_Name1, "libname");
  EXPECT_STREQ(model->mac_Name2, "ModelClass");
  EXPECT_EQ(model->mu32_FunctionCount, 1u);
  EXPECT_EQ(model->mu32_ProcListCount, 1u);
  EXPECT_EQ(model->mu32_RuleListCount, 1u);
  EXPECT_EQ(model->mu32_NameListCount, 1u);
  EXPECT_EQ(model->mau32_Objects[0], script::ToWord(object));

  // Root block first, the child's after it; the override matched by name.
  EXPECT_EQ(model->mp_Members->mu32_Base, 8u);
  EXPECT_EQ(model->mp_Members->mp_Entries[0].mu32_Offset, 8u);
  ASSERT_EQ(instance->mu32_BufferSize, 12u);
  uint32_t words[3];
  std::memcpy(words, instance->mp_Current, 12);
  EXPECT_EQ(words[0], 11u);
  EXPECT_EQ(words[1], script::ToWord(object));
  EXPECT_EQ(words[2], 99u);
  EXPECT_EQ(instance->mp_Overrides->mp_Entries[0].mp_Link, &model->mp_Members->mp_Entries[0]);
  EXPECT_EQ(instance->mp_Overrides->mp_Entries[1].mp_Link, nullptr);

  // Rules, groups and their records.
  const AIRuleList* rules = model->mpp_RuleLists[0];
  ASSERT_EQ(rules->mu32_GroupCount, 1u);
  EXPECT_EQ(rules->mp_Groups[0].mu32_Count, 1u);
  EXPECT_EQ(rules->mp_Groups[0].mpp_Rules[0], &rules->mp_Rules[0]);
  EXPECT_EQ(rules->mp_Rules[1].mu16_Group, 5u);
  ASSERT_EQ(instance->mu32_RuleCount, 2u);
  EXPECT_EQ(instance->mp_Groups[0].mi32_Choice, -1);
  // Rule names match without regard to case as well.
  EXPECT_EQ(instance->FindRule("idle"), 2u);

  // Linked code: special reference values stay, keys become objects; a
  // second link changes nothing.
  const AIFunction* function = model->mpp_Functions[0];
  AICell* cells = function->mp_Cells;
  EXPECT_EQ(cells[7].mu32_Word0, 3u);
  EXPECT_EQ(cells[9].mu32_Word0, script::ToWord(object));
  std::vector<AICell> before(cells, cells + 11);
  // Clearing the flags on both models makes the link go over the code again; an object address
  // taken for a key at this point would change cells[9].
  model->mu32_LinkFlags = 0;
  model->mp_Father->mu32_LinkFlags = 0;
  ScriptModel_Link(model);
  EXPECT_EQ(std::memcmp(before.data(), cells, before.size() * sizeof(AICell)), 0);

  // The track code runs against the instance's members.
  AIContext::Get()->BeginInstance(instance);
  AIInterpreter::Run(function, nullptr, nullptr, 0, instance->ma_Tracks[0].mp_RequestedResume);
  std::memcpy(words, instance->mp_Current, 4);
  EXPECT_EQ(words[0], 42u);

  // A trigger binds the first procedure callable by name; releasing a
  // procedure list changes the generation that signal caches compare.
  AITrigger trigger{};
  trigger.m_Head.mu32_ListKey = kProcs;
  std::strcpy(trigger.m_Head.mac_ProcedureName, "OnHit");
  ScriptTrigger_Resolve(&trigger.m_Head);
  // The trigger passes over entry 0, whose flags are 0, and takes entry 1.
  EXPECT_EQ(script::FromWord(trigger.m_Head.mw_Procedure), &model->mpp_ProcLists[0]->mp_Procedures[1]);
  AISignalCache cache;
  AISignalLookup lookup;
  lookup.mpsz_Name = "OnHit";
  lookup.mp_Model = model;
  lookup.mp_Cache = &cache;
  // The signal lookup does not skip the entry with no flags, so the same name gives entry 0.
  EXPECT_EQ(ScriptSignal_Resolve(lookup), &model->mpp_ProcLists[0]->mp_Procedures[0]);
  const uint8_t generation = ScriptProcList_Generation();
  // The release reaches the procedure lists, so pointers taken from the model above are not used
  // after this line.
  instance->Unregister(true);
  EXPECT_NE(ScriptProcList_Generation(), generation);
  mem::GetAllocator()->Free(object);
}

TEST_F(ScriptFilesLoadTest, ModelNamesNeedExactly512TrailingBytes) {
  struct Case {
    uint32_t extra;
    bool named;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    scriptdata::Model model;
    model.objects = {1, 2};
    model.trailingBytes = c.extra;
    if (c.named) model.names = std::make_pair(std::string("first"), std::string("second"));
    // One byte short of 512. It replaces the extra of 1, which then serves only to give this case
    // its own key.
    if (!c.named) model.trailingBytes = 511;
    Serve(kRootModel + c.extra, scriptdata::ModelFile(model));
    AIModel* loaded = LoadThrough<AIModel>(kRootModel + c.extra, ScriptModel_Read);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->mac_Name1, c.named ? "first" : "");
    ScriptModel_Release(&loaded);
  }
}

TEST_F(ScriptFilesLoadTest, DamagedFilesAreRefusedWithoutLeavingRequests) {
  scriptdata::Model tooMany;
  tooMany.objects = {1, 2, 3, 4, 5, 6};
  tooMany.father = kRootModel + 1;  // never asked for: the model is refused
  Serve(kChildModel, scriptdata::ModelFile(tooMany));
  EXPECT_EQ(LoadThrough<AIModel>(kChildModel, ScriptModel_Read), nullptr);

  // Code whose last instruction is cut, and a rule count past the data.
  Serve(kFunction, scriptdata::FunctionFile("Cut", nullptr, {0x160000, 1, 2}));
  EXPECT_EQ(LoadThrough<AIFunction>(kFunction, ScriptFunction_Read), nullptr);
  scriptdata::Bytes rules;
  rules.U16(0xC0DE).U16(3).U16(0xFFFF);
  Serve(kRules, scriptdata::ResourceFile(rules));
  EXPECT_EQ(LoadThrough<AIRuleList>(kRules, ScriptRuleList_Read), nullptr);

  // Random damage to a whole procedure list and model: refused or read,
  // never read out of bounds (the sanitizers watch), never leaked.
  auto members = std::make_shared<VarDesc>();
  members->entries = {IntVar(0, "count", 0)};
  members->bufferSize = 4;
  members->init = {3};
  scriptdata::Procedure proc{"Run", 1, members, scriptdata::Assembler().Int(1).Int(2).Op("intplus").Words()};
  const std::vector<uint8_t> list = scriptdata::ProcListFile(members.get(), {proc, proc});
  scriptdata::Model model;
  model.members = members;
  model.objects = {7};
  const std::vector<uint8_t> modelFile = scriptdata::ModelFile(model);
  // The seed is fixed, so a failing round comes up again with the same bytes.
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    const bool isList = round % 2 == 0;
    std::vector<uint8_t> bytes = isList ? list : modelFile;
    const int flips = 1 + static_cast<int>(random() % 4);
    // The first 32 bytes stay as they are, both here and when the file is cut, so the damage falls
    // on what comes after them.
    for (int f = 0; f < flips; ++f) bytes[32 + random() % (bytes.size() - 32)] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) bytes.resize(32 + random() % (bytes.size() - 32));
    // A key for each round, 0x5000 to 0x512B, keeps a round from getting an earlier round's file.
    const uint32_t key = 0x5000 + round;
    Serve(key, bytes);
    if (isList) {
      AIProcList* loaded = LoadThrough<AIProcList>(key, ScriptProcList_Read);
      // Called for refused files as well, with loaded null. The outcome of a round is not checked,
      // since a changed byte can leave the file readable.
      ScriptProcList_Release(&loaded);
    } else {
      AIModel* loaded = LoadThrough<AIModel>(key, ScriptModel_Read);
      ScriptModel_Release(&loaded);
    }
  }
}

}  // namespace
