/*
 * Connects script calls on XML objects to a C++ node tree and keeps the two views in step.
 * Construct or XmlScriptObject ties an object to a node through Bind, and later calls find the
 * node again with XmlNodeOf. Attributes and childNodes get script objects only when asked for.
 * From then on attribute edits flow from script to tree just before C++ reads them, while child
 * changes flow from tree to array right after each move or parse. Operations that take a node out
 * of a tree must note the old root first, so that a tree nobody holds can be freed afterwards.
 */
#include "plyx/classes/natives/xmlnatives.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "plyx/classes/text/textutil.h"
#include "plyx/classes/xml/xmlscanner.h"
#include "plyx/classes/xml/xmltree.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// Clears itself at the end of its scope, so the many early returns need no cleanup. Copying is off
// because two copies would both clear the same content. A pointer taken from GetObject outlives
// the scope only if something else holds the object by then.
struct XmlValue : ScriptValue {
  XmlValue() = default;
  XmlValue(const XmlValue&) = delete;
  XmlValue& operator=(const XmlValue&) = delete;
  ~XmlValue() { Clear(); }
};

using XmlText = PlyxMem::OwnedText;

// The position of a name is its number in XmlNodeProperties: RegisterProperties gives name i the
// getter index 2i and the setter index 2i + 1. nodeName stands at 5, so reading it arrives as 10
// and writing it as 11. Reordering the list means changing the cases there too.
constexpr const char* kNodeProperties[] = {"attributes", "childNodes", "firstChild",  "lastChild", "nextSibling",
                                           "nodeName",   "nodeType",   "nodeValue",   "parentNode", "previousSibling",
                                           "prefix",     "localName",  "namespaceURI"};
// Numbered the same way for XmlDocumentProperties: ignoreWhite at 2 is read as 4 and written as 5.
constexpr const char* kDocumentProperties[] = {"contentType", "docTypeDecl", "ignoreWhite", "loaded", "status", "xmlDecl"};
constexpr const char* kDefaultContentType = "application/x-www-form-urlencoded";

void XmlNodeProperties(NativeCall& call, uint32_t index);
void XmlDocumentProperties(NativeCall& call, uint32_t index);

// A missing argument and an explicit undefined count as the same; null counts as given.
bool Defined(const NativeCall& call, int32_t i) { return i < call.argCount && !call.args[i].IsUndefined(); }

// The class's accessors go on the prototype of the first object made.
template <size_t N>
void RegisterProperties(ScriptObject* object, const char* const (&names)[N], NativeHandler handler) {
  ScriptObject* proto = object ? object->GetProto() : nullptr;
  // Finding the first name means the whole set is already there, so later objects with the same
  // prototype add nothing.
  if (!proto || proto->FindMember(names[0])) return;
  for (size_t i = 0; i < N; ++i) proto->AddNativeProperty(names[i], handler, 2 * i, 2 * i + 1);
}

// Runs as the native destructor that Bind installs. The attributes and childNodes pointers are
// cleared too, because those objects live in the keeper and go with this object. The hold is
// released last, since the node may be gone after that.
void ObjectGone(ScriptObject* object, uintptr_t data) {
  auto* node = reinterpret_cast<XmlNode*>(data);
  if (!node || node->object != object) return;
  node->object = node->attributesObject = node->childNodesObject = nullptr;
  XmlNode::ReleaseHold(node);
}

// Links object and node in both directions and takes a hold on the tree for the object. The one
// failure comes before anything is changed, so on false the caller still owns an unbound node and
// must dispose of it.
bool Bind(ScriptObject* object, XmlNode* node, uint8_t kind) {
  if (!object->EnsureNativePart()) return false;
  object->SetClassKind(kind);
  object->SetNativeData(reinterpret_cast<uintptr_t>(node));
  object->SetNativeDestructor(&ObjectGone);
  node->object = object;
  object->AddRef();  // the node's reference
  XmlNode::Hold(node);
  return true;
}

