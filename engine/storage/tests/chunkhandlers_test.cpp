// Element handler tables, element types registered by other subsystems and
// their release, class custom readers and writers, the object visitor, the
// nesting limit of readers, and the registry's iterators and lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/text/hashname.h"
#include "reflectiontestsupport.h"

namespace storagetest {
namespace {

using reflx::MakeTypeWord;

// Reads the root chunk's header, then hands the rest to ReadObject, which needs that header
// already consumed. A stream too short for a header gives false before the object is touched. The
// reader works on the vector's own storage, so a temporary passed as `bytes` is fine: it lives
// until the call's full expression ends.
bool ReadStream(reflx::IdentifiableServicesInterface& services, const std::vector<uint8_t>& bytes, bool swap,
                void* object, uint32_t mask = 255, data::ChunkWriter* unrecognised = nullptr) {
  data::ChunkReader reader(bytes.data(), bytes.size(), swap);
  data::ChunkHeader header;
  return reader.ReadHeader(&header) && services.ReadObject(object, reader, header, mask, unrecognised);
}

TEST(ChunkHandlers, TablesHoldExactlyTheBuiltInHandlersUntilOthersRegister) {
  reflx::IdentifiableServices services;
  for (uint32_t code = 0; code < reflx::kScalarTypeCount; ++code) {
    // The scalar codes that have handlers before any subsystem registers one; 51 and 40, used
    // further down, are not among them, so the tests there register their own.
    const bool builtIn = code <= 6 || code == 16 || code == 32 || code == 39;
    EXPECT_EQ(services.GetScalarReader(code) != nullptr, builtIn) << code;
    EXPECT_EQ(services.GetScalarWriter(code) != nullptr, builtIn) << code;
  }
  for (uint32_t kind = 0; kind < reflx::kContainerKindCount; ++kind) {
    const bool array = kind == 4 || kind == 5;
    EXPECT_EQ(services.GetContainerReader(kind) != nullptr, array) << kind;
    EXPECT_EQ(services.GetContainerWriter(kind) != nullptr, array) << kind;
    EXPECT_EQ(services.GetContainerVisitor(kind) != nullptr, array) << kind;
  }
  // Codes and kinds read from a stream can lie outside the tables.
  EXPECT_EQ(services.GetScalarReader(0x3FF), nullptr);
  EXPECT_EQ(services.GetContainerWriter(0x3FF), nullptr);
  // Registering outside the table must be dropped and not written past its end: the lookup of
  // 0x3FF below still answers null after it.
  services.RegisterScalarType(0x3FF, services.GetScalarWriter(5), services.GetScalarReader(5));
  services.RegisterContainerKind(9, nullptr, nullptr, nullptr);
  EXPECT_EQ(services.GetScalarReader(0x3FF), nullptr);

  // A handler is a plain function pointer with no tie to one code, so the pair of code 5 can serve
  // code 70 as well.
  services.RegisterScalarType(70, services.GetScalarWriter(5), services.GetScalarReader(5));
  EXPECT_EQ(services.GetScalarReader(70), services.GetScalarReader(5));
  // A kind may come with a reader and a writer but no visitor; the missing one stays null in the
  // table.
  services.RegisterContainerKind(2, services.GetContainerWriter(5), services.GetContainerReader(5), nullptr);
  EXPECT_EQ(services.GetContainerReader(2), services.GetContainerReader(5));
  EXPECT_EQ(services.GetContainerVisitor(2), nullptr);
}

// Strings (type 51) as a subsystem would store them: a 32-bit length, then
// the characters; held in engine-allocated blocks.
char* NewString(const char* text) {
  const size_t length = std::strlen(text);
  // One byte more than the length, so that the copy below takes the terminator along. The block
  // belongs to the caller and must go back through the same allocator's Free.
  auto* s = static_cast<char*>(mem::GetAllocator()->Alloc(length + 1));
  std::memcpy(s, text, length + 1);
  return s;
}

// Each cell must hold null or a block from the engine allocator on entry, because a string already
// there is freed when its replacement arrives. Returning false stops at the failing element: the
// cells before it hold new strings, it and the later ones keep what they had, so the object can
// still be released.
bool ReadStrings(const reflx::ReadContext& context, const reflx::MemberDescriptor&, void* cells, uint32_t count) {
  auto** strings = static_cast<char**>(cells);
  data::ChunkReader& reader = *context.m_pReader;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    // The length is compared with the bytes left before anything is allocated. Without that, a
    // damaged length of 0xFFFFFFFF would make length + 1u wrap to 0, and the terminator would be
    // written far outside the block.
    if (!reader.ReadU32(&length) || length > reader.GetLimit() - reader.GetPos()) return false;
    auto* s = static_cast<char*>(mem::GetAllocator()->Alloc(length + 1u));
    reader.ReadBytes(s, length);
    s[length] = 0;
    // The old string goes only once the new one is complete, so a failed read leaves no cell
    // pointing at freed memory.
    if (strings[i]) mem::GetAllocator()->Free(strings[i]);
    strings[i] = s;
  }
  return true;
}

// Writes the layout that ReadStrings expects. The terminator is not stored; the reader adds it
// back.
void WriteStrings(const reflx::WriteContext& context, const reflx::MemberDescriptor&, const void* cells,
                  uint32_t count) {
  const auto* strings = static_cast<const char* const*>(cells);
  for (uint32_t i = 0; i < count; ++i) {
    // A null string is stored as length 0, so it does not come back as null: ReadStrings makes a
    // one-byte block holding an empty string, which the owner has to free like any other.
    const uint32_t length = strings[i] ? static_cast<uint32_t>(std::strlen(strings[i])) : 0;
    context.m_pWriter->WriteU32(length);
    context.m_pWriter->WriteBytes(strings[i], length);
  }
}

// Shared references (type 40) store their word only.
bool ReadSharedWords(const reflx::ReadContext& context, const reflx::MemberDescriptor&, void* cells, uint32_t count) {
  // Only the word is filled in; m_pObject keeps what the cell held before. The round-trip test
  // finds it null because its array gets new cells.
  auto* refs = static_cast<reflx::SharedRef*>(cells);
  for (uint32_t i = 0; i < count; ++i)
    if (!context.m_pReader->ReadU32(&refs[i].m_Word)) return false;
  return true;
}

void WriteSharedWords(const reflx::WriteContext& context, const reflx::MemberDescriptor&, const void* cells,
                      uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) context.m_pWriter->WriteU32(static_cast<const reflx::SharedRef*>(cells)[i].m_Word);
}

