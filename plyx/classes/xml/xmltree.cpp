/*
 * Builds a tree of elements and text nodes from scanner tokens, lets callers rearrange and copy
 * it, and writes it back as XML. A child is recorded twice, in its parent's array and in the
 * sibling links, and the operations here keep the two in step. Parse attaches each new node below
 * the innermost open element; SerializeInto walks the finished tree in the same order. Attaching
 * or removing a subtree also carries its hold count through the ancestors and resets its document
 * pointer. ReleaseHold reads that count at the root to decide whether the whole tree can be freed.
 */
#include "plyx/classes/xml/xmltree.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// A null text becomes an empty string, so a null result means only that memory ran out.
char* DupText(MemContext* memory, const char* text) { return PlyxStr::Duplicate(memory, text ? text : ""); }

// A growing output of the serializer.
class XmlOutput {
 public:
  explicit XmlOutput(MemContext* memory) { bytes_.Bind(memory); }
  bool Put(const char* text) {
    const int32_t n = static_cast<int32_t>(std::strlen(text));
    return bytes_.Insert(bytes_.Count(), text, n);
  }
  // Counts first, opens a gap of exactly that size, then escapes straight into the gap, so no
  // temporary string is needed. Data() is read after Insert because growing may move the bytes.
  bool PutEscaped(const char* text) {
    const int32_t n = XmlEscape(text, nullptr);
    const int32_t at = bytes_.Count();
    if (!bytes_.Insert(at, nullptr, n)) return false;
    XmlEscape(text, bytes_.Data() + at);
    return true;
  }
  // Returns a separate zero-terminated copy that the caller owns: 5 bytes of output take an
  // allocation of 6. Empty output gives an empty string, not null.
  char* Take(MemContext* memory) {
    char* out = static_cast<char*>(MemContext::Alloc(memory, static_cast<size_t>(bytes_.Count()) + 1));
    if (!out) return nullptr;
    if (bytes_.Count()) std::memcpy(out, bytes_.Data(), static_cast<size_t>(bytes_.Count()));
    out[bytes_.Count()] = 0;
    return out;
  }
  bool failed = false;

 private:
  PoolArray<char> bytes_;
};

// Writes a subtree without recursion: open tags on the way down, closing
// tags on the way up.
bool SerializeInto(const XmlNode* top, XmlOutput& out) {
  const XmlNode* node = top;
  bool ok = true;
  while (node && ok) {
    // An element without a name, such as a document's root, writes no tags of its own; only its
    // children appear.
    const bool named = node->type == XmlNode::kElement && node->text && node->text[0];
    if (node->type != XmlNode::kElement) {
      ok = out.PutEscaped(node->text ? node->text : "");
    } else if (named) {
      ok = out.Put("<") && out.Put(node->text);
      for (int32_t i = 0; ok && i < node->attributes.Count(); ++i)
        ok = out.Put(" ") && out.Put(node->attributes[i].name) && out.Put("=\"") &&
             out.PutEscaped(node->attributes[i].value) && out.Put("\"");
      // The child count decides how the start tag ends. For an element a holding an empty b and
      // the text x, a ends with ">" and b with " />"; x has no next sibling, so the climb back to
      // a writes a's end tag.
      if (ok) ok = out.Put(node->children.Count() ? ">" : " />");
    }
    if (ok && node->type == XmlNode::kElement && node->children.Count()) {
      node = node->children[0];
      continue;
    }
    // Up until a node with a following sibling, closing the elements left.
    while (ok && node != top && !node->next) {
      node = node->parent;
      if (node->text && node->text[0]) ok = out.Put("</") && out.Put(node->text) && out.Put(">");
    }
    // The top's siblings lie outside the subtree, so reaching the top ends the walk even when it
    // has a next node.
    node = node == top ? nullptr : node->next;
  }
  return ok;
}

// Recomputes every child's links from the array, whose order decides. InsertBefore needs this
// after a change in the middle; AppendChild and Remove patch just the neighbours.
void RelinkChildren(XmlNode* parent) {
  const int32_t n = parent->children.Count();
  for (int32_t i = 0; i < n; ++i) {
    XmlNode* c = parent->children[i];
    c->parent = parent;
    c->previous = i > 0 ? parent->children[i - 1] : nullptr;
    c->next = i + 1 < n ? parent->children[i + 1] : nullptr;
  }
}

