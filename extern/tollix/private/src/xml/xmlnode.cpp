#include "tollix/xml/xmlnode.h"

#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"

namespace Tollix {

XmlNode::XmlNode(MemInterface* allocator, uint32_t kind)
    : m_Allocator(allocator ? allocator : GetDefaultAllocator()), m_Kind(kind) {}

XmlNode::~XmlNode() { Clear(); }

XmlNode* XmlNode::Create(const Char* name, uint32_t kind, bool rejectInvalid, MemInterface* allocator) {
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
  if (m_Kind != ELEMENT) return nullptr;
  child->m_Parent = this;
  m_Children.PushBack(*child);
  return child;
}

XmlNode* XmlNode::GetNextSibling() const {
  return m_Parent && IsLinked() ? m_Parent->m_Children.GetNext(*this) : nullptr;
}

uint32_t XmlNode::LowerBound(const Char* name) const {
  uint32_t low = 0;
  uint32_t high = m_Attributes.Size();
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (Str::Compare(Text(m_Attributes[mid].name), name) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

const Char* XmlNode::GetAttribute(const Char* name) const {
  if (!TOLLIX_ASSERT(name)) return nullptr;
  const uint32_t i = LowerBound(name);
  if (i < m_Attributes.Size() && Str::Compare(Text(m_Attributes[i].name), name) == 0)
    return Text(m_Attributes[i].value);
  return nullptr;
}

bool XmlNode::AddAttribute(const Char* name, const Char* value) {
  if (!TOLLIX_ASSERT(name) || !IsValidName(name)) return false;
  const uint32_t i = LowerBound(name);
  if (i < m_Attributes.Size() && Str::Compare(Text(m_Attributes[i].name), name) == 0) return false;
  Attribute a;
  a.name.Assign(name);
  a.value.Assign(value ? value : "");
  if (!m_Attributes.PushBack(a)) return false;
  // Moves the new pair down to its place in name order.
  for (uint32_t j = m_Attributes.Size() - 1; j > i; --j) {
    Attribute t = m_Attributes[j - 1];
    m_Attributes[j - 1] = m_Attributes[j];
    m_Attributes[j] = t;
  }
  return true;
}

void XmlNode::Clear() {
  while (XmlNode* child = m_Children.PopFront()) {
    child->m_Parent = nullptr;
    Destroy(child);
  }
  m_Name.Release();
  m_Value.Release();
  m_Attributes.Destroy();
}

void XmlNode::TakeOver(XmlNode& other) {
  Clear();
  while (XmlNode* child = other.m_Children.PopFront()) {
    child->m_Parent = this;
    m_Children.PushBack(*child);
  }
  m_Value = other.m_Value;
  m_Name = other.m_Name;
  m_Attributes = other.m_Attributes;
  other.m_Value.Release();
  other.m_Name.Release();
  other.m_Attributes.Destroy();
}

}  // namespace Tollix
