/*
 * Links and unlinks nodes while keeping the tree balanced, and walks it in order, without
 * allocating or comparing keys. The header acts as the root's parent, and its left and right links
 * hold the first and last nodes, so a change must keep these up to date along with the tree. The
 * walks tell the header from the root by colour alone, which is why the root has to be black
 * whenever a change is finished.
 */
#include "plyx/host/runtime/plyxlist.h"

namespace plyx {

namespace {

// A missing child counts as black.
bool IsRed(const PlyxListNode* n) { return n && n->colour == PlyxList::kRed; }

// x must have a right child, which takes its place. The root is tested before x's parent is looked
// at, because the root's parent is the header, whose left and right are the end nodes and not
// children.
void RotateLeft(PlyxListNode* x, PlyxListNode*& root) {
  PlyxListNode* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  if (x == root) root = y;
  else if (x == x->parent->left) x->parent->left = y;
  else x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void RotateRight(PlyxListNode* x, PlyxListNode*& root) {
  PlyxListNode* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (x == root) root = y;
  else if (x == x->parent->right) x->parent->right = y;
  else x->parent->left = y;
  y->right = x;
  x->parent = y;
}

PlyxListNode* Leftmost(PlyxListNode* n) {
  while (n->left) n = n->left;
  return n;
}

// The header is red and its root's parent; no tree node is both.
bool IsHeader(const PlyxListNode* n) { return n->colour == PlyxList::kRed && n->parent && n->parent->parent == n; }

PlyxListNode* Rightmost(PlyxListNode* n) {
  while (n->right) n = n->right;
  return n;
}

}  // namespace

void PlyxList::InitEmpty() {
  header.left = &header;
  header.right = &header;
  header.parent = nullptr;
  header.colour = kRed;
  count = 0;
}

void PlyxList::InsertAt(PlyxListNode* node, PlyxListNode* parent, bool asLeftChild) {
  node->left = node->right = nullptr;
  node->parent = parent;
  node->colour = kRed;
  // A reference, so a rotation that changes the top node writes straight into the header.
  PlyxListNode*& root = header.parent;
  if (parent == &header) {
    root = node;
    header.left = header.right = node;
  } else if (asLeftChild) {
    parent->left = node;
    if (parent == header.left) header.left = node;
  } else {
    parent->right = node;
    if (parent == header.right) header.right = node;
  }
  PlyxListNode* x = node;
  // A red parent cannot be the root, so g is a real node. Linking 1, 2, 3 in ascending order puts
  // 3 under the red 2 with no uncle: 2 turns black, 1 red, and a left rotation about 1 makes 2 the
  // root.
  while (x != root && IsRed(x->parent)) {
    PlyxListNode* p = x->parent;
    PlyxListNode* g = p->parent;
    if (p == g->left) {
      PlyxListNode* uncle = g->right;
      // With a red uncle recolouring is enough here, but g is now red and may clash with its own
      // parent, so the loop goes on from g.
      if (IsRed(uncle)) {
        p->colour = kBlack;
        uncle->colour = kBlack;
        g->colour = kRed;
        x = g;
      } else {
        // An inner child is first turned to the outside, so that the one rotation about g settles
        // the clash.
        if (x == p->right) {
          x = p;
          RotateLeft(x, root);
          p = x->parent;
        }
        p->colour = kBlack;
        g->colour = kRed;
        RotateRight(g, root);
      }
    } else {
      PlyxListNode* uncle = g->left;
      if (IsRed(uncle)) {
        p->colour = kBlack;
        uncle->colour = kBlack;
        g->colour = kRed;
        x = g;
      } else {
        if (x == p->left) {
          x = p;
          RotateRight(x, root);
          p = x->parent;
        }
        p->colour = kBlack;
        g->colour = kRed;
        RotateLeft(g, root);
      }
    }
  }
  root->colour = kBlack;
  root->parent = &header;
  ++count;
}

// The end links move first, while z's own links still lead to its neighbours.
void PlyxList::Unlink(PlyxListNode* z) {
  // The extreme links move to the neighbours (the header when z is alone).
  if (header.left == z) header.left = Next(z);
  if (header.right == z) header.right = Prev(z);
  PlyxListNode*& root = header.parent;
  PlyxListNode* y = z;  // the node that leaves its position
  PlyxListNode* x = nullptr;
  // Kept apart from x, because x may be null and the rebalancing still needs its parent.
  PlyxListNode* xParent = nullptr;
  if (!z->left) {
    x = z->right;
  } else if (!z->right) {
    x = z->left;
  } else {
    y = Leftmost(z->right);
    x = y->right;
  }
  if (y != z) {
    // The successor takes over z's links and colour.
    z->left->parent = y;
    y->left = z->left;
    if (y != z->right) {
      xParent = y->parent;
      if (x) x->parent = y->parent;
      y->parent->left = x;
      y->right = z->right;
      z->right->parent = y;
    } else {
      xParent = y;
    }
    if (root == z) root = y;
    else if (z->parent->left == z) z->parent->left = y;
    else z->parent->right = y;
    y->parent = z->parent;
    // The successor takes z's colour and z takes the successor's, so y->colour below is the colour
    // of the position that really disappeared.
    const uint32_t c = y->colour;
    y->colour = z->colour;
    z->colour = c;
    y = z;
  } else {
    xParent = y->parent;
    if (x) x->parent = y->parent;
    if (root == z) root = x;
    else if (z->parent->left == z) z->parent->left = x;
    else z->parent->right = x;
  }
  // Losing a red node changes no black count. Losing a black one leaves the paths through x one
  // short; the sibling w therefore exists.
  if (y->colour != kRed) {
    while (x != root && !IsRed(x)) {
      if (x == xParent->left) {
        PlyxListNode* w = xParent->right;
        // A red sibling is rotated up, which gives x a black sibling for the cases below.
        if (IsRed(w)) {
          w->colour = kBlack;
          xParent->colour = kRed;
          RotateLeft(xParent, root);
          w = xParent->right;
        }
        // Reddening w makes both sides equally short, so the shortage moves up to the parent.
        if (!IsRed(w->left) && !IsRed(w->right)) {
          w->colour = kRed;
          x = xParent;
          xParent = xParent->parent;
        } else {
          // The far child must be red for the final rotation; if only the near one is, it is
          // rotated into w's place first.
          if (!IsRed(w->right)) {
            w->left->colour = kBlack;
            w->colour = kRed;
            RotateRight(w, root);
            w = xParent->right;
          }
          w->colour = xParent->colour;
          xParent->colour = kBlack;
          if (w->right) w->right->colour = kBlack;
          RotateLeft(xParent, root);
          break;
        }
      } else {
        PlyxListNode* w = xParent->left;
        if (IsRed(w)) {
          w->colour = kBlack;
          xParent->colour = kRed;
          RotateRight(xParent, root);
          w = xParent->left;
        }
        if (!IsRed(w->right) && !IsRed(w->left)) {
          w->colour = kRed;
          x = xParent;
          xParent = xParent->parent;
        } else {
          if (!IsRed(w->left)) {
            w->right->colour = kBlack;
            w->colour = kRed;
            RotateLeft(w, root);
            w = xParent->left;
          }
          w->colour = xParent->colour;
          xParent->colour = kBlack;
          if (w->left) w->left->colour = kBlack;
          RotateRight(xParent, root);
          break;
        }
      }
    }
    // A red x makes up for the missing black by turning black.
    if (x) x->colour = kBlack;
  }
  if (root) {
    root->parent = &header;
  } else {
    header.left = header.right = &header;
  }
  z->left = z->right = z->parent = nullptr;
}

// Without a right subtree, the climb ends at the first ancestor reached from its left side, or at
// the header after the last node. node must be a linked node, not the header.
PlyxListNode* PlyxList::Next(PlyxListNode* node) {
  if (node->right) return Leftmost(node->right);
  PlyxListNode* p = node->parent;
  while (!IsHeader(p) && node == p->right) {
    node = p;
    p = p->parent;
  }
  return p;
}

PlyxListNode* PlyxList::Prev(PlyxListNode* node) {
  // Stepping back from the header gives the last node, so a backward walk can start there.
  if (IsHeader(node)) return node->right;
  if (!node->parent && node->left == node) return node;  // the header of an empty list
  if (node->left) return Rightmost(node->left);
  PlyxListNode* p = node->parent;
  while (!IsHeader(p) && node == p->left) {
    node = p;
    p = p->parent;
  }
  return p;
}

}  // namespace plyx