void SetSubtreeDocument(XmlNode* top, XmlDocument* document) {
  // One look at the top is enough, because attaching and removing set the pointer for a whole
  // subtree at a time and its nodes therefore agree.
  if (top->document == document) return;
  XmlWalk(top, [document](XmlNode* node) { node->document = document; });
}

// Adds a moved subtree's holds to its new ancestors (or takes them from
// its old ones).
void AddHoldsUp(XmlNode* from, int32_t delta) {
  if (delta == 0) return;
  // The starting node is included, so a hold on a node counts in its own subtreeHolds as well as
  // in those of its ancestors.
  for (XmlNode* a = from; a; a = a->parent) a->subtreeHolds += delta;
}

// Frees the record and its strings but not the root node: Destroy calls this while it frees the
// root, and Create calls it when there is no root yet. The destructor is called by hand because
// the record was built with placement new.
void FreeDocumentRecord(XmlDocument* document) {
  PlyxMem::FreeEntry(document->xmlDecl);
  PlyxMem::FreeEntry(document->docTypeDecl);
  PlyxMem::FreeEntry(document->contentType);
  document->~XmlDocument();
  PlyxMem::FreeEntry(document);
}

}  // namespace

// Both allocations are made before either is checked, so one failure path gives back whichever
// succeeded. The new node has no holds and belongs to the caller until it is attached.
XmlNode* XmlNode::Create(MemContext* memory, uint8_t type, const char* text) {
  void* block = MemContext::Alloc(memory, sizeof(XmlNode));
  char* copy = DupText(memory, text);
  if (!block || !copy) {
    PlyxMem::FreeEntry(block);
    PlyxMem::FreeEntry(copy);
    return nullptr;
  }
  XmlNode* node = new (block) XmlNode();
  node->memory = memory;
  node->document = nullptr;
  node->parent = node->next = node->previous = nullptr;
  node->children.Bind(memory);
  node->attributes.Bind(memory);
  node->text = copy;
  node->ownedDocument = nullptr;
  node->object = node->attributesObject = node->childNodesObject = nullptr;
  node->holds = node->subtreeHolds = 0;
  node->markEpoch = 0;
  node->type = type;
  return node;
}

void XmlNode::Destroy(XmlNode* top) {
  if (!top) return;
  // Leaves first: free a node once its children are gone.
  XmlNode* node = top;
  while (node) {
    if (node->children.Count()) {
      XmlNode* child = node->children[node->children.Count() - 1];
      // The child is taken off the array before the descent, so when the climb returns here the
      // count has shrunk and each node is freed once, after its last child.
      node->children.Truncate(node->children.Count() - 1);
      node = child;
      continue;
    }
    // The parent is read before the node is freed. For the top it is replaced by null, which ends
    // the loop without touching anything above.
    XmlNode* up = node == top ? nullptr : node->parent;
    node->ClearAttributes();
    PlyxMem::FreeEntry(node->text);
    if (node->ownedDocument) FreeDocumentRecord(node->ownedDocument);
    node->~XmlNode();
    PlyxMem::FreeEntry(node);
    node = up;
  }
}

// With a root r, a child c and one hold on each, c has subtreeHolds 1 and r has 2; r reaches 0
// only when both are released.
void XmlNode::Hold(XmlNode* node) {
  ++node->holds;
  AddHoldsUp(node, 1);
}

void XmlNode::ReleaseHold(XmlNode* node) {
  // A release without a matching hold is ignored, so the counts cannot go below zero here.
  if (!node || node->holds <= 0) return;
  --node->holds;
  AddHoldsUp(node, -1);
  XmlNode* root = node->Root();
  // After this the node itself may be gone too, so a caller must not use it unless it knows of
  // another hold in the tree.
  if (root->subtreeHolds == 0) Destroy(root);
}

void XmlNode::ClearAttributes() {
  for (int32_t i = 0; i < attributes.Count(); ++i) {
    PlyxMem::FreeEntry(attributes[i].name);
    PlyxMem::FreeEntry(attributes[i].value);
  }
  attributes.Free();
}

bool XmlNode::SetText(const char* value) {
  // The copy is made before the old text is freed, so value may point into the current text, and a
  // failure leaves that text in place.
  char* copy = DupText(memory, value);
  if (!copy) return false;
  PlyxMem::FreeEntry(text);
  text = copy;
  return true;
}