// Null for the object of an ordinary node, even one inside a document. This is what limits
// createElement, createTextNode, parseXML and the document properties to the document's own
// object.
XmlDocument* DocumentOf(const ScriptObject* object) {
  if (!object || object->ClassKind() != kClassXmlDocument) return nullptr;
  XmlNode* root = XmlNodeOf(object);
  return root ? root->ownedDocument : nullptr;
}

// The plain object the node's object keeps its attributes and childNodes
// objects in, so that they go with it.
ScriptObject* Keeper(PlayerCore* player, ScriptObject* object) {
  // One keeper serves both: attributes are stored in it as "a" and childNodes as "c", so whichever
  // is asked for second finds the keeper already made.
  if (ScriptObject* keeper = object->Native()->associated.GetObject()) return keeper;
  XmlValue v;
  if (!player->SetNewObject(&v, false)) return nullptr;
  object->SetNativeObject(v);
  return v.GetObject();
}

// Script edits of an attributes object show in the node's own list before
// C++ reads it. The object keeps its members in reverse order.
void SyncAttributes(PlayerCore* player, XmlNode* node) {
  ScriptObject* attrs = node->attributesObject;
  // Without an attributes object script has had no way to edit the list, so the node's own list
  // stands as it is.
  if (!attrs) return;
  // The list is rebuilt, not merged, so that an attribute deleted in script disappears from the
  // node as well. Members hidden from enumeration are not attributes and are skipped.
  node->ClearAttributes();
  for (uint32_t i = attrs->SlotCount(); i-- > 0;) {
    const PropertySlot* slot = attrs->SlotAt(i);
    if (!slot || !slot->name || (slot->flags & PropertySlot::kDontEnum)) continue;
    XmlText value(player->ValueToString(slot->value));
    if (value.text) node->SetAttribute(slot->name->Chars(), value.text);
  }
}

// For operations that read a whole subtree, as cloneNode and toString do. Without it they would
// see the attributes from before the script's edits.
void SyncSubtree(PlayerCore* player, XmlNode* top) {
  XmlWalk(top, [player](XmlNode* node) { SyncAttributes(player, node); });
}

// Namespace lookups climb from the node to the root, and any ancestor may carry the declaration as
// an attribute, so the node and everything above it are synced, but no siblings or children.
void SyncAncestors(PlayerCore* player, XmlNode* node) {
  for (; node; node = node->parent) SyncAttributes(player, node);
}

ScriptObject* AttributesObject(PlayerCore* player, XmlNode* node) {
  if (node->attributesObject) return node->attributesObject;
  ScriptObject* keeper = XmlScriptObject(player, node) ? Keeper(player, node->object) : nullptr;
  XmlValue v;
  if (!keeper || !player->SetNewObject(&v, false)) return nullptr;
  ScriptObject* attrs = v.GetObject();
  SetObjectPrototype(player, attrs, "Object");
  for (int32_t i = node->attributes.Count(); i-- > 0;)
    attrs->SetMemberString(node->attributes[i].name, node->attributes[i].value, true);
  // The keeper's member is what keeps the object alive. The node's attributesObject is a plain
  // pointer beside it, which ObjectGone clears.
  keeper->SetMember("a", v, true, 0, false);
  node->attributesObject = attrs;
  return attrs;
}

// Empties and refills the same array instead of making a new one, so a childNodes reference that
// script already holds shows the change. If script never asked for childNodes there is nothing to
// update, and no objects are made for the children.
void RefreshChildNodes(PlayerCore* player, XmlNode* node) {
  ScriptObject* array = node ? node->childNodesObject : nullptr;
  if (!array) return;
  array->SetLength(0, true);
  for (int32_t i = 0; i < node->children.Count(); ++i) {
    XmlValue v;
    v.SetObject(XmlScriptObject(player, node->children[i]));
    array->SetElement(i, v, false);
  }
}

ScriptObject* ChildNodesObject(PlayerCore* player, XmlNode* node) {
  if (node->childNodesObject) return node->childNodesObject;
  ScriptObject* keeper = XmlScriptObject(player, node) ? Keeper(player, node->object) : nullptr;
  XmlValue v;
  if (!keeper || !player->SetNewArray(&v)) return nullptr;
  keeper->SetMember("c", v, true, 0, false);
  // Must be set before the refresh, which finds the array through this field and would otherwise
  // do nothing.
  node->childNodesObject = v.GetObject();
  RefreshChildNodes(player, node);
  return node->childNodesObject;
}

