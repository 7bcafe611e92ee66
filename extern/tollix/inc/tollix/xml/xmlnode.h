#pragma once
// One node of a parsed XML document: its name, its attributes (ordered by
// name, byte order), its text value and its children in document order.
// A node owns its children; destroying it destroys the whole subtree.
#include <cstdint>

#include "tollix/container/dlist.h"
#include "tollix/memory/meminterface.h"
#include "tollix/string/tollixbasicstring.h"

namespace Tollix {

class XmlNode : public DListNode<1> {
 public:
  enum Kind : uint32_t {
    ELEMENT = 0,
    DECLARATION = 1,  // a comment (named by its inner text) or a document type
    INSTRUCTION = 2,  // a processing instruction, e.g. "xml"
  };
  struct Attribute {
    String name;
    String value;
  };

  // A new node from the allocator (null: the default one) with the name
  // stored unchanged. An element or instruction with an invalid name is
  // refused (null) when rejectInvalid is set; declarations always succeed.
  static XmlNode* Create(const Char* name, uint32_t kind, bool rejectInvalid, MemInterface* allocator = nullptr);
  // Destroys a node made by Create, with its subtree. The node must no
  // longer be in a parent's list.
  static void Destroy(XmlNode* node);
  // A name holds none of = > < ? ! / space and the double quote.
  static bool IsValidName(const Char* name);

  explicit XmlNode(MemInterface* allocator = nullptr, uint32_t kind = ELEMENT);
  virtual ~XmlNode();
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // Appends the child and becomes its parent. Null when the child is
  // already in a list (reported) or when this node is not an element.
  XmlNode* AddChild(XmlNode* child);
  bool HasChildNodes() const { return m_Children.GetCount() > 0; }
  uint32_t GetChildCount() const { return m_Children.GetCount(); }
  XmlNode* GetFirstChild() const { return m_Children.GetFirst(); }
  // The next node in the parent's child list; null for the last one or
  // without parent.
  XmlNode* GetNextSibling() const;
  XmlNode* GetParent() const { return m_Parent; }
  uint32_t GetKind() const { return m_Kind; }

  const Char* GetName() const { return Text(m_Name); }
  const Char* GetValue() const { return Text(m_Value); }
  void SetName(const Char* name, uint32_t count = String::npos) { m_Name.Assign(name, count); }
  void SetValue(const Char* value, uint32_t count = String::npos) { m_Value.Assign(value, count); }

  // The attribute's value, or null when the node has none of that name
  // (exact, case-sensitive).
  const Char* GetAttribute(const Char* name) const;
  // Inserts unless the name is invalid or already present (the first
  // occurrence wins); true when inserted. Logarithmic in the count, in
  // whatever order the names arrive.
  bool AddAttribute(const Char* name, const Char* value);
  uint32_t GetAttributeCount() const { return m_AttributeCount; }
  // The attributes in name order: the first (null when none), then each
  // one's successor (null after the last).
  const Attribute* GetFirstAttribute() const;
  static const Attribute* GetNextAttribute(const Attribute* attribute);

  // Destroys every child and empties name, value and attributes.
  void Clear();

 protected:
  static const Char* Text(const String& s) {
    const String::Buffer* b = s.GetBuffer();
    return b ? b->Chars() : "";
  }
  // Takes over the other node's children, value, attributes and name,
  // leaving it empty.
  void TakeOver(XmlNode& other);

 private:
  // The attributes form a skip list ordered by name: every pair is linked
  // at level 0, about one in four of a level also at the next one.
  struct AttributeNode;
  static constexpr uint32_t ATTRIBUTE_LEVELS = 12;
  // The pair of that name or null; before[l] gets the last pair of level l
  // whose name is below it (null: the list head).
  AttributeNode* FindAttribute(const Char* name, AttributeNode** before) const;
  uint32_t DrawAttributeLevels();
  void ClearAttributes();

  MemInterface* m_Allocator;
  AttributeNode* m_AttributeHeads[ATTRIBUTE_LEVELS] = {};
  uint32_t m_AttributeCount = 0;
  uint32_t m_LevelState = 0x9E3779B9u;  // a fixed start: the same lists on every run
  DList<XmlNode> m_Children;
  XmlNode* m_Parent = nullptr;
  String m_Value;
  String m_Name;
  uint32_t m_Kind;
};

}  // namespace Tollix