// from and to move in step through the original and the copy. For a with children b and d, where b
// holds c: after c both climb one level to b and its copy, then d goes under the parent of b's
// copy. The copies carry no holds and own no document.
XmlNode* XmlNode::Clone(bool deep) const {
  // Copies in document order: each copy goes under the copy of its
  // original's parent.
  auto copyOne = [](const XmlNode* from) -> XmlNode* {
    XmlNode* c = Create(from->memory, from->type, from->text);
    if (!c) return nullptr;
    c->document = from->document;
    for (int32_t i = 0; i < from->attributes.Count(); ++i)
      if (!c->SetAttribute(from->attributes[i].name, from->attributes[i].value)) {
        Destroy(c);
        return nullptr;
      }
    return c;
  };
  XmlNode* top = copyOne(this);
  if (!top || !deep) return top;
  const XmlNode* from = this;
  XmlNode* to = top;
  for (;;) {
    XmlNode* under = nullptr;
    if (from->children.Count()) {
      from = from->children[0];
      under = to;
    } else {
      while (from != this && !from->next) {
        from = from->parent;
        to = to->parent;
      }
      if (from == this) break;
      from = from->next;
      under = to->parent;
    }
    XmlNode* c = copyOne(from);
    if (!c || !under->AppendChild(c)) {
      // The failed copy is not attached yet, so freeing the top would miss it; the two are freed
      // separately.
      Destroy(c);
      Destroy(top);
      return nullptr;
    }
    to = c;
  }
  return top;
}

void XmlNode::Remove() {
  if (!parent) return;
  XmlNode* p = parent;
  // The old ancestors give up the subtree's holds while the parent link still leads to them.
  AddHoldsUp(p, -subtreeHolds);
  // Search from the end: removals of last children are the common case.
  for (int32_t i = p->children.Count() - 1; i >= 0; --i)
    if (p->children[i] == this) {
      p->children.Erase(i, 1);
      break;
    }
  if (p->children.Count() == 0) p->children.Free();
  // Only the neighbours' links change.
  if (previous) previous->next = next;
  if (next) next->previous = previous;
  parent = next = previous = nullptr;
  // The old document may go before this subtree does.
  SetSubtreeDocument(this, nullptr);
}

bool XmlNode::AppendChild(XmlNode* child) {
  // A node that is already a child here counts as success and keeps its place; it is not moved to
  // the end. Null and the node itself are refused.
  if (!child || child == this || child->parent == this) return child == this ? false : child != nullptr;
  // A node cannot become a child of its own descendant.
  for (const XmlNode* a = this; a; a = a->parent)
    if (a == child) return false;
  // Room is secured before the child leaves its old parent, so a failure changes nothing and the
  // Append below needs no check. From 8 the requested capacity grows to 13, then 20.
  if (children.Count() == children.Capacity() &&
      !children.Reserve(children.Capacity() ? children.Capacity() + children.Capacity() / 2 + 1 : 8))
    return false;
  child->Remove();
  // Read before Append, since afterwards the last child would be the new one.
  XmlNode* last = LastChild();
  children.Append(child);
  // Only the new last child and its neighbour change links.
  child->parent = this;
  child->previous = last;
  child->next = nullptr;
  if (last) last->next = child;
  AddHoldsUp(this, child->subtreeHolds);
  SetSubtreeDocument(child, document);
  return true;
}

bool XmlNode::InsertBefore(XmlNode* child, XmlNode* before) {
  if (!before) return AppendChild(child);
  // Unlike AppendChild, this refuses a child that is already here, so Remove below cannot shift
  // this node's own array.
  if (!child || child->parent == this || before->parent != this) return false;
  for (const XmlNode* a = this; a; a = a->parent)
    if (a == child) return false;
  if (!children.Reserve(children.Count() + 1)) return false;
  child->Remove();
  int32_t at = 0;
  while (at < children.Count() && children[at] != before) ++at;
  children.Insert(at, &child, 1);
  RelinkChildren(this);
  AddHoldsUp(this, child->subtreeHolds);
  SetSubtreeDocument(child, document);
  return true;
}

// The result points into the node and lasts until that attribute is replaced or the attributes are
// cleared. Names are compared with case.
const char* XmlNode::Attribute(const char* name) const {
  for (int32_t i = 0; i < attributes.Count(); ++i)
    if (std::strcmp(attributes[i].name, name) == 0) return attributes[i].value;
  return nullptr;
}