// A missing parent, sibling or child reaches script as null, not undefined.
void SetObjectResult(NativeCall& call, ScriptObject* object) {
  if (object)
    call.result->SetObject(object);
  else
    call.result->SetNull();
}

void SetTextResult(NativeCall& call, const char* text) {
  if (text)
    call.result->SetChars(call.player->Context(), text);
  else
    call.result->SetNull();
}

// A new parentless node as the call's result, through its script object;
// the node goes when it cannot have one.
void ReturnNewNode(NativeCall& call, XmlNode* node) {
  // Once the object exists, its hold keeps the new tree alive. On failure the result keeps the
  // value it had before the call.
  ScriptObject* object = node ? XmlScriptObject(call.player, node) : nullptr;
  if (object)
    call.result->SetObject(object);
  else
    XmlNode::Destroy(node);
}

// A tree that lost its last holder by a move is freed.
void DropIfUnheld(XmlNode* root) {
  if (root && !root->parent && root->subtreeHolds == 0) XmlNode::Destroy(root);
}

// Child operations through script: the children arrays of both parents
// follow.
void AppendOrInsert(PlayerCore* player, XmlNode* parent, XmlNode* child, XmlNode* before) {
  // Both are read before the move, which changes the child's parent and with it the root.
  XmlNode* oldParent = child->parent;
  XmlNode* oldRoot = child->Root();
  const bool ok = before ? parent->InsertBefore(child, before) : parent->AppendChild(child);
  if (!ok) return;
  // When a child moves within one parent, the refresh of the new parent below covers it.
  if (oldParent != parent) RefreshChildNodes(player, oldParent);
  RefreshChildNodes(player, parent);
  // Comes last because the old parent may belong to the tree that is freed here. If the child was
  // itself the root, it now lives under the new parent and no tree is left behind.
  if (oldRoot != child) DropIfUnheld(oldRoot);
}

// Decodes in place on a copy, so "a&lt;b" comes back as "a<b" and the source text is untouched.
// The caller owns the copy, which is null when memory runs out.
char* DecodedCopy(MemContext* memory, const char* text) {
  char* copy = PlyxStr::Duplicate(memory, text);
  if (copy) XmlDecodeEntities(copy, static_cast<int32_t>(std::strlen(copy)));
  return copy;
}

// ignoreWhite as parses use it: the document's own setting, else the
// prototype's member.
bool EffectiveIgnoreWhite(PlayerCore* player, ScriptObject* object, const XmlDocument* document) {
  // The state is stored as 0 for true, 1 for false and 2 for never set. Only 2 falls through to
  // the prototype, where a missing member counts as false.
  if (document->ignoreWhiteState != 2) return document->ignoreWhiteState == 0;
  ScriptObject* proto = object->GetProto();
  XmlValue v;
  return proto && player->GetMemberByName(proto, "ignoreWhite", &v) && player->ToBoolean(v);
}

void ParseDocument(PlayerCore* player, ScriptObject* object, XmlDocument* document, const char* text) {
  document->ignoreWhite = EffectiveIgnoreWhite(player, object, document);
  PoolArray<XmlNode*> ids;
  ids.Bind(player->Context());
  // The sink points at a local array, so it has to be taken back right after the parse, before
  // this function returns.
  document->idSink = &ids;
  document->Parse(text, static_cast<int32_t>(std::strlen(text)));
  document->idSink = nullptr;
  // The parse changes the root's children without going through AppendOrInsert, so an array script
  // already holds is brought up to date here.
  RefreshChildNodes(player, document->root);
  // Elements with an id are members of the document's idMap.
  if (ids.Count()) {
    XmlValue map;
    // An idMap from an earlier parse is reused and keeps its old entries. A member of that name
    // that is not an object is cleared and replaced.
    if (!player->GetMemberByName(object, "idMap", &map) || !map.GetObject()) {
      map.Clear();
      if (player->SetNewObject(&map, false)) {
        SetObjectPrototype(player, map.GetObject(), "Object");
        object->SetMember("idMap", map, true, 0, false);
      }
    }
    if (ScriptObject* idMap = map.GetObject())
      for (int32_t i = 0; i < ids.Count(); ++i) {
        XmlValue element;
        element.SetObject(XmlScriptObject(player, ids[i]));
        if (element.GetObject()) idMap->SetMember(ids[i]->Attribute("id"), element, true, 0, false);
      }
  }
  ids.Free();
}