// Counts its own deletions, which lets a test see when a reference release really deleted the
// object. The counter must outlive the object.
class Counted : public reflx::SharedObject {
 public:
  explicit Counted(int* deleted) : m_pDeleted(deleted) {}
  ~Counted() override { ++*m_pDeleted; }
  int* m_pDeleted;
};

constexpr uint32_t kHolder = 0x51510000;
// Has no destructor, so whoever fills one from a stream must pass it to HolderReflection::Release,
// or its arrays and title leak.
struct Holder {
  reflx::DynamicArray names;
  reflx::DynamicArray shared;
  char* title;
};

// Registers Holder together with handlers for its two element types. The second argument of
// MakeTypeWord is the container kind: 5 for the dynamic arrays, 1 for the single title. The two
// array descriptors are kept because ReleaseDynamicArray learns from them how to release the
// elements.
struct HolderReflection : Reflection {
  HolderReflection() {
    m_Services.RegisterScalarType(reflx::kTypeString, WriteStrings, ReadStrings);
    m_Services.RegisterScalarType(reflx::kTypeSharedObject, WriteSharedWords, ReadSharedWords);
    m_Registrator.RegisterClass(0, kHolder, "Holder", sizeof(Holder), alignof(Holder), nullptr, nullptr, nullptr);
    m_pNames = &Member(kHolder, 1, MakeTypeWord(reflx::kTypeString, 5), offsetof(Holder, names), sizeof(reflx::DynamicArray));
    m_pShared =
        &Member(kHolder, 2, MakeTypeWord(reflx::kTypeSharedObject, 5), offsetof(Holder, shared), sizeof(reflx::DynamicArray));
    Member(kHolder, 3, MakeTypeWord(reflx::kTypeString, 1), offsetof(Holder, title), sizeof(char*));
  }
  // The arrays go through their descriptors, so their strings and references are released with
  // them. The title is a lone pointer and is freed by hand, then cleared so that a second call
  // does not free it again.
  void Release(Holder& h) {
    reflx::ReleaseDynamicArray(h.names, *m_pNames);
    reflx::ReleaseDynamicArray(h.shared, *m_pShared);
    if (h.title) mem::GetAllocator()->Free(h.title);
    h.title = nullptr;
  }
  reflx::MemberDescriptor* m_pNames;
  reflx::MemberDescriptor* m_pShared;
};

