/*
 * Copies path queries: the constructor and the assignment carry over the same six members, so a
 * new member must be added to both.
 */
#include "sextan/core/pathquery.h"

namespace Sextan {

PathQuery::PathQuery(const PathQuery& other)
    : m_Start(other.m_Start),
      m_Destination(other.m_Destination),
      m_PartialPath(other.m_PartialPath),
      m_LocateStartInAnyPatch(other.m_LocateStartInAnyPatch) {
  m_TrianglesToAvoid.Assign(other.m_TrianglesToAvoid);
  m_NavLinksToAvoid.Assign(other.m_NavLinksToAvoid);
}

PathQuery& PathQuery::operator=(const PathQuery& other) {
  // Self-assignment returns early, so Assign never gets a list as its own source.
  if (this == &other) return *this;
  m_Start = other.m_Start;
  m_Destination = other.m_Destination;
  m_PartialPath = other.m_PartialPath;
  m_LocateStartInAnyPatch = other.m_LocateStartInAnyPatch;
  m_TrianglesToAvoid.Assign(other.m_TrianglesToAvoid);
  m_NavLinksToAvoid.Assign(other.m_NavLinksToAvoid);
  return *this;
}

}  // namespace Sextan
