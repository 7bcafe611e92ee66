/*
 * Threads a link through the circular rings of both its bodies, choosing A or B fields by
 * comparing the given body with m_pair.a. The pair must therefore be set before linking and stay
 * unchanged until unlinking.
 */
#include "runtime/bodylink.h"

#include "runtime/collidable.h"
#include "runtime/motionglobals.h"

namespace motion {

BodyLink::BodyLink() : m_serial(NextObjectSerial()) {}

void BodyLink::LinkInto(Collidable* c, uint32_t ring) {
  BodyLink* head = c->GetRingHead(ring);
  if (head == nullptr) {
    NextSlot(c) = this;
    PreviousSlot(c) = this;
    c->SetRingHead(this, ring);
    return;
  }
  // When the head is alone, after is the head itself, so both its slots end up pointing at this
  // link. A ring H, X becomes H, N, X.
  BodyLink* after = head->NextFor(c);
  PreviousSlot(c) = head;
  NextSlot(c) = after;
  head->NextSlot(c) = this;
  after->PreviousSlot(c) = this;
}

void BodyLink::UnlinkFrom(Collidable* c, uint32_t ring) {
  BodyLink* next = NextFor(c);
  BodyLink* previous = PreviousFor(c);
  if (next == nullptr) return;  // not in this body's ring
  if (next == this) {
    if (c->GetRingHead(ring) == this) c->SetRingHead(nullptr, ring);
    return;
  }
  previous->NextSlot(c) = next;
  next->PreviousSlot(c) = previous;
  if (c->GetRingHead(ring) == this) c->SetRingHead(previous, ring);
}

void BodyLink::LinkIntoRings(uint32_t ring) {
  LinkInto(m_pair.a, ring);
  LinkInto(m_pair.b, ring);
}

void BodyLink::UnlinkFromRings(uint32_t ring) {
  if (m_pair.a != nullptr) UnlinkFrom(m_pair.a, ring);
  if (m_pair.b != nullptr) UnlinkFrom(m_pair.b, ring);
  m_nextA = nullptr;
  m_prevA = nullptr;
  m_nextB = nullptr;
  m_prevB = nullptr;
}

}  // namespace motion