TEST(ChunkHandlers, RegisteredElementTypesRoundTripAndChangedArraysReleaseTheirElements) {
  // Stands outside the loop and before the first allocation, so the count at the end covers both
  // byte orders.
  CountingAllocator blocks;
  for (bool swap : {false, true}) {
    HolderReflection r;
    // The arrays of the source lie on the stack and only the strings are allocated. The source
    // therefore must not go to Release, which would hand stack memory to the allocator.
    char* names[] = {NewString("alpha"), NewString("beta")};
    reflx::SharedRef refs[3] = {{nullptr, 7}, {nullptr, 8}, {nullptr, 9}};
    Holder source{{names, 2, 2}, {refs, 3, 3}, NewString("solo")};
    data::ChunkWriter writer(swap);
    r.m_Services.WriteObject(&source, writer, kHolder, 0, 255);
    // The stream holds its own copy of the characters, so the source strings can be freed before
    // the read.
    for (char* n : names) mem::GetAllocator()->Free(n);
    mem::GetAllocator()->Free(source.title);

    // The target holds one name and two shared objects: the stored counts
    // differ, so its elements are released first (the last reference of
    // the first object deletes it; the second keeps one of its two).
    int deleted = 0;
    auto* once = new Counted(&deleted);
    auto* twice = new Counted(&deleted);
    twice->m_RefCount = 2;
    Holder target{};
    // This array and the one for the references come from the engine allocator because the read
    // replaces them and gives the old blocks back to it.
    auto* oldNames = static_cast<char**>(mem::GetAllocator()->Alloc(sizeof(char*)));
    oldNames[0] = NewString("stale");
    target.names = reflx::DynamicArray{oldNames, 1, 1};
    auto* oldRefs = static_cast<reflx::SharedRef*>(mem::GetAllocator()->Alloc(2 * sizeof(reflx::SharedRef)));
    oldRefs[0] = reflx::SharedRef{once, 1};
    oldRefs[1] = reflx::SharedRef{twice, 2};
    target.shared = reflx::DynamicArray{oldRefs, 2, 2};
    target.title = NewString("old title");

    ASSERT_TRUE(ReadStream(r.m_Services, writer.GetBytes(), swap, &target));
    // The release took one reference from each old object: `once` had no other and was deleted,
    // while `twice` went from 2 to 1.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(twice->m_RefCount, 1u);
    ASSERT_EQ(target.names.m_Count, 2u);
    EXPECT_STREQ(static_cast<char**>(target.names.m_pData)[0], "alpha");
    EXPECT_STREQ(static_cast<char**>(target.names.m_pData)[1], "beta");
    ASSERT_EQ(target.shared.m_Count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(static_cast<reflx::SharedRef*>(target.shared.m_pData)[i].m_pObject, nullptr);
      // The words 7, 8 and 9 come back, with no object attached to them.
      EXPECT_EQ(static_cast<reflx::SharedRef*>(target.shared.m_pData)[i].m_Word, 7 + i);
    }
    EXPECT_STREQ(target.title, "solo");

    // A stored empty array empties the member and frees its strings.
    Holder empty{{nullptr, 0, 0}, {nullptr, 0, 0}, nullptr};
    // The null title is written as length 0, so after this read the target holds an empty string
    // in place of "solo", and Release below frees it.
    data::ChunkWriter emptyWriter(swap);
    r.m_Services.WriteObject(&empty, emptyWriter, kHolder, 0, 255);
    ASSERT_TRUE(ReadStream(r.m_Services, emptyWriter.GetBytes(), swap, &target));
    EXPECT_EQ(target.names.m_Count, 0u);
    EXPECT_EQ(target.shared.m_Count, 0u);
    r.Release(target);
    // The remaining reference is the test's own. Deleting the object here raises the counter to 2,
    // which also shows that the reads did not delete it earlier.
    delete twice;
    EXPECT_EQ(deleted, 2);
  }
  // Every string and array the reads made was freed by the release rules.
  EXPECT_EQ(blocks.GetLiveBlocks(), 0);
}

