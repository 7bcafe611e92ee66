// A native library as script compilers build them: it sees trees and nodes
// only through the interface header, across a shared-object boundary.
#include <cstdint>

#include "animation/nativeinterfaces.h"

using namespace anim::native;

extern "C" {

// Builds mix(speed mix, layer) as the root, sets the second child's weight
// through the mix interface and returns the previous root's interface.
__attribute__((visibility("default"))) NodeInterface* NativeCheckBuildMix(TreeInterface* tree, float weight) {
  MixNodeInterface* mix = tree->m_pTable->CreateMixNode(tree, nullptr);
  if (!mix) return nullptr;
  NodeInterface* node = mix->m_pTable->GetNodeInterface(mix);
  NodeInterface* old = tree->m_pTable->SetRoot(tree, node);
  if (!tree->m_pTable->CreateSpeedMixNode(tree, node)) return nullptr;
  if (!tree->m_pTable->CreateLayerNode(tree, node)) return nullptr;
  mix->m_pTable->SetWeight(mix, 1, weight);
  return old;
}

// 1 when the six kind accessors agree and the kind interface leads back to
// the node interface; the accessor's result otherwise (0 for none).
__attribute__((visibility("default"))) int32_t NativeCheckKindAccessors(NodeInterface* node) {
  const NodeInterfaceTable* t = node->m_pTable;
  void* kind = t->GetKindInterface1(node);
  if (!kind) return 0;
  void* all[] = {t->GetKindInterface2(node), t->GetKindInterface3(node), t->GetKindInterface4(node),
                 t->GetKindInterface5(node), t->GetKindInterface6(node)};
  for (void* k : all)
    if (k != kind) return 2;
  // Every kind interface starts with destroy and the way back.
  auto* anyKind = static_cast<TransitionNodeInterface*>(kind);
  return anyKind->m_pTable->GetNodeInterface(anyKind) == node ? 1 : 3;
}

// The node's kind, child count and the weight a mix gives its child i.
__attribute__((visibility("default"))) float NativeCheckMixWeight(NodeInterface* node, int32_t child) {
  if (node->m_pTable->GetKind(node) != 5) return -1.0f;
  auto* mix = static_cast<MixNodeInterface*>(node->m_pTable->GetKindInterface1(node));
  return mix->m_pTable->GetWeight(mix, child);
}

// Variables through the tree: adds a float, sets it, reads it back.
__attribute__((visibility("default"))) float NativeCheckVariable(TreeInterface* tree, uint32_t key, float value) {
  tree->m_pTable->AddVariable(tree, key, 1);
  tree->m_pTable->SetVariableFloat(tree, key, value);
  return tree->m_pTable->VariableExists(tree, key) ? tree->m_pTable->GetVariableFloat(tree, key) : -1.0f;
}

// Passes a foreign object as a node argument: it must be ignored.
__attribute__((visibility("default"))) int32_t NativeCheckForeignChild(NodeInterface* node, NodeInterface* foreign) {
  return node->m_pTable->AddChild(node, foreign);
}

}  // extern "C"