// Index 0 builds a node from a type and a value, 9 a document with optional source text, and 13
// only marks the object's class. An object that already has a node is left alone, so calling the
// constructor again cannot replace its tree.
void Construct(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  ScriptObject* self = call.self;
  if (!self || XmlNodeOf(self)) return;
  if (index == 13) {
    self->SetClassKind(kClassLoadVars);
    return;
  }
  if (index == 0) {
    if (!Defined(call, 0) || !Defined(call, 1)) return;
    // Only the low byte counts: a type of 257 becomes 1.
    const auto type = static_cast<uint8_t>(player->ToInt32(call.args[0]) & 0xFF);
    XmlText value(player->ValueToString(call.args[1]));
    if (!value.text) return;
    XmlNode* node = XmlNode::Create(player->Context(), type, value.text);
    if (!node) return;
    // Element names are kept as given; the text of other types is decoded in the node's own
    // buffer.
    if (type != XmlNode::kElement) XmlDecodeEntities(node->text, static_cast<int32_t>(std::strlen(node->text)));
    if (!Bind(self, node, kClassXmlNode)) {
      XmlNode::Destroy(node);
      return;
    }
    RegisterProperties(self, kNodeProperties, &XmlNodeProperties);
    return;
  }
  XmlDocument* document = XmlDocument::Create(player->Context());
  if (!document) return;
  // Binding must come before Destroy. The object then has its own hold and Destroy drops just the
  // one from creation; if binding failed, no hold is left and the document must not be used again,
  // hence the return.
  const bool bound = Bind(self, document->root, kClassXmlDocument);
  XmlDocument::Destroy(document);  // the creation's hold: the object holds it now
  if (!bound) return;
  RegisterProperties(self, kDocumentProperties, &XmlDocumentProperties);
  if (Defined(call, 0)) {
    XmlText text(player->ValueToString(call.args[0]));
    // Empty text is not parsed here and leaves a fresh document, whereas parseXML hands even empty
    // text to the parser.
    if (text.text && text.text[0]) ParseDocument(player, self, document, text.text);
  }
}

}  // namespace

XmlNode* XmlNodeOf(const ScriptObject* object) {
  if (!object || !object->Native()) return nullptr;
  // The class kind is checked before the user data is cast, because objects of other classes may
  // keep something else there. The node must also point back to this very object, or the link is
  // not accepted.
  const uint8_t kind = object->ClassKind();
  if (kind != kClassXmlNode && kind != kClassXmlDocument) return nullptr;
  auto* node = reinterpret_cast<XmlNode*>(object->Native()->userData);
  return node && node->object == object ? node : nullptr;
}

ScriptObject* XmlScriptObject(PlayerCore* player, XmlNode* node) {
  if (!node) return nullptr;
  if (node->object) return node->object;
  // The local reference ends with this function, and the one the node took in Bind keeps the
  // object alive. If Bind fails, nothing else holds the object and it goes with the local value.
  XmlValue v;
  if (!player->SetNewObject(&v, false)) return nullptr;
  ScriptObject* object = v.GetObject();
  SetObjectPrototype(player, object, "XMLNode");
  if (!Bind(object, node, kClassXmlNode)) return nullptr;
  RegisterProperties(object, kNodeProperties, &XmlNodeProperties);
  return object;
}