TEST(ChunkHandlers, DamagedStreamsOfRegisteredTypesFailWithoutLeaks) {
  CountingAllocator blocks;
  HolderReflection r;
  char* names[] = {NewString("north"), NewString("south"), NewString("east")};
  reflx::SharedRef refs[2] = {{nullptr, 1}, {nullptr, 2}};
  Holder source{{names, 3, 3}, {refs, 2, 2}, NewString("compass")};
  data::ChunkWriter writer(false);
  r.m_Services.WriteObject(&source, writer, kHolder, 0, 255);
  for (char* n : names) mem::GetAllocator()->Free(n);
  mem::GetAllocator()->Free(source.title);
  // The callback tells ReadDamaged whether a damaged copy was still readable. Some copies may well
  // be, for instance when only a character of a string changed, so the check below asks for some
  // failures and not for all.
  const uint32_t failures = ReadDamaged(writer.GetBytes(), 144u, 2000, [&](const std::vector<uint8_t>& d) {
    Holder h{};
    const bool read = ReadStream(r.m_Services, d, false, &h);
    // Runs after failed reads too: whatever a read leaves behind halfway must be in a state that
    // Release can take apart.
    r.Release(h);
    return read;
  });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(blocks.GetLiveBlocks(), 0);
}

// A class that stores a word of its own in a chunk of its own.
constexpr uint32_t kCustomClass = 0xC1A55, kCustomBase = 0xBA5E, kCustomChunk = 0xC0;
// The first word is described by the parent class and the last by the class itself. The middle one
// has no member descriptor, so only OwnWord moves it to and from the stream.
struct CustomObject {
  uint32_t base;
  uint32_t own;
  uint32_t member;
};

// Read is offered a child chunk and returns 1 when it has taken it. Returning 0 for a hash it does
// not know leaves the payload unread, so the usual handling can still read that child.
class OwnWord final : public reflx::CustomSerializer {
 public:
  int32_t Read(void* object, const reflx::CustomContext& context) override {
    // The context carries its data as an untyped pointer. The tag and the size are what tell a
    // serializer which structure the pointer may be cast to.
    EXPECT_EQ(context.m_TypeTag, reflx::kCustomReadTag);
    EXPECT_EQ(context.m_Size, sizeof(reflx::CustomReadData));
    const auto* read = static_cast<const reflx::CustomReadData*>(context.m_pData);
    m_Seen.push_back(read->m_ChildHash);
    if (read->m_ChildHash != kCustomChunk) return 0;
    return read->m_pReader->ReadU32(&static_cast<CustomObject*>(object)->own) ? 1 : 0;
  }
  void Write(const void* object, const reflx::CustomContext& context) override {
    EXPECT_EQ(context.m_TypeTag, reflx::kCustomWriteTag);
    EXPECT_EQ(context.m_Size, sizeof(data::ChunkWriter*));
    // For writing, the data is a pointer to the writer pointer, hence the double dereference and
    // the pointer-sized m_Size above.
    data::ChunkWriter& writer = **static_cast<data::ChunkWriter**>(context.m_pData);
    // The chunk becomes one more child of the object's chunk and must be closed before returning,
    // or the members that follow would land inside it.
    writer.OpenChunk(data::MakeChunkId(kCustomChunk, MakeTypeWord(5, 1)));
    writer.WriteU32(static_cast<const CustomObject*>(object)->own);
    writer.CloseChunk();
  }
  std::vector<uint32_t> m_Seen;
};

