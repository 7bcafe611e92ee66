/*
 * Holds an XML tree in which a node owns its children and its attributes. Attributes form a skip
 * list sorted by name: FindAttribute serves both lookup and insertion, and walking the lowest
 * level gives them in name order, not in the order they were added. Clear destroys the whole
 * subtree, and TakeOver moves the contents of one node into another.
 */
#include "tollix/xml/xmlnode.h"

#include <new>

#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"

namespace Tollix {

XmlNode::XmlNode(MemInterface* allocator, uint32_t kind)
    : m_Allocator(allocator ? allocator : GetDefaultAllocator()), m_Kind(kind) {}

XmlNode::~XmlNode() { Clear(); }

XmlNode* XmlNode::Create(const Char* name, uint32_t kind, bool rejectInvalid, MemInterface* allocator) {
  // Declarations skip the name check, as do callers that leave rejectInvalid off.
  if (kind != DECLARATION && rejectInvalid && !IsValidName(name)) return nullptr;
  XmlNode* node = MemNew<XmlNode>(allocator ? allocator : GetDefaultAllocator(), allocator, kind);
  if (node) node->SetName(name);
  return node;
}

void XmlNode::Destroy(XmlNode* node) {
  if (node) MemDelete(node);
}

bool XmlNode::IsValidName(const Char* name) {
  if (!name) return false;
  // An empty name passes, since the loop then has nothing to reject.
  for (; *name; ++name) {
    switch (*name) {
      case '=': case '>': case '<': case '?': case '!': case ' ': case '/': case '"':
        return false;
      default:
        break;
    }
  }
  return true;
}

XmlNode* XmlNode::AddChild(XmlNode* child) {
  if (!TOLLIX_ASSERT(child)) return nullptr;
  if (!TOLLIX_ASSERT_MSG(!child->IsLinked(), "Node already in childs list")) return nullptr;
  // Only elements take children. On null the child stays with the caller; on success this node
  // will destroy it.
  if (m_Kind != ELEMENT) return nullptr;
  child->m_Parent = this;
  m_Children.PushBack(*child);
  return child;
}

XmlNode* XmlNode::GetNextSibling() const {
  return m_Parent && IsLinked() ? m_Parent->m_Children.GetNext(*this) : nullptr;
}

// A pair and its links, levels of them, stored right after the record.
struct XmlNode::AttributeNode : Attribute {
  uint32_t levels = 0;
  // The links start right behind the record, so this works only for nodes built in AddAttribute's
  // larger block, with indexes below levels.
  AttributeNode** Next() { return reinterpret_cast<AttributeNode**>(this + 1); }
};

XmlNode::AttributeNode* XmlNode::FindAttribute(const Char* name, AttributeNode** before) const {
  AttributeNode* node = nullptr;  // the head
  // Each level moves ahead while names are smaller, then drops down from there. With a, c and e
  // stored, a search for d stops at c: before[0] is c, the candidate e does not match, and the
  // result is null. A null entry in before stands for the head.
  for (uint32_t l = ATTRIBUTE_LEVELS; l-- > 0;) {
    AttributeNode* next = node ? node->Next()[l] : m_AttributeHeads[l];
    while (next && Str::Compare(Text(next->name), name) < 0) {
      node = next;
      next = node->Next()[l];
    }
    if (before) before[l] = node;
  }
  AttributeNode* candidate = node ? node->Next()[0] : m_AttributeHeads[0];
  return candidate && Str::Compare(Text(candidate->name), name) == 0 ? candidate : nullptr;
}

uint32_t XmlNode::DrawAttributeLevels() {
  // xorshift: two bits per further level, so each level holds a quarter of
  // the one below.
  uint32_t x = m_LevelState;
  // The state must never be zero: the shifts would keep it zero and each node would get the full
  // height.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  m_LevelState = x;
  uint32_t levels = 1;
  // With x = 16 the two lowest pairs are 00 and the third is 01, which gives 3 levels if
  // ATTRIBUTE_LEVELS allows it.
  while (levels < ATTRIBUTE_LEVELS && (x & 3u) == 0) {
    ++levels;
    x >>= 2;
  }
  return levels;
}

const Char* XmlNode::GetAttribute(const Char* name) const {
  if (!TOLLIX_ASSERT(name)) return nullptr;
  const AttributeNode* found = FindAttribute(name, nullptr);
  return found ? Text(found->value) : nullptr;
}

bool XmlNode::AddAttribute(const Char* name, const Char* value) {
  if (!TOLLIX_ASSERT(name) || !IsValidName(name)) return false;
  AttributeNode* before[ATTRIBUTE_LEVELS];
  // The search also fills before for the linking below. A duplicate name is refused and the old
  // value stays.
  if (FindAttribute(name, before)) return false;
  const uint32_t levels = DrawAttributeLevels();
  // From the default allocator, freed through the page marker, as the
  // library's arrays do.
  void* block = MemAlloc(MEM_RAW_ALLOC, sizeof(AttributeNode) + levels * sizeof(AttributeNode*),
                         alignof(AttributeNode), GetDefaultAllocator());
  if (!block) return false;
  AttributeNode* node = new (block) AttributeNode();
  node->levels = levels;
  node->name.Assign(name);
  node->value.Assign(value ? value : "");
  for (uint32_t l = 0; l < levels; ++l) {
    AttributeNode** link = before[l] ? &before[l]->Next()[l] : &m_AttributeHeads[l];
    // The new node takes over the old link before that link is pointed at it; otherwise the rest
    // of the level would be lost.
    node->Next()[l] = *link;
    *link = node;
  }
  ++m_AttributeCount;
  return true;
}

const XmlNode::Attribute* XmlNode::GetFirstAttribute() const { return m_AttributeHeads[0]; }

const XmlNode::Attribute* XmlNode::GetNextAttribute(const Attribute* attribute) {
  if (!attribute) return nullptr;
  // Every Attribute handed out is the record of a node.
  auto* node = const_cast<AttributeNode*>(static_cast<const AttributeNode*>(attribute));
  return node->Next()[0];
}

void XmlNode::ClearAttributes() {
  AttributeNode* node = m_AttributeHeads[0];
  // Level 0 links every node, so this walk frees them all. The next link is read first because it
  // lies in the block being freed.
  while (node) {
    AttributeNode* next = node->Next()[0];
    node->~AttributeNode();
    MemFree(MEM_RAW_FREE, node);
    node = next;
  }
  for (AttributeNode*& head : m_AttributeHeads) head = nullptr;
  m_AttributeCount = 0;
}

void XmlNode::Clear() {
  // Children are popped before they are destroyed, and each destructor clears its own children in
  // turn.
  while (XmlNode* child = m_Children.PopFront()) {
    child->m_Parent = nullptr;
    Destroy(child);
  }
  m_Name.Release();
  m_Value.Release();
  ClearAttributes();
}

void XmlNode::TakeOver(XmlNode& other) {
  // The old contents go first, so other must be a different node. m_Kind and m_Allocator are not
  // taken over.
  Clear();
  while (XmlNode* child = other.m_Children.PopFront()) {
    child->m_Parent = this;
    m_Children.PushBack(*child);
  }
  m_Value = other.m_Value;
  m_Name = other.m_Name;
  // The pairs change hands as they are: links and count.
  for (uint32_t l = 0; l < ATTRIBUTE_LEVELS; ++l) {
    m_AttributeHeads[l] = other.m_AttributeHeads[l];
    // Without this both nodes would own the same attributes and free them twice.
    other.m_AttributeHeads[l] = nullptr;
  }
  m_AttributeCount = other.m_AttributeCount;
  other.m_AttributeCount = 0;
  other.m_Value.Release();
  other.m_Name.Release();
}

}  // namespace Tollix