// An existing name keeps its position and gets the new value; a new one goes to the end. The value
// is copied before the old one is freed, so a failure leaves the attributes as they were.
bool XmlNode::SetAttribute(const char* name, const char* value) {
  char* v = DupText(memory, value);
  if (!v) return false;
  for (int32_t i = 0; i < attributes.Count(); ++i)
    if (std::strcmp(attributes[i].name, name) == 0) {
      PlyxMem::FreeEntry(attributes[i].value);
      attributes[i].value = v;
      return true;
    }
  char* n = DupText(memory, name);
  if (!n || !attributes.Append(XmlNodeAttribute{n, v})) {
    PlyxMem::FreeEntry(n);
    PlyxMem::FreeEntry(v);
    return false;
  }
  return true;
}

const char* XmlNode::NamespaceForPrefix(const char* prefix) const {
  for (const XmlNode* node = this; node; node = node->parent)
    for (int32_t i = node->attributes.Count() - 1; i >= 0; --i) {
      const char* name = node->attributes[i].name;
      const size_t n = std::strlen(name);
      if (n <= 4 || std::strncmp(name, "xmlns", 5) != 0) continue;
      const bool matches = (n > 6 && name[5] == ':') ? std::strcmp(name + 6, prefix) == 0 : prefix[0] == 0;
      // The nearest matching declaration decides. Prefix "a" matches "xmlns:a", whose name from
      // index 6 is "a". An empty URI ends the search with null, so it hides a declaration further
      // up.
      if (matches) return node->attributes[i].value[0] ? node->attributes[i].value : nullptr;
    }
  return nullptr;
}

const char* XmlNode::PrefixForNamespace(const char* uri, char* buffer, int32_t size) const {
  for (const XmlNode* node = this; node; node = node->parent)
    for (int32_t i = node->attributes.Count() - 1; i >= 0; --i) {
      const char* name = node->attributes[i].name;
      if (std::strncmp(name, "xmlns", 5) != 0 || std::strcmp(node->attributes[i].value, uri) != 0) continue;
      const bool prefixed = std::strlen(name) >= 7 && name[5] == ':';
      // size must be at least 1. A prefix longer than size - 1 is cut, and the last byte is set to
      // zero to end the string in that case.
      PlyxStr::CopyN(buffer, prefixed ? name + 6 : "", static_cast<size_t>(size - 1));
      buffer[size - 1] = 0;
      return buffer;
    }
  return nullptr;
}

char* XmlNode::Serialize() const {
  XmlOutput out(memory);
  if (!SerializeInto(this, out)) return nullptr;
  return out.Take(memory);
}

XmlDocument* XmlDocument::Create(MemContext* memory) {
  void* block = MemContext::Alloc(memory, sizeof(XmlDocument));
  if (!block) return nullptr;
  XmlDocument* document = new (block) XmlDocument();
  document->root = XmlNode::Create(memory, XmlNode::kElement, "");
  if (!document->root) {
    FreeDocumentRecord(document);
    return nullptr;
  }
  document->root->document = document;
  // Root and document point at each other: freeing the root frees the record through
  // ownedDocument. The hold taken next keeps the new tree alive for the caller.
  document->root->ownedDocument = document;
  XmlNode::Hold(document->root);
  return document;
}

void XmlDocument::Destroy(XmlDocument* document) {
  if (document) XmlNode::ReleaseHold(document->root);
}

XmlNode* XmlDocument::FindById(const char* id) const {
  XmlNode* found = nullptr;
  XmlWalk(root, [&](XmlNode* node) {
    // The walk does not stop at a match, and each later one overwrites found, which is how the
    // last element wins. Empty ids are passed over.
    const char* value = node->type == XmlNode::kElement ? node->Attribute("id") : nullptr;
    if (value && value[0] && std::strcmp(value, id) == 0) found = node;
  });
  return found;
}

void XmlDocument::SetStatus(double value) {
  if (!std::isfinite(value)) value = 0;
  // The remainder by 2 to the 32nd keeps the cast to int64_t in range for huge values. 300 gives
  // 44, 200 gives -56 and -1 stays -1.
  const double t = std::fmod(std::trunc(value), 4294967296.0);
  const int64_t whole = static_cast<int64_t>(t);
  status = static_cast<int8_t>(static_cast<uint8_t>(whole & 0xFF));
}