TEST(ChunkHandlers, ClassCustomChunksFollowTheParentPartsAndAreReadByTheClass) {
  for (bool swap : {false, true}) {
    Reflection r;
    // Made anew for each byte order, so m_Seen holds the children of a single read.
    OwnWord custom;
    r.m_Registrator.RegisterClass(0, kCustomBase, "Base", 4, 4, nullptr, nullptr, nullptr);
    r.Member(kCustomBase, 1, MakeTypeWord(5, 1), offsetof(CustomObject, base), 4);
    r.m_Registrator.RegisterClass(0, kCustomClass, "Custom", sizeof(CustomObject), 4, nullptr, nullptr, &custom);
    // Makes the base a part of the custom class: its member is stored in a chunk of its own, named
    // by the parent's hash, ahead of the other children.
    r.m_Registrator.AddParent(kCustomClass, kCustomBase);
    r.Member(kCustomClass, 2, MakeTypeWord(5, 1), offsetof(CustomObject, member), 4);
    const CustomObject source{11, 22, 33};
    data::ChunkWriter writer(swap);
    r.m_Services.WriteObject(&source, writer, kCustomClass, 0, 255);

    // Children in order: parent part, the class's own chunk, the member.
    data::ChunkReader reader(writer.GetBytes().data(), writer.GetBytes().size(), swap);
    data::ChunkHeader root, child;
    ASSERT_TRUE(reader.ReadHeader(&root));
    ASSERT_EQ(root.m_ChildCount, 3u);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(reader.ReadHeader(&child));
      order.push_back(child.GetHash());
      // Skipping the payload puts the reader on the next sibling's header; otherwise the next
      // ReadHeader would go down into this child.
      ASSERT_TRUE(reader.Skip(child.GetPayloadSize()));
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{kCustomBase, kCustomChunk, 2}));

    CustomObject target{};
    ASSERT_TRUE(ReadStream(r.m_Services, writer.GetBytes(), swap, &target));
    EXPECT_EQ(target.base, 11u);
    EXPECT_EQ(target.own, 22u);
    EXPECT_EQ(target.member, 33u);
    // The class's reader is asked about every selected child of its own
    // chunk first; what it declines goes the usual way.
    EXPECT_EQ(custom.m_Seen, (std::vector<uint32_t>{kCustomBase, kCustomChunk, 2}));
  }
}

// Records the walk as text.
class Trace final : public reflx::ObjectVisitor {
 public:
  // An object opens as "{name hash/kind/type ", so an element of the fixed array of cells shows as
  // "{Cell 2/4/32 " and the root as "{Walked 3/0/32 ".
  void BeginObject(void*, uint32_t classHash, uint32_t kind, uint32_t typeCode, const char* name) override {
    m_Text += "{" + std::string(name) + " " + std::to_string(classHash) + "/" + std::to_string(kind) + "/" +
              std::to_string(typeCode) + " ";
  }
  void BeginMember(const char* name, uint32_t typeWord, void* address) override {
    m_Text += std::string(name) + ":" + std::to_string(reflx::KindOf(typeWord));
    // Addresses change from run to run, so they are kept apart from the text, in the order the
    // members were begun.
    m_Addresses.push_back(address);
  }
  void EndMember() override { m_Text += "; "; }
  void ArrayHeader(uint32_t count, const uint32_t* dimensions) override {
    m_Text += "[";
    for (uint32_t i = 0; i < count; ++i) m_Text += std::to_string(dimensions[i]);
    m_Text += "]";
  }
  void ExtraDescriptor(uint32_t extra) override { m_Text += "+" + std::to_string(extra) + " "; }
  void EndObject() override { m_Text += "} "; }
  std::string m_Text;
  std::vector<void*> m_Addresses;
};