void XmlNatives(NativeCall& call, uint32_t index) {
  // Constructors come first because their object has no node yet. Every other index needs one, and
  // a call on some other object returns with the result untouched.
  if (index == 0 || index == 9 || index == 13) {
    Construct(call, index);
    return;
  }
  PlayerCore* player = call.player;
  XmlNode* node = XmlNodeOf(call.self);
  if (!node) return;
  XmlDocument* document = DocumentOf(call.self);
  switch (index) {
    case 1: {  // cloneNode
      // Clone copies the C++ attribute lists, so script edits have to be written into them first.
      SyncSubtree(player, node);
      ReturnNewNode(call, node->Clone(Defined(call, 0) && player->ToBoolean(call.args[0])));
      return;
    }
    case 2: {  // removeNode
      XmlNode* parent = node->parent;
      if (!parent) return;
      // Taken before the removal, after which the node no longer leads to the tree it left. The
      // node itself is held by the calling object; the tree left behind may have no holder and is
      // then freed.
      XmlNode* oldRoot = node->Root();
      node->Remove();
      RefreshChildNodes(player, parent);
      DropIfUnheld(oldRoot);
      return;
    }
    case 3:  // insertBefore
    case 4: {  // appendChild
      const int32_t needed = index == 3 ? 2 : 1;
      if (call.argCount < needed || !Defined(call, 0)) return;
      XmlNode* child = XmlNodeOf(PlayerCore::ObjectOfValue(call.args[0]));
      if (!child) return;
      XmlNode* before = nullptr;
      // The second argument decides the place: undefined leaves before null and the child is
      // appended, null does nothing, and any other value must be a node object or the call does
      // nothing.
      if (index == 3 && !call.args[1].IsUndefined()) {
        if (call.args[1].Inner().word == ScriptValue::kNull) return;
        before = XmlNodeOf(PlayerCore::ObjectOfValue(call.args[1]));
        if (!before) return;
      }
      AppendOrInsert(player, node, child, before);
      return;
    }
    case 5:
      call.result->SetBoolean(node->children.Count() > 0);
      return;
    case 6: {  // toString
      SyncSubtree(player, node);
      // A document object is written out by its document, any other node by itself with its
      // subtree.
      XmlText text(document ? document->Serialize() : node->Serialize());
      if (text.text) call.result->SetChars(player->Context(), text.text);
      return;
    }
    case 7:
    case 8: {  // getNamespaceForPrefix, getPrefixForNamespace
      // Set up front, so a missing key or a failed conversion gives null and not undefined.
      call.result->SetNull();
      if (!Defined(call, 0)) return;
      XmlText key(player->ValueToString(call.args[0]));
      if (!key.text) return;
      SyncAncestors(player, node);
      char prefix[256];
      SetTextResult(call, index == 7 ? node->NamespaceForPrefix(key.text)
                                     : node->PrefixForNamespace(key.text, prefix, sizeof(prefix)));
      return;
    }
    case 10:
    case 11: {  // createElement, createTextNode
      if (!document || !Defined(call, 0)) return;
      XmlText text(player->ValueToString(call.args[0]));
      if (!text.text) return;
      const bool element = index == 10;
      XmlNode* made = element ? XmlNode::Create(player->Context(), XmlNode::kElement, text.text) : nullptr;
      if (!element) {
        // Text nodes store decoded characters, while an element's name above is taken as it is.
        XmlText decoded(DecodedCopy(player->Context(), text.text));
        made = decoded.text ? XmlNode::Create(player->Context(), XmlNode::kText, decoded.text) : nullptr;
      }
      if (!made) return;
      made->document = document;
      ReturnNewNode(call, made);
      return;
    }
    case 12: {  // parseXML
      if (!document || !Defined(call, 0)) return;
      XmlText text(player->ValueToString(call.args[0]));
      if (text.text) ParseDocument(player, call.self, document, text.text);
      return;
    }
    default:
      return;
  }
}

