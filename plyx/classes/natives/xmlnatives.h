#pragma once
// The script side of the XML tree: the XMLNode and XML classes (group
// 253, with LoadVars' constructor), the tokens-to-objects native (group
// 300) and the native properties of nodes and documents.
//
// A node's script object is made on first access and holds the node's
// tree; the node counts its reference to the object, so the object outlives
// script references while its tree is reachable. Such cycles are reclaimed
// by the collector, which marks every node object of a tree as soon as it
// reaches one of them.
#include <cstdint>

namespace plyx {

struct NativeCall;
class ScriptObject;
class PlayerCore;
struct XmlNode;

inline constexpr uint8_t kClassXmlNode = 10;
inline constexpr uint8_t kClassXmlDocument = 11;
inline constexpr uint8_t kClassLoadVars = 12;

void XmlNatives(NativeCall& call, uint32_t index);          // group 253
void XmlTokensToObjects(NativeCall& call, uint32_t index);  // group 300

// The node of a node object, the root of a document object; else null.
XmlNode* XmlNodeOf(const ScriptObject* object);
// The node's script object, made on first use (null when out of memory).
ScriptObject* XmlScriptObject(PlayerCore* player, XmlNode* node);

}  // namespace plyx
