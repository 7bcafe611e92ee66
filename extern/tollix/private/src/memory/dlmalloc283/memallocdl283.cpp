// The general heap. Chunk layout, bins, trees, the designated victim and the
// top chunk follow dlmalloc 2.8.3 (public domain, Doug Lea). What differs:
// - system memory is runs of 64 KB pages from the page marker, marked with
//   the heap's id; segments are never contiguous regions;
// - segment records live in a fixed-size pool, so a segment holds only
//   chunks and its trailing fenceposts;
// - a free that empties a segment (other than the current one) releases it
//   at once while auto-release is on;
// - trimming releases whole page runs at the end of the top's segment;
// - on 64-bit, chunks are aligned to 16 bytes and headers are 8-byte words.
#include "tollix/memory/memallocdl283.h"

#include <cstring>
#include <new>

#include "memory/memretire.h"
#include "memory/memsanitizer.h"
#include "tollix/core/assert.h"
#include "tollix/core/config.h"
#include "tollix/core/system.h"
#include "tollix/memory/memalloc.h"
#include "tollix/memory/memhook.h"
#include "tollix/memory/mempagemarker.h"
#include "tollix/memory/memsyspage.h"

namespace Tollix {
namespace {

constexpr size_t SIZE_T_SIZE = sizeof(size_t);
constexpr size_t SIZE_T_BITSIZE = sizeof(size_t) * 8;
constexpr size_t MALLOC_ALIGNMENT = 16;
constexpr size_t CHUNK_ALIGN_MASK = MALLOC_ALIGNMENT - 1;
// One word per block: the word in front of it holds the size. The prev_foot of the chunk behind
// belongs to this block while it is in use.
constexpr size_t CHUNK_OVERHEAD = SIZE_T_SIZE;
constexpr size_t MMAP_CHUNK_OVERHEAD = 2 * SIZE_T_SIZE;
// Room behind a direct chunk for the two fencepost heads that mmap_alloc writes.
constexpr size_t MMAP_FOOT_PAD = 4 * SIZE_T_SIZE;
// Chunk sizes are multiples of 16, so the low bits of head are free for flags: bit 0 says that the
// chunk before is in use, bit 1 that this one is.
constexpr size_t PINUSE_BIT = 1;
constexpr size_t CINUSE_BIT = 2;
constexpr size_t INUSE_BITS = PINUSE_BIT | CINUSE_BIT;
constexpr size_t IS_MMAPPED_BIT = 1;
// A fencepost poses as an in-use chunk of one word, so a free next to the end of a segment does
// not try to merge past it.
constexpr size_t FENCEPOST_HEAD = INUSE_BITS | SIZE_T_SIZE;
constexpr size_t MAX_SIZE_T = ~size_t{0};

constexpr uint32_t NSMALLBINS = 32;
constexpr uint32_t NTREEBINS = 32;
// Small bins are 8 bytes apart while chunk sizes go in steps of 16, so only the even bins fill up:
// size 112 goes to bin 14.
constexpr uint32_t SMALLBIN_SHIFT = 3;
constexpr uint32_t TREEBIN_SHIFT = 8;
constexpr size_t MIN_LARGE_SIZE = size_t{1} << TREEBIN_SHIFT;
constexpr size_t MAX_SMALL_SIZE = MIN_LARGE_SIZE - 1;

constexpr uint32_t USE_LOCK_BIT = 1;
constexpr uint32_t USE_MMAP_BIT = 2;
constexpr uint32_t USE_NONCONTIGUOUS_BIT = 4;

// The chunks of a segment lie end to end, so a chunk's address plus its size is the next chunk.
// The links fd and bk exist only in a free chunk; in a used one the caller's data starts there.
// prev_foot holds the size of the chunk before only while that one is free.
struct Chunk {
  size_t prev_foot;
  size_t head;
  Chunk* fd;
  Chunk* bk;
};

// The first four fields match Chunk, so a free chunk can be cast either way. Just chunks of 256
// bytes and more are kept in trees, which leaves room for the further fields.
struct TreeChunk {
  size_t prev_foot;
  size_t head;
  TreeChunk* fd;
  TreeChunk* bk;
  TreeChunk* child[2];
  TreeChunk* parent;
  uint32_t index;
};

constexpr size_t MIN_CHUNK_SIZE = (sizeof(Chunk) + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK;
// On 64-bit this is 232: such a request becomes a chunk of 240 bytes, the largest that goes to a
// small bin.
constexpr size_t MAX_SMALL_REQUEST = MAX_SMALL_SIZE - CHUNK_ALIGN_MASK - CHUNK_OVERHEAD;
constexpr size_t MIN_REQUEST = MIN_CHUNK_SIZE - CHUNK_OVERHEAD - 1;
// Requests from here up are refused before any padding is added, so that adding the overhead
// cannot wrap round.
constexpr size_t MAX_REQUEST = (-MIN_CHUNK_SIZE) << 2;
// Fenceposts at the end of every segment (the records live in the pool).
constexpr size_t TOP_FOOT_SIZE = MIN_CHUNK_SIZE;

TOLLIX_NO_ASAN inline void* chunk2mem(const void* p) { return (char*)p + 2 * SIZE_T_SIZE; }
TOLLIX_NO_ASAN inline Chunk* mem2chunk(const void* mem) { return (Chunk*)((char*)mem - 2 * SIZE_T_SIZE); }
TOLLIX_NO_ASAN inline size_t align_offset(const void* a) {
  const uintptr_t v = (uintptr_t)a;
  return (v & CHUNK_ALIGN_MASK) == 0 ? 0 : (MALLOC_ALIGNMENT - (v & CHUNK_ALIGN_MASK)) & CHUNK_ALIGN_MASK;
}
TOLLIX_NO_ASAN inline Chunk* align_as_chunk(char* a) { return (Chunk*)(a + align_offset(chunk2mem(a))); }
TOLLIX_NO_ASAN inline size_t pad_request(size_t req) { return (req + CHUNK_OVERHEAD + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK; }
// On 64-bit, requests up to 24 bytes give the smallest chunk of 32, 25 bytes give 48, and 100
// bytes give 112.
TOLLIX_NO_ASAN inline size_t request2size(size_t req) { return req < MIN_REQUEST ? MIN_CHUNK_SIZE : pad_request(req); }

TOLLIX_NO_ASAN inline bool cinuse(const Chunk* p) { return (p->head & CINUSE_BIT) != 0; }
TOLLIX_NO_ASAN inline bool pinuse(const Chunk* p) { return (p->head & PINUSE_BIT) != 0; }
TOLLIX_NO_ASAN inline size_t chunksize(const void* p) { return ((const Chunk*)p)->head & ~INUSE_BITS; }
TOLLIX_NO_ASAN inline void clear_pinuse(Chunk* p) { p->head &= ~PINUSE_BIT; }
TOLLIX_NO_ASAN inline Chunk* chunk_plus_offset(const void* p, size_t s) { return (Chunk*)((char*)p + s); }
TOLLIX_NO_ASAN inline Chunk* chunk_minus_offset(const void* p, size_t s) { return (Chunk*)((char*)p - s); }
// A direct chunk has PINUSE clear although nothing free lies before it. The low bit of prev_foot
// tells the cases apart, since a real size there has that bit clear.
TOLLIX_NO_ASAN inline bool is_mmapped(const Chunk* p) { return !(p->head & PINUSE_BIT) && (p->prev_foot & IS_MMAPPED_BIT); }
TOLLIX_NO_ASAN inline size_t overhead_for(const Chunk* p) { return is_mmapped(p) ? MMAP_CHUNK_OVERHEAD : CHUNK_OVERHEAD; }
// The size is also written at the chunk's end, in the next chunk's prev_foot, so that a free of
// the next chunk can find the start of this one.
TOLLIX_NO_ASAN inline void set_foot(Chunk* p, size_t s) { chunk_plus_offset(p, s)->prev_foot = s; }
// A free chunk is stored with PINUSE set because free neighbours are merged: the chunk before a
// free one is in use.
TOLLIX_NO_ASAN inline void set_size_and_pinuse_of_free_chunk(Chunk* p, size_t s) {
  p->head = s | PINUSE_BIT;
  set_foot(p, s);
}
TOLLIX_NO_ASAN inline void set_free_with_pinuse(Chunk* p, size_t s, Chunk* n) {
  clear_pinuse(n);
  set_size_and_pinuse_of_free_chunk(p, s);
}
// Keeps the chunk's own PINUSE as it was, unlike the next helper, and tells the following chunk
// that its neighbour is in use.
TOLLIX_NO_ASAN inline void set_inuse(Chunk* p, size_t s) {
  p->head = (p->head & PINUSE_BIT) | s | CINUSE_BIT;
  chunk_plus_offset(p, s)->head |= PINUSE_BIT;
}
TOLLIX_NO_ASAN inline void set_inuse_and_pinuse(Chunk* p, size_t s) {
  p->head = s | PINUSE_BIT | CINUSE_BIT;
  chunk_plus_offset(p, s)->head |= PINUSE_BIT;
}
// Leaves the chunk behind untouched; for splits, where that chunk's head is written separately or
// already has the flag.
TOLLIX_NO_ASAN inline void set_size_and_pinuse_of_inuse_chunk(Chunk* p, size_t s) { p->head = s | PINUSE_BIT | CINUSE_BIT; }

// A block's chunk size while it is in use, else 0.
TOLLIX_NO_ASAN inline size_t in_use_size(const void* mem) {
  const Chunk* p = mem2chunk(mem);
  return cinuse(p) ? chunksize(p) : 0;
}

TOLLIX_NO_ASAN inline uint32_t small_index(size_t s) { return (uint32_t)(s >> SMALLBIN_SHIFT); }
TOLLIX_NO_ASAN inline size_t small_index2size(uint32_t i) { return size_t{i} << SMALLBIN_SHIFT; }
TOLLIX_NO_ASAN inline bool is_small(size_t s) { return (s >> SMALLBIN_SHIFT) < NSMALLBINS; }
TOLLIX_NO_ASAN inline uint32_t idx2bit(uint32_t i) { return 1u << i; }
// 12 (binary 1100) gives 4 (binary 0100).
TOLLIX_NO_ASAN inline uint32_t least_bit(uint32_t x) { return x & -x; }
// All bits above the lowest set one: 4 gives every bit from 8 upwards. Applied to a bin's bit, it
// masks the bins with larger chunks.
TOLLIX_NO_ASAN inline uint32_t left_bits(uint32_t x) { return (x << 1) | -(x << 1); }
TOLLIX_NO_ASAN inline uint32_t bit2idx(uint32_t x) { return (uint32_t)__builtin_ctz(x); }

// Each power of two is split into two bins: 256 to 383 is bin 0, 384 to 511 bin 1, 512 to 767 bin
// 2, 768 to 1023 bin 3. The last bin takes everything from 12 MB up.
TOLLIX_NO_ASAN inline uint32_t compute_tree_index(size_t S) {
  const size_t X = S >> TREEBIN_SHIFT;
  if (X == 0) return 0;
  if (X > 0xFFFF) return NTREEBINS - 1;
  const uint32_t K = 31 - (uint32_t)__builtin_clz((uint32_t)X);
  return (K << 1) + (uint32_t)((S >> (K + (TREEBIN_SHIFT - 1))) & 1);
}
// Moves the first size bit that the bin does not fix to the top of the word. In bin 3 (768 to
// 1023) bit 7 is the first that varies, so on 64-bit the shift is 56. The last bin fixes no bits
// and starts from the top.
TOLLIX_NO_ASAN inline uint32_t leftshift_for_tree_index(uint32_t i) {
  return i == NTREEBINS - 1 ? 0 : (uint32_t)((SIZE_T_BITSIZE - 1) - ((i >> 1) + TREEBIN_SHIFT - 2));
}
TOLLIX_NO_ASAN inline TreeChunk* leftmost_child(const TreeChunk* t) { return t->child[0] ? t->child[0] : t->child[1]; }

// One stretch of pages: chunks from base on and a foot at the end. The size includes that foot.
struct Segment {
  char* base;
  size_t size;
  Segment* next;
  uint32_t sflags;
};

}  // namespace

// One independent space: bins, trees, designated victim, top and segments.
struct DlState {
  // Bit i is set exactly while small bin i holds a chunk; treemap does the same for the trees.
  // Searches trust these bits and do not look into empty bins.
  uint32_t smallmap = 0;
  uint32_t treemap = 0;
  // Size of dv, the remainder of a recent split. Neither dv nor top is in a bin, so whoever merges
  // or releases dv must clear or move it here instead of unlinking it.
  size_t dvsize = 0;
  size_t topsize = 0;
  // The lowest address ever taken from the page source; ok_address uses it to spot pointers that
  // cannot belong to this heap.
  char* least_addr = nullptr;
  Chunk* dv = nullptr;
  Chunk* top = nullptr;
  // Size of top beyond which a free trims; MAX_SIZE_T switches that off.
  size_t trim_check = 0;
  // Automatic trimming waits for the top to pass the threshold by this
  // much: the pages an automatic trim gave back and the heap then had to
  // take again (a steady frame pattern would otherwise give back and fault
  // in the same pages every frame).
  size_t trim_raise = 0;
  // Bytes of the last automatic trim not yet taken back.
  size_t trimmed_back = 0;
  size_t magic = 0;
  // A bin uses just the fd and bk of its pseudo-chunk, which start two slots in; hence one pair
  // more than there are bins. The prev_foot and head of that pseudo-chunk overlap the pair before
  // and must not be written.
  Chunk* smallbins[(NSMALLBINS + 1) * 2] = {};
  TreeChunk* treebins[NTREEBINS] = {};
  size_t footprint = 0;
  size_t max_footprint = 0;
  uint32_t mflags = 0;
  Segment seg = {};  // the segment holding top; the list continues in pool records
  MemAllocDL283* owner = nullptr;

  // The bin headers are pseudo-chunks overlapping the array.
  Chunk* smallbin_at(uint32_t i) { return (Chunk*)((char*)&smallbins[i << 1]); }
  TreeChunk** treebin_at(uint32_t i) { return &treebins[i]; }
  bool ok_address(const void* a) const { return (const char*)a >= least_addr; }

  TOLLIX_NO_ASAN void insert_small_chunk(Chunk* P, size_t S);
  TOLLIX_NO_ASAN void unlink_small_chunk(Chunk* P, size_t S);
  TOLLIX_NO_ASAN void unlink_first_small_chunk(Chunk* B, Chunk* P, uint32_t I);
  TOLLIX_NO_ASAN void replace_dv(Chunk* P, size_t S);
  TOLLIX_NO_ASAN void insert_large_chunk(TreeChunk* X, size_t S);
  TOLLIX_NO_ASAN void unlink_large_chunk(TreeChunk* X);
  TOLLIX_NO_ASAN void insert_chunk(Chunk* P, size_t S) {
    if (is_small(S))
      insert_small_chunk(P, S);
    else
      insert_large_chunk((TreeChunk*)P, S);
  }
  TOLLIX_NO_ASAN void unlink_chunk(Chunk* P, size_t S) {
    if (is_small(S))
      unlink_small_chunk(P, S);
    else
      unlink_large_chunk((TreeChunk*)P);
  }
  TOLLIX_NO_ASAN void* tmalloc_large(size_t nb);
  TOLLIX_NO_ASAN void* tmalloc_small(size_t nb);
  TOLLIX_NO_ASAN void* malloc(size_t bytes);
  TOLLIX_NO_ASAN void free(void* mem);
  TOLLIX_NO_ASAN void* realloc(void* oldmem, size_t bytes, bool inPlaceOnly);
  TOLLIX_NO_ASAN void* memalign(size_t alignment, size_t bytes);

  TOLLIX_NO_ASAN void init_top(Chunk* p, size_t psize);
  void init_bins();
  TOLLIX_NO_ASAN void* sys_alloc(size_t nb);
  TOLLIX_NO_ASAN void* mmap_alloc(size_t nb);
  TOLLIX_NO_ASAN void* prepend_alloc(char* newbase, char* oldbase, size_t nb);
  TOLLIX_NO_ASAN void add_segment(char* tbase, size_t tsize);
  TOLLIX_NO_ASAN bool sys_trim(size_t pad);
  TOLLIX_NO_ASAN void auto_trim();
  void reset_trim_check();
  void forget_trim_raise();
  TOLLIX_NO_ASAN size_t release_unused_segments();
  TOLLIX_NO_ASAN bool try_release_segment(Chunk* p, size_t psize);
  TOLLIX_NO_ASAN bool release_runs(char* base, size_t size);
  void* take_pages(size_t size, uint32_t flags);

  // Needs an intact head, so it must run before the chunk is merged with its neighbours.
  TOLLIX_NO_ASAN void poison_free(void* mem) {
    const Chunk* p = mem2chunk(mem);
    MemSanitizer::Poison(mem, chunksize(p) - overhead_for(p));
  }
  TOLLIX_NO_ASAN void* unpoison_used(void* mem) {
    if (mem) {
      const Chunk* p = mem2chunk(mem);
      MemSanitizer::Unpoison(mem, chunksize(p) - overhead_for(p));
    }
    return mem;
  }
};

static_assert(sizeof(DlState) <= 2048, "the heap embeds its state");
static_assert(alignof(DlState) <= 16, "the heap embeds its state");

// Adds at the front. A bin holds one size only, so no order is needed and malloc takes the newest
// chunk.
void DlState::insert_small_chunk(Chunk* P, size_t S) {
  const uint32_t I = small_index(S);
  Chunk* B = smallbin_at(I);
  Chunk* F = B;
  if (!(smallmap & idx2bit(I)))
    smallmap |= idx2bit(I);
  else
    F = B->fd;
  B->fd = P;
  F->bk = P;
  P->fd = F;
  P->bk = B;
}

void DlState::unlink_small_chunk(Chunk* P, size_t S) {
  Chunk* F = P->fd;
  Chunk* B = P->bk;
  const uint32_t I = small_index(S);
  // Both links are equal only when both point to the bin header, that is, when P is the last chunk
  // in the bin.
  if (F == B) smallmap &= ~idx2bit(I);
  F->bk = B;
  B->fd = F;
}

void DlState::unlink_first_small_chunk(Chunk* B, Chunk* P, uint32_t I) {
  Chunk* F = P->fd;
  if (B == F) smallmap &= ~idx2bit(I);
  B->fd = F;
  F->bk = B;
}

void DlState::replace_dv(Chunk* P, size_t S) {
  // The old dv goes to a small bin without a size test. That holds because callers get here only
  // when dv was smaller than a small request.
  if (dvsize) insert_small_chunk(dv, dvsize);
  dvsize = S;
  dv = P;
}

// Each large bin is a tree steered by the size bits below those the bin fixes, highest first.
// Chunks of equal size form a ring through fd and bk, and only one of them sits in the tree. The
// nodes are not in sorted order: a parent may be larger or smaller than its children.
void DlState::insert_large_chunk(TreeChunk* X, size_t S) {
  const uint32_t I = compute_tree_index(S);
  TreeChunk** H = treebin_at(I);
  X->index = I;
  X->child[0] = X->child[1] = nullptr;
  if (!(treemap & idx2bit(I))) {
    treemap |= idx2bit(I);
    *H = X;
    // The root's parent is the address of the bin slot. It only has to be non-null, to show that
    // the chunk is in the tree, and is not followed as a node.
    X->parent = (TreeChunk*)H;
    X->fd = X->bk = X;
    return;
  }
  TreeChunk* T = *H;
  size_t K = S << leftshift_for_tree_index(I);
  for (;;) {
    if (chunksize(T) != S) {
      // The top bit of K chooses the child, and the shift brings up the next bit for the level
      // below.
      TreeChunk** C = &T->child[(K >> (SIZE_T_BITSIZE - 1)) & 1];
      K <<= 1;
      if (*C) {
        T = *C;
      } else {
        *C = X;
        X->parent = T;
        X->fd = X->bk = X;
        return;
      }
    } else {
      TreeChunk* F = T->fd;
      T->fd = F->bk = X;
      X->fd = F;
      X->bk = T;
      // A null parent marks a ring member outside the tree, which unlink_large_chunk can remove
      // without touching the tree.
      X->parent = nullptr;
      return;
    }
  }
}

void DlState::unlink_large_chunk(TreeChunk* X) {
  TreeChunk* XP = X->parent;
  TreeChunk* R = nullptr;
  // If the ring has another member, it takes X's place in the tree and nothing has to be searched.
  if (X->bk != X) {
    TreeChunk* F = X->fd;
    R = X->bk;
    F->bk = R;
    R->fd = F;
  } else {
    TreeChunk** RP;
    // Otherwise a leaf from below X replaces it. Any leaf will do, as all sizes under X share the
    // bits that lead to X's place.
    if ((R = *(RP = &X->child[1])) != nullptr || (R = *(RP = &X->child[0])) != nullptr) {
      TreeChunk** CP;
      while ((*(CP = &R->child[1]) != nullptr) || (*(CP = &R->child[0]) != nullptr)) R = *(RP = CP);
      *RP = nullptr;
    }
  }
  if (!XP) return;
  TreeChunk** H = treebin_at(X->index);
  if (X == *H) {
    if ((*H = R) == nullptr) treemap &= ~idx2bit(X->index);
  } else if (XP->child[0] == X) {
    XP->child[0] = R;
  } else {
    XP->child[1] = R;
  }
  // The replacement takes over X's parent and children. The leaf was cut from its old place first,
  // so it cannot become its own child.
  if (R) {
    R->parent = XP;
    if (TreeChunk* C0 = X->child[0]) {
      R->child[0] = C0;
      C0->parent = R;
    }
    if (TreeChunk* C1 = X->child[1]) {
      R->child[1] = C1;
      C1->parent = R;
    }
  }
}

// Finds the smallest large chunk that fits and returns null if dv would fit at least as well,
// leaving the request to malloc's dv step.
void* DlState::tmalloc_large(size_t nb) {
  TreeChunk* v = nullptr;
  // The largest remainder a fitting chunk could have. For a chunk that is too small the
  // subtraction wraps to a bigger value than this, so one comparison tests both fit and quality.
  size_t rsize = -nb;  // unsigned negation
  TreeChunk* t;
  const uint32_t idx = compute_tree_index(nb);
  if ((t = *treebin_at(idx)) != nullptr) {
    size_t sizebits = nb << leftshift_for_tree_index(idx);
    TreeChunk* rst = nullptr;  // the deepest untaken right subtree
    for (;;) {
      const size_t trem = chunksize(t) - nb;
      if (trem < rsize) {
        v = t;
        if ((rsize = trem) == 0) break;
      }
      TreeChunk* rt = t->child[1];
      t = t->child[(sizebits >> (SIZE_T_BITSIZE - 1)) & 1];
      // When the path goes left, the right subtree holds sizes that are all larger than nb. The
      // last one passed is the closest, so it is searched if the path runs out.
      if (rt && rt != t) rst = rt;
      if (!t) {
        t = rst;
        break;
      }
      sizebits <<= 1;
    }
  }
  if (!t && !v) {
    // Nothing in this bin fits; any chunk of the next filled bin above does.
    const uint32_t leftbits = left_bits(idx2bit(idx)) & treemap;
    if (leftbits) t = *treebin_at(bit2idx(least_bit(leftbits)));
  }
  while (t) {
    const size_t trem = chunksize(t) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
    // The smallest size of a subtree lies on its leftmost path, so no other branch needs a look.
    t = leftmost_child(t);
  }
  // If dv is too small, dvsize - nb wraps to a huge value and the tree chunk wins.
  if (v && rsize < (size_t)(dvsize - nb)) {
    Chunk* r = chunk_plus_offset(v, nb);
    unlink_large_chunk(v);
    // A rest below the smallest chunk size could not hold its links when free, so it stays part of
    // the block.
    if (rsize < MIN_CHUNK_SIZE) {
      set_inuse_and_pinuse((Chunk*)v, rsize + nb);
    } else {
      set_size_and_pinuse_of_inuse_chunk((Chunk*)v, nb);
      set_size_and_pinuse_of_free_chunk(r, rsize);
      insert_chunk(r, rsize);
    }
    return chunk2mem(v);
  }
  return nullptr;
}

// For small requests that no small bin could serve. Any chunk in a tree is big enough, so it takes
// the smallest one of the lowest filled bin. The caller must have checked that treemap is not
// zero.
void* DlState::tmalloc_small(size_t nb) {
  const uint32_t i = bit2idx(least_bit(treemap));
  TreeChunk* v = *treebin_at(i);
  TreeChunk* t = v;
  size_t rsize = chunksize(t) - nb;
  while ((t = leftmost_child(t)) != nullptr) {
    const size_t trem = chunksize(t) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
  }
  Chunk* r = chunk_plus_offset(v, nb);
  unlink_large_chunk(v);
  if (rsize < MIN_CHUNK_SIZE) {
    set_inuse_and_pinuse((Chunk*)v, rsize + nb);
  } else {
    set_size_and_pinuse_of_inuse_chunk((Chunk*)v, nb);
    set_size_and_pinuse_of_free_chunk(r, rsize);
    replace_dv(r, rsize);
  }
  return chunk2mem(v);
}

// Tries the sources from tightest to costliest: an exact small bin, dv, the next larger small bin,
// the trees, top and at last new pages. A large request looks at the trees first, which leave it
// to dv when dv fits better. The result is still poisoned; the public methods unpoison it.
void* DlState::malloc(size_t bytes) {
  size_t nb;
  if (bytes <= MAX_SMALL_REQUEST) {
    nb = request2size(bytes);
    uint32_t idx = small_index(nb);
    const uint32_t smallbits = smallmap >> idx;
    if (smallbits & 0x3u) {  // a remainderless fit in this bin or the next
      // Moves on to the next bin only if this one is empty.
      idx += ~smallbits & 1;
      Chunk* b = smallbin_at(idx);
      Chunk* p = b->fd;
      unlink_first_small_chunk(b, p, idx);
      // The size comes from the bin and not from nb, as a chunk of the next bin must keep its full
      // size.
      set_inuse_and_pinuse(p, small_index2size(idx));
      return chunk2mem(p);
    }
    // A dv that is large enough is used before larger bins are split, so that runs of small
    // requests get neighbouring memory.
    if (nb > dvsize) {
      if (smallbits != 0) {  // the next non-empty small bin
        // smallbits was shifted down by idx; shifting it back restores real bin numbers, and the
        // mask leaves only the bins above idx.
        const uint32_t leftbits = (smallbits << idx) & left_bits(idx2bit(idx));
        const uint32_t i = bit2idx(least_bit(leftbits));
        Chunk* b = smallbin_at(i);
        Chunk* p = b->fd;
        unlink_first_small_chunk(b, p, i);
        const size_t rsize = small_index2size(i) - nb;
        if (rsize < MIN_CHUNK_SIZE) {
          set_inuse_and_pinuse(p, small_index2size(i));
        } else {
          set_size_and_pinuse_of_inuse_chunk(p, nb);
          Chunk* r = chunk_plus_offset(p, nb);
          set_size_and_pinuse_of_free_chunk(r, rsize);
          replace_dv(r, rsize);
        }
        return chunk2mem(p);
      }
      if (treemap != 0)
        if (void* mem = tmalloc_small(nb)) return mem;
    }
  } else if (bytes >= MAX_REQUEST) {
    return nullptr;
  } else {
    nb = pad_request(bytes);
    if (treemap != 0)
      if (void* mem = tmalloc_large(nb)) return mem;
  }

  if (nb <= dvsize) {
    const size_t rsize = dvsize - nb;
    Chunk* p = dv;
    if (rsize >= MIN_CHUNK_SIZE) {
      // The block is cut from the front and the rest stays dv.
      Chunk* r = dv = chunk_plus_offset(p, nb);
      dvsize = rsize;
      set_size_and_pinuse_of_free_chunk(r, rsize);
      set_size_and_pinuse_of_inuse_chunk(p, nb);
    } else {
      const size_t dvs = dvsize;
      dvsize = 0;
      dv = nullptr;
      set_inuse_and_pinuse(p, dvs);
    }
    return chunk2mem(p);
  }
  // Strictly less, so that top is never used up: its head must remain as the end marker for the
  // chunk before it.
  if (nb < topsize) {
    const size_t rsize = topsize -= nb;
    Chunk* p = top;
    Chunk* r = top = chunk_plus_offset(p, nb);
    r->head = rsize | PINUSE_BIT;
    set_size_and_pinuse_of_inuse_chunk(p, nb);
    return chunk2mem(p);
  }
  return sys_alloc(nb);
}

// Merges the block with free neighbours, so that two free chunks never lie side by side, and then
// puts the result in top, dv or a bin, or gives its whole segment back.
void DlState::free(void* mem) {
  if (!mem) return;
  Chunk* p = mem2chunk(mem);
  // A pointer below the heap's memory or a chunk not in use is a usage
  // error: reported, and the heap is left untouched.
  if (!TOLLIX_ASSERT_TEXT(ok_address(p) && cinuse(p), "ok_address(fm, p) && ok_cinuse(p)",
                          "corrupted heap or invalid free"))
    return;
  poison_free(mem);
  size_t psize = chunksize(p);
  Chunk* next = chunk_plus_offset(p, psize);
  if (!pinuse(p)) {
    size_t prevsize = p->prev_foot;
    // For a direct chunk prev_foot is the distance to the start of its pages. Size, distance and
    // foot pad add up to what mmap_alloc took.
    if (prevsize & IS_MMAPPED_BIT) {
      prevsize &= ~IS_MMAPPED_BIT;
      char* base = (char*)p - prevsize;
      const size_t size = psize + prevsize + MMAP_FOOT_PAD;
      // The footprint falls only if the pages were really given back.
      if (release_runs(base, size)) footprint -= size;
      return;
    }
    Chunk* prev = chunk_minus_offset(p, prevsize);
    psize += prevsize;
    p = prev;
    if (!TOLLIX_ASSERT_TEXT(ok_address(prev), "ok_address(fm, prev)", "corrupted heap")) return;
    // The chunk before leaves its bin, as its size changes. If it is dv and nothing behind it can
    // be merged, growing dv finishes the free.
    if (p != dv) {
      unlink_chunk(p, prevsize);
    } else if ((next->head & INUSE_BITS) == INUSE_BITS) {
      dvsize = psize;
      set_free_with_pinuse(p, psize, next);
      return;
    }
  }
  if (!TOLLIX_ASSERT_TEXT(p < next && pinuse(next), "ok_next(p, next) && ok_pinuse(next)", "corrupted heap"))
    return;
  if (!cinuse(next)) {
    if (next == top) {
      const size_t tsize = topsize += psize;
      top = p;
      p->head = tsize | PINUSE_BIT;
      if (p == dv) {
        dv = nullptr;
        dvsize = 0;
      }
      // Giving pages back waits until top has grown past the trim check, so that not each free
      // costs a system call.
      if (tsize > trim_check) auto_trim();
      return;
    }
    if (next == dv) {
      const size_t dsize = dvsize += psize;
      dv = p;
      set_size_and_pinuse_of_free_chunk(p, dsize);
      try_release_segment(p, dsize);
      return;
    }
    // The chunk behind must leave its bin under its old size, before the merged size is written.
    const size_t nsize = chunksize(next);
    psize += nsize;
    unlink_chunk(next, nsize);
    set_size_and_pinuse_of_free_chunk(p, psize);
    if (p == dv) {
      dvsize = psize;
      try_release_segment(p, psize);
      return;
    }
  } else {
    set_free_with_pinuse(p, psize, next);
  }
  // The chunk is in no bin at this point. After a release its memory is gone, so it may be
  // inserted only when the segment was kept.
  if (!try_release_segment(p, psize)) insert_chunk(p, psize);
}

void* DlState::take_pages(size_t size, uint32_t flags) {
  return TOLLIX_GOBJ(MemPageMarker).AllocPages(nullptr, size, flags, owner, owner->GetPageProvider());
}

// Gives back [base, base + size) one page run at a time; a run the page
// source does not report as committed, starting at its own base, stops the
// release and the rest stays with the heap.
bool DlState::release_runs(char* base, size_t size) {
  MemPageMarker& marker = TOLLIX_GOBJ(MemPageMarker);
  MemPageInterface& provider = owner->GetPageProvider();
  while (size > 0) {
    MemPageRegion region;
    if (!marker.QueryPages(base, &region, provider)) return false;
    // A segment that grew by neighbouring pages consists of several runs, and each has to be
    // released from its own start.
    const size_t runSize = marker.GetRunSize(base);
    if (region.State != MemPageRegion::STATE_COMMITTED || region.pRegionBase != base ||
        region.pAllocationBase != base || runSize == 0 || runSize > size)
      return false;
    // The addresses may go to another user next, who must not find them poisoned.
    MemSanitizer::Unpoison(base, runSize);
    if (!marker.FreePages(base, runSize, MemPageInterface::PAGE_RELEASE, owner, provider)) return false;
    base += runSize;
    size -= runSize;
  }
  return true;
}

// Gives a segment back if p fills it. The chunk must not be in a bin; dv is allowed and is cleared
// here. With auto-release off the threshold is MAX_SIZE_T, so the size test rejects it at once.
bool DlState::try_release_segment(Chunk* p, size_t psize) {
  const MemAllocDL283::Params& params = owner->GetParams();
  // The chunk and the segment's foot: a one-page segment qualifies.
  if (psize + TOP_FOOT_SIZE < params.segment_release_threshold) return false;
  Segment* pred = &seg;
  // The search starts behind the current segment, since that one holds top and is shrunk by
  // sys_trim instead.
  Segment* sp = seg.next;
  while (sp && !((char*)p >= sp->base && (char*)p < sp->base + sp->size)) {
    pred = sp;
    sp = sp->next;
  }
  if (!sp) return false;  // the current segment, or not ours
  // The chunk must start where the segment's first chunk does and reach its foot; then no block in
  // it is in use.
  if (p == align_as_chunk(sp->base) && (char*)p + psize >= sp->base + sp->size - TOP_FOOT_SIZE) {
    if (p == dv) {
      dv = nullptr;
      dvsize = 0;
    }
    const size_t size = sp->size;
    if (release_runs(sp->base, size)) {
      footprint -= size;
      pred->next = sp->next;
      owner->m_SegmentPool.Free(sp);
      return true;
    }
  }
  // Kept: the segment moves to the front, right after the current one.
  if (pred != &seg) {
    pred->next = sp->next;
    sp->next = seg.next;
    seg.next = sp;
  }
  return false;
}

size_t DlState::release_unused_segments() {
  size_t released = 0;
  Segment* pred = &seg;
  Segment* sp = pred->next;
  while (sp) {
    char* base = sp->base;
    const size_t size = sp->size;
    Segment* next = sp->next;
    Chunk* p = align_as_chunk(base);
    const size_t psize = chunksize(p);
    // A free first chunk that reaches the foot means the whole segment is free. The segment with
    // top is not visited.
    if (!cinuse(p) && (char*)p + psize >= base + size - TOP_FOOT_SIZE) {
      if (p == dv) {
        dv = nullptr;
        dvsize = 0;
      } else {
        unlink_chunk(p, psize);
      }
      if (release_runs(base, size)) {
        released += size;
        footprint -= size;
        pred->next = next;
        owner->m_SegmentPool.Free(sp);
        // The record is gone, so the one before it stays the predecessor for the next round.
        sp = pred;
      } else {
        // The pages could not be released, so the chunk goes back to a bin and stays usable.
        insert_chunk(p, psize);
      }
    }
    pred = sp;
    sp = next;
  }
  return released;
}

TOLLIX_NO_ASAN void DlState::init_bins() {
  for (uint32_t i = 0; i < NSMALLBINS; ++i) {
    Chunk* bin = smallbin_at(i);
    // An empty bin points to itself, so insertion and removal need no null tests.
    bin->fd = bin->bk = bin;
  }
}

// psize leaves out the foot behind top; the caller must have reserved TOP_FOOT_SIZE bytes there.
void DlState::init_top(Chunk* p, size_t psize) {
  const size_t offset = align_offset(chunk2mem(p));
  p = chunk_plus_offset(p, offset);
  psize -= offset;
  top = p;
  topsize = psize;
  p->head = psize | PINUSE_BIT;
  chunk_plus_offset(p, psize)->head = TOP_FOOT_SIZE;  // the trailing foot, never a real chunk
  // Also ends the pause that sys_trim sets when it finds nothing to release.
  reset_trim_check();
}

void DlState::reset_trim_check() {
  const size_t threshold = owner->GetParams().trim_threshold;
  // The sum is capped, as it would wrap to a small value with a threshold near MAX_SIZE_T and
  // cause a trim on nearly every free.
  trim_check = threshold > MAX_SIZE_T - trim_raise ? MAX_SIZE_T : threshold + trim_raise;
}

// Back to the plain threshold: what automatic trims learnt is dropped.
void DlState::forget_trim_raise() {
  trim_raise = 0;
  trimmed_back = 0;
  reset_trim_check();
}

// Gives a large request its own pages, which go back as soon as it is freed. With a granularity of
// 64 KB, a chunk of 300,000 bytes takes five units, 327,680 bytes.
void* DlState::mmap_alloc(size_t nb) {
  const size_t granularity = owner->GetParams().granularity;
  const size_t mmsize = (nb + 6 * SIZE_T_SIZE + CHUNK_ALIGN_MASK + granularity - 1) & ~(granularity - 1);
  if (mmsize <= nb) return nullptr;  // wrapped
  char* mm = (char*)take_pages(mmsize, MemPageInterface::PAGE_RESERVE | MemPageInterface::PAGE_COMMIT |
                                           MemPageInterface::PAGE_TOP_DOWN);
  if (!mm) return nullptr;
  const size_t offset = align_offset(chunk2mem(mm));
  const size_t psize = mmsize - offset - MMAP_FOOT_PAD;
  Chunk* p = (Chunk*)(mm + offset);
  // The distance to the start of the pages, with the low bit as the mark of a direct chunk; free
  // and memalign rely on both.
  p->prev_foot = offset | IS_MMAPPED_BIT;
  p->head = psize | CINUSE_BIT;
  // Two heads close the chunk, so code that looks at the chunk behind finds one in use.
  chunk_plus_offset(p, psize)->head = FENCEPOST_HEAD;
  chunk_plus_offset(p, psize + SIZE_T_SIZE)->head = 0;
  if (!least_addr || mm < least_addr) least_addr = mm;
  if ((footprint += mmsize) > max_footprint) max_footprint = footprint;
  return chunk2mem(p);
}

// Handles new pages that lie right before a segment. The block is cut from their low end and the
// rest is joined to the segment's old first chunk, whether that is top, dv, free or in use.
// sys_alloc rounds up generously enough for the rest to be a valid chunk.
void* DlState::prepend_alloc(char* newbase, char* oldbase, size_t nb) {
  Chunk* p = align_as_chunk(newbase);
  Chunk* oldfirst = align_as_chunk(oldbase);
  const size_t psize = (char*)oldfirst - (char*)p;
  Chunk* q = chunk_plus_offset(p, nb);
  size_t qsize = psize - nb;
  set_size_and_pinuse_of_inuse_chunk(p, nb);
  if (oldfirst == top) {
    const size_t tsize = topsize += qsize;
    top = q;
    q->head = tsize | PINUSE_BIT;
  } else if (oldfirst == dv) {
    const size_t dsize = dvsize += qsize;
    dv = q;
    set_size_and_pinuse_of_free_chunk(q, dsize);
  } else {
    if (!cinuse(oldfirst)) {
      const size_t nsize = chunksize(oldfirst);
      // The old first chunk leaves its bin and is absorbed; oldfirst then means the chunk behind
      // it, whose PINUSE gets cleared.
      unlink_chunk(oldfirst, nsize);
      oldfirst = chunk_plus_offset(oldfirst, nsize);
      qsize += nsize;
    }
    set_free_with_pinuse(q, qsize, oldfirst);
    insert_chunk(q, qsize);
  }
  return chunk2mem(p);
}

// Makes the new pages the current segment and moves the old one to a pool record. If no record can
// be had, top stays as it is and sys_alloc ends in null.
void DlState::add_segment(char* tbase, size_t tsize) {
  Segment* ss = (Segment*)owner->m_SegmentPool.Alloc(sizeof(Segment));
  if (!ss) {
    // No record for the current segment: give the new pages back.
    release_runs(tbase, tsize);
    footprint -= tsize;
    return;
  }
  Chunk* oldTop = top;
  // The foot's place and the old size must be saved here, because init_top below overwrites top
  // and topsize.
  char* csp = (char*)oldTop + topsize;  // the old segment's foot
  const size_t oldTopSize = topsize;
  *ss = seg;
  seg.base = tbase;
  seg.size = tsize;
  seg.next = ss;
  seg.sflags = USE_MMAP_BIT;
  init_top((Chunk*)tbase, tsize - TOP_FOOT_SIZE);

  // Fenceposts end the old segment.
  int nfences = 0;
  Chunk* p = (Chunk*)csp;
  char* oldEnd = csp + TOP_FOOT_SIZE;
  // Fills the 32-byte foot on 64-bit with three heads of one word each. The first takes part in
  // merging as the neighbour of the old top.
  for (;;) {
    Chunk* nextp = chunk_plus_offset(p, SIZE_T_SIZE);
    p->head = FENCEPOST_HEAD;
    ++nfences;
    if ((char*)(&nextp->head) < oldEnd)
      p = nextp;
    else
      break;
  }
  TOLLIX_ASSERT(nfences >= 2);
  // The rest of the old top becomes an ordinary free chunk.
  if (oldTopSize >= MIN_CHUNK_SIZE) {
    set_free_with_pinuse(oldTop, oldTopSize, (Chunk*)csp);
    // The old top may have filled its segment completely, in which case the segment can go back at
    // once.
    if (!try_release_segment(oldTop, oldTopSize)) insert_chunk(oldTop, oldTopSize);
  } else if (oldTopSize > 0) {
    set_inuse(oldTop, oldTopSize);  // too small to be a free chunk: kept until its segment goes
  }
}

// Gets memory from the page source when the heap has no chunk that fits. Requests from the mmap
// threshold up try pages of their own first; the others, and those for which that failed, enlarge
// the heap and are cut from top.
void* DlState::sys_alloc(size_t nb) {
  const MemAllocDL283::Params& params = owner->GetParams();
  if ((mflags & USE_MMAP_BIT) && nb >= params.mmap_threshold) {
    if (void* mem = mmap_alloc(nb)) return mem;
    // Direct pages were refused; giving back empty segments may make room for the second try.
    release_unused_segments();
    if (void* mem = mmap_alloc(nb)) return mem;
  }
  const size_t granularity = params.granularity;
  // Adds room for the foot and alignment and rounds up to the granularity: a chunk of 112 bytes
  // takes one unit of 64 KB.
  const size_t asize = (nb + TOP_FOOT_SIZE + MALLOC_ALIGNMENT + 1 + granularity - 1) & ~(granularity - 1);
  // The rounding wrapped round, so the request is too large.
  if (asize <= nb) return nullptr;
  char* tbase = (char*)take_pages(asize, MemPageInterface::PAGE_RESERVE | MemPageInterface::PAGE_COMMIT);
  if (!tbase) return nullptr;
  if ((footprint += asize) > max_footprint) max_footprint = footprint;
  if (trimmed_back) {  // an automatic trim gave these pages back too early
    // If a trim gave back 128 KB and the heap now takes 64 KB, the next automatic trim waits until
    // top is 64 KB larger, and 64 KB remain to be counted. This comes before init_top, which works
    // the new value into trim_check.
    const size_t again = asize < trimmed_back ? asize : trimmed_back;
    trimmed_back -= again;
    trim_raise = trim_raise > MAX_SIZE_T - again ? MAX_SIZE_T : trim_raise + again;
  }

  if (!top) {  // the first segment
    if (!least_addr || tbase < least_addr) least_addr = tbase;
    seg.base = tbase;
    seg.size = asize;
    seg.sflags = USE_MMAP_BIT;
    seg.next = nullptr;
    magic = params.magic;
    init_bins();
    init_top((Chunk*)tbase, asize - TOP_FOOT_SIZE);
  } else {
    // Pages right after the current segment extend the top.
    if (tbase == seg.base + seg.size) {
      // Top takes in its old foot, and init_top writes a new foot at the new end.
      seg.size += asize;
      init_top(top, topsize + asize);
    } else {
      if (tbase < least_addr) least_addr = tbase;
      Segment* sp = &seg;
      while (sp && sp->base != tbase + asize) sp = sp->next;
      if (sp) {  // pages right before a segment extend it downwards
        char* oldbase = sp->base;
        sp->base = tbase;
        sp->size += asize;
        return prepend_alloc(tbase, oldbase, nb);
      }
      // Pages with no neighbour in the heap start a new segment.
      add_segment(tbase, asize);
    }
  }
  if (nb < topsize) {
    const size_t rsize = topsize -= nb;
    Chunk* p = top;
    Chunk* r = top = chunk_plus_offset(p, nb);
    r->head = rsize | PINUSE_BIT;
    set_size_and_pinuse_of_inuse_chunk(p, nb);
    return chunk2mem(p);
  }
  return nullptr;
}

// Keeps at least pad bytes in top and returns true if anything went back. Segments that are
// entirely free are released as well.
bool DlState::sys_trim(size_t pad) {
  size_t released = 0;
  if (pad < MAX_REQUEST && top) {
    pad += TOP_FOOT_SIZE;
    // Whole page runs at the end of the top's segment that lie inside the
    // top chunk go back to the system.
    if (topsize > pad) {
      MemPageMarker& marker = TOLLIX_GOBJ(MemPageMarker);
      // Pages can be released only as whole runs. If top starts in the first of three runs, the
      // cut is the start of the second: two runs go back, and top ends in the first with a new
      // foot.
      char* keepEnd = (char*)top + pad + MIN_CHUNK_SIZE;
      char* cut = nullptr;
      for (char* run = seg.base; run < seg.base + seg.size;) {
        const size_t runSize = marker.GetRunSize(run);
        if (runSize == 0) break;
        if (run >= keepEnd) {
          cut = run;
          break;
        }
        run += runSize;
      }
      if (cut) {
        const size_t extra = (size_t)(seg.base + seg.size - cut);
        if (release_runs(cut, extra)) {
          seg.size -= extra;
          footprint -= extra;
          released += extra;
          // The foot has to fit before the cut, so top ends that much earlier.
          init_top(top, (size_t)(cut - (char*)top) - TOP_FOOT_SIZE);
        }
      }
    }
    released += release_unused_segments();
    // Nothing could be released, so further frees do not try again until init_top or
    // forget_trim_raise sets the check anew.
    if (released == 0 && topsize > trim_check) trim_check = MAX_SIZE_T;
  }
  return released != 0;
}

// The trim a free runs when the top passes the trim check.
void DlState::auto_trim() {
  const size_t before = footprint;
  sys_trim(0);
  // Remembers how much this trim gave back; sys_alloc compares later growth with it to learn
  // whether the trim came too early.
  trimmed_back = before - footprint;
}

// Tries to keep the block in place by cutting its tail or by growing into top, and otherwise moves
// it. On failure it returns null and the old block stays valid. With inPlaceOnly it does not move
// the block, so that an aligned caller can choose the new place itself.
void* DlState::realloc(void* oldmem, size_t bytes, bool inPlaceOnly) {
  if (bytes >= MAX_REQUEST) return nullptr;
  Chunk* oldp = mem2chunk(oldmem);
  if (!TOLLIX_ASSERT_TEXT(ok_address(oldp) && cinuse(oldp), "ok_address(m, oldp) && ok_cinuse(oldp)",
                          "corrupted heap or invalid realloc"))
    return nullptr;
  const size_t oldsize = chunksize(oldp);
  Chunk* next = chunk_plus_offset(oldp, oldsize);
  Chunk* newp = nullptr;
  void* extra = nullptr;
  const size_t nb = request2size(bytes);
  if (is_mmapped(oldp)) {
    // Pages cannot be remapped: a direct chunk stays when it is not far too big.
    if (!is_small(nb) && oldsize >= nb + SIZE_T_SIZE && (oldsize - nb) <= (owner->GetParams().granularity << 1))
      newp = oldp;
  } else if (oldsize >= nb) {
    const size_t rsize = oldsize - nb;
    newp = oldp;
    if (rsize >= MIN_CHUNK_SIZE) {
      Chunk* remainder = chunk_plus_offset(newp, nb);
      set_inuse(newp, nb);
      // The cut tail is marked as in use, so that the normal free below can merge it with what
      // lies behind.
      set_inuse(remainder, rsize);
      extra = chunk2mem(remainder);
    }
  } else if (next == top && oldsize + topsize > nb) {
    const size_t newsize = oldsize + topsize;
    const size_t newtopsize = newsize - nb;
    Chunk* newtop = chunk_plus_offset(oldp, nb);
    set_inuse(oldp, nb);
    newtop->head = newtopsize | PINUSE_BIT;
    top = newtop;
    topsize = newtopsize;
    newp = oldp;
  }
  if (newp) {
    // Unpoisoned for its new size before the tail is freed, as free poisons the tail again.
    unpoison_used(chunk2mem(newp));
    if (extra) free(extra);
    return chunk2mem(newp);
  }
  if (inPlaceOnly) return nullptr;
  void* newmem = unpoison_used(malloc(bytes));
  if (newmem) {
    // Copies no more than the old block held and no more than the new one is meant to hold.
    const size_t oc = oldsize - overhead_for(oldp);
    std::memcpy(newmem, oldmem, oc < bytes ? oc : bytes);
    free(oldmem);
  }
  return newmem;
}

// Allocates with enough slack to find an aligned place inside, then frees the parts before and
// behind it.
void* DlState::memalign(size_t alignment, size_t bytes) {
  if (alignment <= MALLOC_ALIGNMENT) return malloc(bytes);
  // With at least this alignment, one step further always makes a leading gap large enough for a
  // chunk.
  if (alignment < MIN_CHUNK_SIZE) alignment = MIN_CHUNK_SIZE;
  // An alignment that is not a power of two is rounded up to one: 48 becomes 64.
  if ((alignment & (alignment - 1)) != 0) {
    size_t a = MALLOC_ALIGNMENT << 1;
    while (a < alignment) a <<= 1;
    alignment = a;
  }
  if (bytes >= MAX_REQUEST - alignment) return nullptr;
  const size_t nb = request2size(bytes);
  const size_t req = nb + alignment + MIN_CHUNK_SIZE - CHUNK_OVERHEAD;
  char* mem = (char*)malloc(req);
  if (!mem) return nullptr;
  void* leader = nullptr;
  void* trailer = nullptr;
  Chunk* p = mem2chunk(mem);
  if (((uintptr_t)mem % alignment) != 0) {
    char* br = (char*)mem2chunk((void*)(((uintptr_t)mem + alignment - 1) & -alignment));
    // The gap in front must be a chunk that can be freed. With alignment 64 and memory at 0x1030,
    // the address 0x1040 leaves only 16 bytes, so 0x1080 is taken and 80 bytes are freed.
    char* pos = ((size_t)(br - (char*)p) >= MIN_CHUNK_SIZE) ? br : br + alignment;
    Chunk* newp = (Chunk*)pos;
    const size_t leadsize = pos - (char*)p;
    const size_t newsize = chunksize(p) - leadsize;
    if (is_mmapped(p)) {
      // A direct chunk cannot give back its front. The gap is added to the distance in prev_foot,
      // so free still finds the start of the pages; the mark in the low bit survives.
      newp->prev_foot = p->prev_foot + leadsize;
      newp->head = newsize | CINUSE_BIT;
    } else {
      set_inuse(newp, newsize);
      set_inuse(p, leadsize);
      leader = chunk2mem(p);
    }
    p = newp;
  }
  if (!is_mmapped(p)) {
    const size_t size = chunksize(p);
    if (size > nb + MIN_CHUNK_SIZE) {
      const size_t remainderSize = size - nb;
      Chunk* remainder = chunk_plus_offset(p, nb);
      set_inuse(p, nb);
      set_inuse(remainder, remainderSize);
      trailer = chunk2mem(remainder);
    }
  }
  // The pieces are freed only after p is marked as in use, so merging them cannot swallow it.
  if (leader) free(leader);
  if (trailer) free(trailer);
  return chunk2mem(p);
}

MemAllocDL283::MemAllocDL283() : MemAllocDL283(TOLLIX_GOBJ(MemSysPage)) {}

MemAllocDL283::MemAllocDL283(MemPageInterface& pageProvider)
    : m_PageProvider(pageProvider),
      m_pState(nullptr),
      m_SegmentPool(sizeof(Segment), alignof(Segment), pageProvider) {
  // The state lives inside the heap object, so an unused heap has no segment yet; the first
  // request creates it.
  m_pState = new (m_StateStorage) DlState();
  m_pState->owner = this;
  TOLLIX_GOBJ(MemPageMarker).RegisterAllocator(*this);
  InitParams();
  // Must follow InitParams, which sets the default flags; without the mmap flag sys_alloc makes no
  // direct chunks.
  m_pState->mflags = static_cast<uint32_t>(m_Params.default_mflags);
}

void MemAllocDL283::InitParams() {
  ScopedLock<SpinLock> lock(m_ParamsLock);
  Params& mparams = m_Params;
  mparams.page_size = m_PageProvider.GetPageSize();
  mparams.granularity = Config::kDlMallocGranularity ? Config::kDlMallocGranularity : mparams.page_size;
  mparams.mmap_threshold = Config::kDlMallocMmapThreshold;
  mparams.trim_threshold = Config::kDlMallocTrimThreshold;
  // One unit, so with the foot counted in even the smallest segment is released when it empties.
  mparams.segment_release_threshold = mparams.granularity;
  mparams.default_mflags = USE_LOCK_BIT | USE_MMAP_BIT | USE_NONCONTIGUOUS_BIT;
  mparams.magic = (size_t)0x58585858u;  // the fixed default: no random source
  // The rounding in sys_alloc and mmap_alloc masks with granularity - 1, which works only for a
  // power of two.
  TOLLIX_ASSERT_TEXT(TOLLIX_ALIGNED(mparams.granularity, mparams.granularity) &&
                         (mparams.granularity & (mparams.granularity - 1)) == 0,
                     "TOLLIX_ALIGNED(mparams.granularity, mparams.granularity)", "");
  TOLLIX_ASSERT_TEXT((mparams.page_size & (mparams.page_size - 1)) == 0,
                     "TOLLIX_ALIGNED(mparams.page_size, mparams.page_size)", "");
}

MemAllocDL283::~MemAllocDL283() {
  NotifyDestruction();
  RetireAllocatorPages(*this, m_Lock, m_PageProvider);
  m_pState->~DlState();
}

// Size 0 gives null and not a smallest block; the other allocating methods do the same.
void* MemAllocDL283::Alloc(size_t size) {
  if (size == 0) return nullptr;
  ScopedLock<SpinLock> lock(m_Lock);
  return m_pState->unpoison_used(m_pState->malloc(size));
}

void* MemAllocDL283::AllocAligned(size_t size, size_t alignment) {
  if (size == 0) return nullptr;
  ScopedLock<SpinLock> lock(m_Lock);
  return m_pState->unpoison_used(m_pState->memalign(alignment, size));
}

// A null block acts as Alloc, and size 0 frees the block and returns null.
void* MemAllocDL283::Realloc(void* block, size_t size) {
  if (!block) return Alloc(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  ScopedLock<SpinLock> lock(m_Lock);
  return m_pState->realloc(block, size, false);
}

void* MemAllocDL283::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (!block) return AllocAligned(size, alignment);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  ScopedLock<SpinLock> lock(m_Lock);
  if (alignment <= MALLOC_ALIGNMENT) return m_pState->realloc(block, size, false);
  // A block that is aligned already may stay where it is; inPlaceOnly keeps realloc from moving it
  // to an address with just the basic alignment.
  if (((uintptr_t)block % alignment) == 0)
    if (void* same = m_pState->realloc(block, size, true)) return same;
  void* fresh = m_pState->unpoison_used(m_pState->memalign(alignment, size));
  // The old block is untouched here and still belongs to the caller.
  if (!fresh) return nullptr;
  size_t overhead = 0;
  // GetBlockSize takes m_Lock again on this thread, so the lock must allow nested locking.
  const size_t oldSize = GetBlockSize(block, &overhead) - overhead;
  std::memcpy(fresh, block, oldSize < size ? oldSize : size);
  m_pState->free(block);
  return fresh;
}

void MemAllocDL283::Free(void* block) {
  if (!block) return;
  ScopedLock<SpinLock> lock(m_Lock);
  m_pState->free(block);
}

// Reads sizes and footprint under the same lock as the allocation, so the numbers belong to this
// call even with other threads busy. Sizes are whole chunks: 100 bytes count as at least 112 on
// 64-bit.
void* MemAllocDL283::AllocCounted(size_t size, Counts& counts) {
  counts = Counts();
  if (size == 0) return nullptr;
  ScopedLock<SpinLock> lock(m_Lock);
  void* block = m_pState->unpoison_used(m_pState->malloc(size));
  if (block) counts.newSize = in_use_size(block);
  counts.footprint = m_pState->footprint;
  return block;
}

void* MemAllocDL283::AllocAlignedCounted(size_t size, size_t alignment, Counts& counts) {
  counts = Counts();
  if (size == 0) return nullptr;
  ScopedLock<SpinLock> lock(m_Lock);
  void* block = m_pState->unpoison_used(m_pState->memalign(alignment, size));
  if (block) counts.newSize = in_use_size(block);
  counts.footprint = m_pState->footprint;
  return block;
}

void* MemAllocDL283::ReallocCounted(void* block, size_t size, Counts& counts) {
  if (!block) return AllocCounted(size, counts);
  if (size == 0) {
    FreeCounted(block, counts);
    return nullptr;
  }
  counts = Counts();
  ScopedLock<SpinLock> lock(m_Lock);
  // Read beforehand, as realloc may free the old chunk. If it fails, newSize stays 0 although the
  // old block lives on.
  counts.oldSize = in_use_size(block);
  void* moved = m_pState->realloc(block, size, false);
  if (moved) counts.newSize = in_use_size(moved);
  counts.footprint = m_pState->footprint;
  return moved;
}

void MemAllocDL283::FreeCounted(void* block, Counts& counts) {
  counts = Counts();
  if (!block) return;
  ScopedLock<SpinLock> lock(m_Lock);
  // Must precede the free, after which the head may be merged away or its page released.
  counts.oldSize = in_use_size(block);
  m_pState->free(block);
  counts.footprint = m_pState->footprint;
}

size_t MemAllocDL283::GetLargestBlockSize() const { return System::GetAddressSpaceSize(); }

// Returns the chunk size including the overhead, or 0 for a block that is not in use. Usable bytes
// are the size minus the overhead.
TOLLIX_NO_ASAN size_t MemAllocDL283::GetBlockSize(const void* block, size_t* overhead) const {
  if (overhead) *overhead = 0;
  if (!block) return 0;
  ScopedLock<SpinLock> lock(m_Lock);
  const size_t size = in_use_size(block);
  if (size && overhead) *overhead = overhead_for(mem2chunk(block));
  return size;
}

#if TARSK_THREAD_SANITIZER
__attribute__((no_sanitize("thread")))
#endif
TOLLIX_NO_ASAN size_t MemAllocDL283::GetHeldChunkSize(const void* block) {
  if (!block) return 0;
  const Chunk* p = mem2chunk(block);
  // Read without the lock. The size of a held block does not change, but freeing the chunk before
  // clears a flag in the same word, so the load is atomic and the flags are masked off.
  return __atomic_load_n(&p->head, __ATOMIC_RELAXED) & ~INUSE_BITS;
}

static_assert(MemAllocDL283::kChunkOverhead == CHUNK_OVERHEAD);

size_t MemAllocDL283::ChunkForRequest(size_t size) { return request2size(size); }

static_assert(MemAllocDL283::kSmallestChunk == MIN_CHUNK_SIZE);

// Cuts tailChunk bytes off the end of a held block and returns them as a block of their own: 256
// and 64 give 192 and 64. It takes no lock, so the caller must keep the neighbouring chunks from
// changing meanwhile.
TOLLIX_NO_ASAN void* MemAllocDL283::CutHeldTail(void* block, size_t tailChunk) {
  if (!block || (tailChunk & CHUNK_ALIGN_MASK) != 0 || tailChunk < MIN_CHUNK_SIZE) return nullptr;
  Chunk* p = mem2chunk(block);
  // Also turns direct chunks away, since they have PINUSE clear.
  if ((p->head & INUSE_BITS) != INUSE_BITS) return nullptr;
  const size_t size = chunksize(p);
  if (size < tailChunk || size - tailChunk < MIN_CHUNK_SIZE) return nullptr;
  // The chunk behind already has its previous-in-use flag.
  set_size_and_pinuse_of_inuse_chunk(p, size - tailChunk);
  Chunk* tail = chunk_plus_offset(p, size - tailChunk);
  set_size_and_pinuse_of_inuse_chunk(tail, tailChunk);
  return chunk2mem(tail);
}

TOLLIX_NO_ASAN void* MemAllocDL283::SplitHeld(void* block, size_t frontChunk) {
  if (!block || (frontChunk & CHUNK_ALIGN_MASK) != 0 || frontChunk < MIN_CHUNK_SIZE) return nullptr;
  ScopedLock<SpinLock> lock(m_Lock);
  Chunk* p = mem2chunk(block);
  // A direct chunk cannot be split, because freeing it gives back all its pages from the one head.
  if (!cinuse(p) || is_mmapped(p)) return nullptr;
  const size_t size = chunksize(p);
  if (size < frontChunk || size - frontChunk < MIN_CHUNK_SIZE) return nullptr;
  // Both parts in use: the chunk after the rest keeps its flags.
  p->head = (p->head & PINUSE_BIT) | frontChunk | CINUSE_BIT;
  Chunk* rest = chunk_plus_offset(p, frontChunk);
  set_size_and_pinuse_of_inuse_chunk(rest, size - frontChunk);
  return chunk2mem(rest);
}

size_t MemAllocDL283::GetAlignment() const { return MALLOC_ALIGNMENT; }
size_t MemAllocDL283::GetBlockOverhead() const { return CHUNK_OVERHEAD; }
size_t MemAllocDL283::GetDirectBlockOverhead() const { return MMAP_CHUNK_OVERHEAD; }

void MemAllocDL283::Compact() {
  ScopedLock<SpinLock> lock(m_Lock);
  // An explicit trim also ends the wait that automatic trims learnt.
  m_pState->forget_trim_raise();
  m_pState->sys_trim(0);
}

size_t MemAllocDL283::ReleaseFreeSegments(uintptr_t) {
  ScopedLock<SpinLock> lock(m_Lock);
  return m_pState->release_unused_segments();
}

// Switching on also lowers the trim threshold to one unit and recomputes the check. Switching off
// only stops the release of emptied segments; trimming of top goes on with the threshold it has.
void MemAllocDL283::SetAutoRelease(bool enabled) {
  ScopedLock<SpinLock> lock(m_Lock);
  if (enabled) {
    m_Params.segment_release_threshold = m_Params.granularity;
    m_Params.trim_threshold = m_Params.granularity;
    m_pState->forget_trim_raise();
  } else {
    m_Params.segment_release_threshold = MAX_SIZE_T;
  }
}

size_t MemAllocDL283::GetFootprint() const {
  ScopedLock<SpinLock> lock(m_Lock);
  return m_pState->footprint;
}

// Includes the segment with top, and gives 0 before the first one exists. Direct chunks have no
// record and are not counted.
size_t MemAllocDL283::GetSegmentCount() const {
  ScopedLock<SpinLock> lock(m_Lock);
  if (!m_pState->top) return 0;
  size_t count = 0;
  for (const Segment* sp = &m_pState->seg; sp; sp = sp->next) ++count;
  return count;
}

}  // namespace Tollix