namespace {

void XmlNodeProperties(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  XmlNode* node = XmlNodeOf(call.self);
  // Even indices read and odd ones write. With 13 names the valid range is 0 to 25.
  if (!node || index >= 2 * std::size(kNodeProperties)) return;
  const bool get = (index & 1) == 0;
  const uint32_t which = index / 2;
  if (!get) {
    if (!Defined(call, 0)) return;
    if (which == 0) {  // attributes from an object's members
      ScriptObject* from = PlayerCore::ObjectOfValue(call.args[0]);
      ScriptObject* attrs = from ? AttributesObject(player, node) : nullptr;
      if (!attrs) return;
      // The members are replaced but the attributes object stays the same, so script references to
      // it remain good. The node's own list follows at the next SyncAttributes.
      attrs->ClearMembers();
      for (uint32_t i = 0; i < from->SlotCount(); ++i) {
        PropertySlot* slot = from->SlotAt(i);
        if (!slot || !slot->name || (slot->flags & PropertySlot::kDontEnum)) continue;
        XmlValue copy;
        copy.Assign(player->Context(), slot->value);
        attrs->SetMember(slot->name->Chars(), copy, true, 0, false);
      }
      return;
    }
    // Name and value share the node's one text field; only a value has its entities decoded.
    // Writes to the remaining properties are ignored.
    if (which == 5 || which == 7) {  // nodeName, nodeValue
      XmlText value(player->ValueToString(call.args[0]));
      if (!value.text) return;
      if (which == 5) {
        node->SetText(value.text);
      } else {
        XmlText decoded(DecodedCopy(player->Context(), value.text));
        if (decoded.text) node->SetText(decoded.text);
      }
    }
    return;
  }
  const bool element = node->type == XmlNode::kElement;
  // Null for nodes that are not elements and for elements with an empty name, which makes
  // nodeName, prefix, localName and namespaceURI all null.
  const char* name = element && node->text[0] ? node->text : nullptr;
  switch (which) {
    case 0:
      SetObjectResult(call, AttributesObject(player, node));
      return;
    case 1:
      SetObjectResult(call, ChildNodesObject(player, node));
      return;
    case 2:
      SetObjectResult(call, XmlScriptObject(player, node->FirstChild()));
      return;
    case 3:
      SetObjectResult(call, XmlScriptObject(player, node->LastChild()));
      return;
    case 4:
      SetObjectResult(call, XmlScriptObject(player, node->next));
      return;
    case 5:
      SetTextResult(call, name);
      return;
    case 6:
      call.result->SetNumber(player->Context(), node->type);
      return;
    case 7:
      SetTextResult(call, element ? nullptr : node->text);
      return;
    case 8:
      SetObjectResult(call, XmlScriptObject(player, node->parent));
      return;
    case 9:
      SetObjectResult(call, XmlScriptObject(player, node->previous));
      return;
    default:
      break;
  }
  // prefix, localName, namespaceURI: around the name's first colon.
  if (!name) {
    call.result->SetNull();
    return;
  }
  const char* colon = std::strchr(name, ':');
  char prefix[256];
  // For "svg:rect" n is 3, giving the prefix "svg" and the local name "rect". For "rect" n is 0,
  // so the prefix is empty and the local name is the whole name. A prefix longer than the buffer
  // is cut to 255 characters.
  const size_t n = colon ? static_cast<size_t>(colon - name) : 0;
  PlyxStr::CopyN(prefix, name, n < sizeof(prefix) ? n : sizeof(prefix) - 1);
  prefix[n < sizeof(prefix) ? n : sizeof(prefix) - 1] = 0;
  if (which == 10) {
    SetTextResult(call, prefix);
  } else if (which == 11) {
    SetTextResult(call, colon ? colon + 1 : name);
  } else {
    SyncAncestors(player, node);
    SetTextResult(call, node->NamespaceForPrefix(prefix));
  }
}

void XmlDocumentProperties(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  XmlDocument* document = DocumentOf(call.self);
  if (!document || index >= 2 * std::size(kDocumentProperties)) return;
  const uint32_t which = index / 2;
  if ((index & 1) != 0) {  // setters ignore undefined
    if (!Defined(call, 0)) return;
    const ScriptValue& value = call.args[0];
    if (which == 2) {
      // Stored inverted, as EffectiveIgnoreWhite reads it: true is 0 and false is 1. Once written,
      // the prototype's setting no longer matters.
      document->ignoreWhiteState = player->ToBoolean(value) ? 0 : 1;
    } else if (which == 3) {
      document->loaded = player->ToBoolean(value) ? 1 : 0;
    } else if (which == 4) {
      document->SetStatus(player->ToNumber(value));
    } else {
      // The document takes over this text, so it is a plain pointer and not an XmlText, which
      // would free it on return. The old text is freed only after the conversion has worked, so a
      // failure keeps the previous value.
      char* text = player->ValueToString(value);
      if (!text) return;
      char*& field = which == 0 ? document->contentType : which == 1 ? document->docTypeDecl : document->xmlDecl;
      PlyxMem::FreeEntry(field);
      field = text;
    }
    return;
  }
  switch (which) {
    case 0: {
      if (document->contentType) {
        call.result->SetChars(player->Context(), document->contentType);
        return;
      }
      // Without a value of its own, the document takes the prototype's contentType, and the
      // built-in default only if that is missing or undefined.
      ScriptObject* proto = call.self->GetProto();
      XmlValue v;
      if (proto && player->GetMemberByName(proto, "contentType", &v) && !v.IsUndefined())
        call.result->Assign(player->Context(), v);
      else
        call.result->SetChars(player->Context(), kDefaultContentType);
      return;
    }
    case 1:
      if (document->docTypeDecl) call.result->SetChars(player->Context(), document->docTypeDecl);
      return;
    case 2:
      call.result->SetBoolean(EffectiveIgnoreWhite(player, call.self, document));
      return;
    case 3:
      // 2 means never set, and the result is then left as it was.
      if (document->loaded != 2) call.result->SetBoolean(document->loaded == 1);
      return;
    case 4:
      call.result->SetNumber(player->Context(), document->status);
      return;
    default:
      if (document->xmlDecl) call.result->SetChars(player->Context(), document->xmlDecl);
      return;
  }
}

}  // namespace

