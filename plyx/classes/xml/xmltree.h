#pragma once
// The XML node tree: elements and text nodes with their attributes, a
// document with its declarations and parse status, the parse that builds it
// from tokens, the child operations and the serializer. Every walk over the
// tree is iterative, so a deep document never recurses on the stack.
#include <cstdint>

#include "plyx/classes/text/poolarray.h"
#include "plyx/classes/xml/xmlscanner.h"
#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct XmlDocument;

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
  uint8_t type;

  // A new parentless node holding a copy of text; null when out of memory.
  static XmlNode* Create(MemContext* memory, uint8_t type, const char* text);
  // Frees the node and its whole subtree (it must have no parent).
  static void Destroy(XmlNode* node);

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
  int8_t status = 0;
  bool ignoreWhite = false;

  static XmlDocument* Create(MemContext* memory);
  static void Destroy(XmlDocument* document);
  // Replaces the tree with the parse of text and stores the status: 0, or
  // one of the negative scanner and tree statuses. What was built before an
  // error stays.
  int32_t Parse(const char* text, int32_t length);
  // Declarations, then the tree.
  char* Serialize() const;
  // The element registered under an id attribute by the last parses (the
  // script's idMap), null when none.
  XmlNode* FindById(const char* id) const;
  // Scripts set the status as a number; it keeps its low byte.
  void SetStatus(double value);

  PoolArray<XmlNode*> ids;
};

}  // namespace plyx