TEST(ChunkHandlers, VisitorWalksPartsMembersArraysAndExtras) {
  Reflection r;
  struct Cell {
    uint16_t v;
  };
  // Registered below as class 3. Its first word is left to the parent class, whose offset 0
  // matches because the parent part starts where the object does.
  struct Walked {
    uint32_t base;
    Cell pair[2];
    reflx::DynamicArray cells;
    Cell one;
    uint32_t hidden;
  };
  r.m_Registrator.RegisterClass(0, 1, "Base", 4, 4, nullptr, nullptr, nullptr);
  r.Member(1, 10, MakeTypeWord(5, 1), offsetof(Walked, base), 4).m_pName = "base";
  r.m_Registrator.RegisterClass(0, 2, "Cell", sizeof(Cell), 2, nullptr, nullptr, nullptr);
  r.Member(2, 20, MakeTypeWord(3, 1), 0, 2).m_pName = "v";
  // The last argument is the class's extra value, which the visitor reports after the members, as
  // "+77 ".
  r.m_Registrator.RegisterClassEx(0, 3, "Walked", sizeof(Walked), 4, nullptr, nullptr, nullptr, 77);
  r.m_Registrator.AddParent(3, 1);
  // The last argument names the class of the elements, here 2 for Cell; type code 32 alone only
  // says that they are objects.
  r.Member(3, 30, MakeTypeWord(32, 4), offsetof(Walked, pair), sizeof(Walked::pair), 2).m_pName = "pair";
  r.Member(3, 31, MakeTypeWord(32, 5), offsetof(Walked, cells), sizeof(reflx::DynamicArray), 2).m_pName = "cells";
  r.Member(3, 32, MakeTypeWord(32, 1), offsetof(Walked, one), sizeof(Cell), 2).m_pName = "one";
  // The third argument of MakeTypeWord is the category that the mask is tested against. With 4
  // here, the walk with mask 1 passes this member over and the walk with mask 4 shows it.
  r.Member(3, 33, MakeTypeWord(5, 1, 4), offsetof(Walked, hidden), 4).m_pName = "hidden";

  // Lent to the dynamic array from the stack, which works because the array is only walked and not
  // released.
  Cell three[3] = {};
  Walked w{};
  w.cells = reflx::DynamicArray{three, 3, 3};
  Trace trace;
  r.m_Services.VisitObject(&w, 3, 0, &trace, 1);
  EXPECT_EQ(trace.m_Text,
            "{Walked 3/0/32 {Base 1/0/32 base:1; } "
            "pair:4[2]{Cell 2/4/32 v:1; } {Cell 2/4/32 v:1; } ; "
            "cells:5[3]{Cell 2/5/32 v:1; } {Cell 2/5/32 v:1; } {Cell 2/5/32 v:1; } ; "
            "one:1{Cell 2/1/32 v:1; } ; +77 } ");
  // Members are reported at their addresses, elements at theirs.
  ASSERT_GE(trace.m_Addresses.size(), 5u);
  // The order is base, pair, the `v` of pair[0], the `v` of pair[1], cells and so on. Index 3 is
  // thus the `v` of pair[1], which lies at offset 0 and so shares the element's address.
  EXPECT_EQ(trace.m_Addresses[0], &w.base);
  EXPECT_EQ(trace.m_Addresses[1], &w.pair);
  EXPECT_EQ(trace.m_Addresses[3], &w.pair[1]);
  // The mask selects: the hidden member shows with its category.
  Trace withHidden;
  r.m_Services.VisitObject(&w, 3, 0, &withHidden, 4);
  EXPECT_NE(withHidden.m_Text.find("hidden:1"), std::string::npos);
  EXPECT_EQ(withHidden.m_Text.find("base:1"), std::string::npos);
  // An unregistered class is not walked.
  Trace none;
  r.m_Services.VisitObject(&w, 99, 0, &none, 255);
  EXPECT_TRUE(none.m_Text.empty());
}