// Turns each token of the text into an object with type, value, empty and attrs, stored in the
// target from element 0 upwards. Elements beyond the last token are not removed, and those stored
// before an error stay. The result is 0 when the end was reached, else the scanner's status.
void XmlTokensToObjects(NativeCall& call, uint32_t index) {
  (void)index;
  PlayerCore* player = call.player;
  if (call.argCount != 3) return;
  ScriptObject* target = PlayerCore::ObjectOfValue(call.args[1]);
  if (!target) return;
  XmlText text(player->ValueToString(call.args[0]));
  if (!text.text) return;
  XmlScanner scanner;
  scanner.Begin(player->Context(), text.text, static_cast<int32_t>(std::strlen(text.text)),
                player->ToBoolean(call.args[2]), false);
  XmlToken token;
  int32_t status = 0;
  for (int32_t i = 0; (status = scanner.Next(&token)) == 0; ++i) {
    XmlValue item, attrs;
    if (!player->SetNewObject(&item, false) || !player->SetNewObject(&attrs, false)) {
      status = kXmlNoMemory;
      break;
    }
    SetObjectPrototype(player, item.GetObject(), "Object");
    SetObjectPrototype(player, attrs.GetObject(), "Object");
    ScriptObject* o = item.GetObject();
    o->SetMemberNumber("type", token.kind, true, 0);
    o->SetMemberString("value", token.text, true);
    o->SetMemberBool("empty", token.empty, true, 0);
    // The token lists attributes last first.
    int32_t count = 0;
    for (XmlAttribute* a = token.attributes; a; a = a->next) ++count;
    // Walks the singly linked list once per attribute to restore source order. For x, y, z the
    // list runs z, y, x: k starts at 2 and two steps reach x, then one step reaches y, and none
    // gives z.
    for (int32_t k = count; k-- > 0;) {
      XmlAttribute* a = token.attributes;
      for (int32_t j = 0; j < k; ++j) a = a->next;
      attrs.GetObject()->SetMemberString(a->name, a->value, true);
    }
    o->SetMember("attrs", attrs, true, 0, false);
    target->SetElement(i, item, false);
  }
  scanner.Clear(&token);
  call.result->SetNumber(player->Context(), status == kXmlEnd ? 0 : status);
}

}  // namespace plyx