int32_t XmlDocument::Parse(const char* text, int32_t length) {
  MemContext* memory = root->memory;
  // Reset: the old tree goes, the declarations stay but for the DOCTYPE.
  // A held child lives on as a tree of its own.
  while (XmlNode* child = root->LastChild()) {
    child->Remove();
    if (child->subtreeHolds == 0) XmlNode::Destroy(child);
  }
  root->ClearAttributes();
  PlyxMem::FreeEntry(docTypeDecl);
  docTypeDecl = nullptr;

  XmlScanner scanner;
  scanner.Begin(memory, text, length, ignoreWhite, false);
  XmlToken token;
  XmlNode* current = root;
  int32_t result = 0;
  while ((result = scanner.Next(&token)) == 0) {
    if (token.kind == XmlToken::kDeclaration) {
      // Declarations are joined in the order they arrive, behind one kept from an earlier Parse. A
      // DOCTYPE instead replaces the one before it.
      char* joined = PlyxStr::Concat(memory, xmlDecl ? xmlDecl : "", token.text);
      if (!joined) {
        result = kXmlNoMemory;
        break;
      }
      PlyxMem::FreeEntry(xmlDecl);
      xmlDecl = joined;
    } else if (token.kind == XmlToken::kDocType) {
      char* copy = DupText(memory, token.text);
      if (!copy) {
        result = kXmlNoMemory;
        break;
      }
      PlyxMem::FreeEntry(docTypeDecl);
      docTypeDecl = copy;
    } else if (token.kind == XmlToken::kComment) {
      continue;
    } else if (token.kind == XmlToken::kTag && token.text[0] == '/') {
      if (current != root && std::strcmp(current->text, token.text + 1) == 0) {
        current = current->parent;
        continue;
      }
      const XmlNode* up = current->parent;
      // With b open inside a, an end tag for a gives kXmlNotClosed, as b was left open; an end tag
      // for some other name gives kXmlNoStart.
      result = up && up != root && std::strcmp(up->text, token.text + 1) == 0 ? kXmlNotClosed : kXmlNoStart;
      break;
    } else {
      const bool element = token.kind == XmlToken::kTag;
      XmlNode* node = XmlNode::Create(memory, element ? XmlNode::kElement : XmlNode::kText, token.text);
      bool ok = node != nullptr;
      if (ok && token.kind == XmlToken::kCData) XmlDecodeEntities(node->text, static_cast<int32_t>(std::strlen(node->text)));
      // The token's list runs backwards.
      int32_t count = 0;
      for (XmlAttribute* a = token.attributes; a; a = a->next) ++count;
      // Attributes a, b, c arrive as c, b, a, so index 2 is taken first to restore document order.
      // A repeated name therefore ends with the value written last. The cost is quadratic in the
      // number of attributes.
      for (int32_t k = count - 1; ok && k >= 0; --k) {
        XmlAttribute* a = token.attributes;
        for (int32_t j = 0; j < k; ++j) a = a->next;
        ok = node->SetAttribute(a->name, a->value);
      }
      if (ok) ok = current->AppendChild(node);
      if (!ok) {
        XmlNode::Destroy(node);
        result = kXmlNoMemory;
        break;
      }
      if (element) {
        const char* id = node->Attribute("id");
        // The node is already in the tree here, so a failing sink ends the parse without freeing
        // it.
        if (id && id[0] && idSink && !idSink->Append(node)) {
          result = kXmlNoMemory;
          break;
        }
        if (!token.empty) current = node;
      }
    }
  }
  scanner.Clear(&token);
  // Running out of input is the normal end, but it is an error while an element is still open.
  // Other statuses pass through unchanged.
  if (result == kXmlEnd) result = current != root ? kXmlNotClosed : 0;
  status = static_cast<int8_t>(result);
  return result;
}

char* XmlDocument::Serialize() const {
  MemContext* memory = root->memory;
  XmlOutput out(memory);
  bool ok = true;
  // Declarations are written as stored, without escaping, because they are markup already.
  if (xmlDecl && xmlDecl[0]) ok = out.Put(xmlDecl);
  if (ok && docTypeDecl && docTypeDecl[0]) ok = out.Put(docTypeDecl);
  if (ok) ok = SerializeInto(root, out);
  return ok ? out.Take(memory) : nullptr;
}

}  // namespace plyx