// A tree: each node holds its children in a dynamic array of nodes.
constexpr uint32_t kNode = 0x40DE, kKids = 1;
struct Node {
  reflx::DynamicArray kids;
};
// The destroy function gets only the node, so the descriptor it needs has to be reachable from
// outside. It must be set before the first node is destroyed.
const reflx::MemberDescriptor* g_pKids = nullptr;
// Releases the children of a node but not the node itself, which lies in its parent's array or on
// the stack. As it is registered as the class's destroy function, releasing an array of nodes
// comes back here for the level below.
void DestroyNode(void* node) { reflx::ReleaseDynamicArray(static_cast<Node*>(node)->kids, *g_pKids); }

// A chain of `depth` nodes, nested as the writer would nest them.
std::vector<uint8_t> Chain(uint32_t depth) {
  data::ChunkWriter w(false);
  const uint8_t one = 1;
  for (uint32_t level = 0; level < depth; ++level) {
    // The root has container kind 0; each deeper node is an element of a dynamic array and has
    // kind 5.
    w.BeginObjectChunk(data::MakeChunkId(kNode, MakeTypeWord(32, level ? 5 : 0)));
    // The deepest node gets no member chunk, which ends the chain.
    if (level + 1 == depth) break;
    w.OpenChunk(data::MakeChunkId(kKids, MakeTypeWord(32, 5)));
    w.WriteU32(0);
    w.WriteU32(1);
    w.WriteBytes(&one, 1);
    w.WriteU32(1);
  }
  // Closes from the inside out. For a depth of 2 the open chunks are node, member, node: the first
  // round ends the inner node and closes the member, the second ends the root and has no member
  // left to close.
  for (uint32_t level = 0; level < depth; ++level) {
    w.EndObjectChunk();
    if (level + 1 < depth) w.CloseChunk();
  }
  return w.GetBytes();
}

TEST(ChunkHandlers, ReadersRefuseStreamsNestedBeyondTheLimit) {
  Reflection r;
  r.m_Registrator.RegisterClass(0, kNode, "Node", sizeof(Node), alignof(Node), nullptr, DestroyNode, nullptr);
  g_pKids = &r.Member(kNode, kKids, MakeTypeWord(32, 5), offsetof(Node, kids), sizeof(reflx::DynamicArray), kNode);
  const uint32_t deepest = data::kMaxChunkDepth / 2;  // each level: a node and its member
  // The middle two depths stand on both sides of the limit. A chain of n nodes opens 2n - 1
  // chunks, so for an even limit L the deepest accepted chain opens L - 1 and the next one L + 1.
  for (uint32_t depth : {2u, deepest, deepest + 1, 100000u}) {
    Node root{};
    const bool read = ReadStream(r.m_Services, Chain(depth), false, &root);
    EXPECT_EQ(read, depth <= deepest) << depth;
    if (read) {
      uint32_t levels = 1;
      // Each node of the chain has one child, so following the first element and starting at 1 for
      // the root gives the depth back.
      for (const Node* n = &root; n->kids.m_Count == 1; n = static_cast<const Node*>(n->kids.m_pData)) ++levels;
      EXPECT_EQ(levels, depth);
    }
    // Needed after a refused read as well, since the levels read before the refusal may already
    // have been allocated.
    DestroyNode(&root);
  }
  // Parent parts nest the same way: a class that names itself its parent.
  r.m_Registrator.AddParent(kNode, kNode);
  data::ChunkWriter w(false);
  // Each part is named by the class that is its own parent, so the reader finds a known parent at
  // each level and only the nesting limit stops it.
  for (int i = 0; i < 5000; ++i) w.BeginObjectChunk(data::MakeChunkId(kNode, MakeTypeWord(32, 0)));
  for (int i = 0; i < 5000; ++i) w.EndObjectChunk();
  Node root{};
  EXPECT_FALSE(ReadStream(r.m_Services, w.GetBytes(), false, &root));
  DestroyNode(&root);
  // Damaged trees fail or read, never fault.
  const uint32_t failures = ReadDamaged(Chain(deepest), 3144u, 2000, [&](const std::vector<uint8_t>& d) {
    Node n{};
    const bool ok = ReadStream(r.m_Services, d, false, &n);
    DestroyNode(&n);
    return ok;
  });
  EXPECT_GT(failures, 0u);
  // The descriptor came from the reflection that ends with this test, so the pointer must not stay
  // behind.
  g_pKids = nullptr;
}

