#pragma once
// The XML node tree: elements and text nodes with their attributes, a
// document with its declarations and parse status, the parse that builds it
// from tokens, the child operations and the serializer. Every walk over the
// tree is iterative, so a deep document never recurses on the stack.
//
// Lifetime: a tree lives while any of its nodes is held. Holders are the
// script objects of nodes and C++ owners (a document holds its root from
// Create until Destroy). Every node counts the holds of its whole subtree,
// so the root knows when the last one goes. A parentless node nobody holds
// belongs to whoever made or removed it.
#include <cstdint>

#include "plyx/classes/text/poolarray.h"
#include "plyx/classes/xml/xmlscanner.h"
#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct XmlDocument;
class ScriptObject;

struct XmlNodeAttribute {
  char* name;
  char* value;
};

struct XmlNode {
  static constexpr uint8_t kElement = 1;
  static constexpr uint8_t kText = 3;

  MemContext* memory;
  XmlDocument* document;
  XmlNode* parent;
  XmlNode* next;
  XmlNode* previous;
  PoolArray<XmlNode*> children;
  PoolArray<XmlNodeAttribute> attributes;  // document order
  char* text;                              // an element's name, another node's value
  XmlDocument* ownedDocument;              // the document this node is the root of
  // The script side: the node's object (it counts the node's reference to
  // it) and the attributes and childNodes objects that object keeps.
  ScriptObject* object;
  ScriptObject* attributesObject;
  ScriptObject* childNodesObject;
  int32_t holds;         // this node's holders
  int32_t subtreeHolds;  // the holders of this node and all its descendants
  uint32_t markEpoch;    // the collection that last marked the tree (roots)
  uint8_t type;

  // A new parentless node holding a copy of text; null when out of memory.
  static XmlNode* Create(MemContext* memory, uint8_t type, const char* text);
  // Frees the node and its whole subtree (it must have no parent).
  static void Destroy(XmlNode* node);
  // Holds keep the node's whole tree alive; the release of the tree's last
  // hold frees the tree (and the document its root belongs to).
  static void Hold(XmlNode* node);
  static void ReleaseHold(XmlNode* node);
  XmlNode* Root() {
    XmlNode* n = this;
    while (n->parent) n = n->parent;
    return n;
  }
  // A copy of the node (type, text, attributes), with copies of all its
  // descendants when deep; parentless, null when out of memory.
  XmlNode* Clone(bool deep) const;
  // Replaces the text with a copy; false when out of memory.
  bool SetText(const char* value);
  void ClearAttributes();

  // Appends child (taken from its old parent); nothing when it already is
  // a child of this node. False when memory runs out (nothing changes).
  bool AppendChild(XmlNode* child);
  // Inserts child before `before`, which must be a child of this node
  // while child is not; null before appends.
  bool InsertBefore(XmlNode* child, XmlNode* before);
  // Takes the node out of its parent; it then belongs to the caller.
  void Remove();
  XmlNode* FirstChild() const { return children.Count() ? children[0] : nullptr; }
  XmlNode* LastChild() const { return children.Count() ? children[children.Count() - 1] : nullptr; }
  // The value of an attribute, null when absent.
  const char* Attribute(const char* name) const;
  bool SetAttribute(const char* name, const char* value);
  // The namespace URI for a prefix, searched up the ancestors (null when
  // none or empty), and the prefix of a URI ("" for a default namespace).
  const char* NamespaceForPrefix(const char* prefix) const;
  const char* PrefixForNamespace(const char* uri, char* buffer, int32_t size) const;
  // The node's XML; a new string of the node's memory, null when out of
  // memory.
  char* Serialize() const;
};

struct XmlDocument {
  XmlNode* root = nullptr;  // type 1 without a name
  char* xmlDecl = nullptr;
  char* docTypeDecl = nullptr;
  char* contentType = nullptr;  // null until set
  int8_t status = 0;
  bool ignoreWhite = false;     // what Parse uses
  uint8_t ignoreWhiteState = 2;  // as scripts set it: 0 true, 1 false, 2 not set
  uint8_t loaded = 2;            // 0 false, 1 true, 2 not set

  // A document whose root the caller holds until Destroy.
  static XmlDocument* Create(MemContext* memory);
  // Drops the caller's hold: the document goes with its tree's last hold.
  static void Destroy(XmlDocument* document);
  // Replaces the tree with the parse of text and stores the status: 0, or
  // one of the negative scanner and tree statuses. What was built before an
  // error stays.
  int32_t Parse(const char* text, int32_t length);
  // Declarations, then the tree.
  char* Serialize() const;
  // The last element in document order with that id attribute, null when
  // none.
  XmlNode* FindById(const char* id) const;
  // Scripts set the status as a number; it keeps its low byte.
  void SetStatus(double value);
  // Parse's id elements go here when set (the script side registers them).
  PoolArray<XmlNode*>* idSink = nullptr;
};

// Visits the node and its descendants in document order, without
// recursion; fn may not change the tree.
template <typename Fn>
void XmlWalk(XmlNode* top, Fn&& fn) {
  for (XmlNode* node = top; node;) {
    fn(node);
    if (node->children.Count()) {
      node = node->children[0];
      continue;
    }
    while (node != top && !node->next) node = node->parent;
    node = node == top ? nullptr : node->next;
  }
}

}  // namespace plyx