TEST(ClassRegistrator, IteratorsWalkEveryRecordAndLookupsById) {
  reflx::ClassRegistrator registrator;
  registrator.RegisterClassEx(1, 100, "Hundred", 8, 4, nullptr, nullptr, nullptr, 5);
  registrator.RegisterClass(1, 200, "TwoHundred", 8, 4, nullptr, nullptr, nullptr);
  registrator.GetClass(300);  // looked up only: a record, not registered
  EXPECT_EQ(registrator.FindClass(100)->m_Extra, 5u);
  EXPECT_EQ(registrator.FindClass(200)->m_Extra, 0u);

  std::vector<uint32_t> seen;
  // Begin, End and Clone each hand out an iterator that the caller must give back with Destroy.
  reflx::ClassIterator* it = registrator.Begin();
  reflx::ClassIterator* end = registrator.End();
  ASSERT_NE(it, nullptr);
  ASSERT_NE(end, nullptr);
  while (!it->Equals(*end)) {
    seen.push_back(it->GetClassHash());
    EXPECT_EQ(it->GetClass(), registrator.FindClass(it->GetClassHash()));
    reflx::ClassIterator* copy = it->Clone();
    EXPECT_TRUE(copy->Equals(*it));
    // Moves the copy while the original stays, then the original follows. They compare equal again
    // only if the clone has a position of its own and both ways of advancing take the same step,
    // also from the last record to the end.
    ++*copy;
    it->Next();
    EXPECT_TRUE(copy->Equals(*it));
    copy->Destroy();
  }
  it->Destroy();
  end->Destroy();
  // Sorted so that the check does not depend on the order of the walk. The class that was only
  // looked up, 300, is among the results.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<uint32_t>{100, 200, 300}));

  // Lookups by class hash make the record of an absent class; the const
  // forms answer the same records.
  reflx::MemberDescriptor m{7, MakeTypeWord(5, 1, 3), 0, 4, 0, false, nullptr};
  // The registry keeps the pointer and not a copy, as the lookups below answer &m itself, so the
  // descriptor must outlive its use there.
  registrator.AddMember(100, &m);
  EXPECT_EQ(registrator.FindMemberById(100, 7), &m);
  EXPECT_EQ(registrator.FindMemberTypedById(100, 7, MakeTypeWord(5, 1)), &m);
  // The container kind is part of the match: m is a single value of type 5, so asking for an array
  // of type 5 finds nothing.
  EXPECT_EQ(registrator.FindMemberTypedById(100, 7, MakeTypeWord(5, 4)), nullptr);
  // Answers null for the member but leaves a record for class 400 behind, which the count below
  // includes.
  EXPECT_EQ(registrator.FindMemberById(400, 7), nullptr);
  const reflx::ClassRegistratorInterface& constant = registrator;
  EXPECT_EQ(constant.FindClass(400), registrator.FindClass(400));
  EXPECT_EQ(constant.FindClass(500), nullptr);
  // GetClass makes a missing record even through the const interface, whereas FindClass just above
  // only looks. The new record does not count as registered.
  EXPECT_NE(constant.GetClass(500), nullptr);
  EXPECT_FALSE(registrator.IsRegistered(500));
  // The records are 100 and 200, which were registered, and 300, 400 and 500, which only lookups
  // made.
  EXPECT_EQ(registrator.GetClassCount(), 5u);

  // Holds the hash of the name and not the text, so the lookups by name must hash their argument
  // the same way to find it.
  reflx::MethodDescriptor start{HashName("Start", 32), nullptr};
  registrator.AddMethod(200, &start);
  EXPECT_EQ(registrator.FindMethodByName(registrator.FindClass(200), "Start"), &start);
  EXPECT_EQ(registrator.FindMethodByNameById(200, "Start"), &start);
  EXPECT_EQ(registrator.FindMethodById(200, HashName("Start", 32)), &start);
  EXPECT_EQ(registrator.FindMethodByNameById(200, "Stop"), nullptr);
}

}  // namespace
}  // namespace storagetest
