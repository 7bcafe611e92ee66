/*
 * Holds the filter and the send interval that govern events: which names may be sent and how many
 * seconds lie between periodic sends. parse fills both from a JSON document, after which
 * isEventAllowed consults the tag set and getSendPeriodSeconds gives the interval. Readers and
 * writers may be on different threads, so the fields are touched under m_lock and values are
 * handed out as copies.
 */
#include "qelservices/services/event/eventconfiginfo.h"

#include <cmath>

#include "qelservices/core/log/log.h"

namespace qelservices {

EventConfigInfo::EventConfigInfo(const EventConfigInfo& other) { *this = other; }

EventConfigInfo& EventConfigInfo::operator=(const EventConfigInfo& other) {
  if (this == &other) return *this;
  // Copies leave the source under its lock and enter this object under its own, so the two locks
  // are never held together. Two objects assigned to each other on two threads therefore cannot
  // deadlock.
  int32_t period;
  Tags tags;
  {
    ScopedLock guard(other.m_lock);
    period = other.m_sendPeriodSeconds;
    tags = other.m_tags;
  }
  ScopedLock guard(m_lock);
  m_sendPeriodSeconds = period;
  m_tags = std::move(tags);
  return *this;
}

bool EventConfigInfo::parse(const Json& document) {
  if (document.getType() != JsonType_Object) {
    logText(LogLevel_Error, LogCategory_Configuration, "Couldn't parse the events config. The given json is invalid");
    return false;
  }
  // The last member of a name counts.
  Json config;
  for (const Json& member : document.getItems())
    if (member.getKeyName() == "config") config = member;
  if (!config.isValid()) {
    logLine(LogLevel_Error, LogCategory_Configuration, [&](LogStream& s) {
      s << "ConfigInfoEvents: Could not find the following JSON member(s): config from: " << document;
    });
    return false;
  }
  bool hasPeriod = false, hasTags = false;
  double period = 0;
  Json tags;
  // A repeated key overwrites the earlier finding, so a later value of the wrong type makes the
  // key count as missing.
  for (const Json& member : config.getItems()) {
    const String key = member.getKeyName();
    if (key == "sendPeriodSeconds") {
      hasPeriod = member.getType() == JsonType_Number;
      if (hasPeriod) period = member.getValueDouble();
    } else if (key == "tags") {
      hasTags = member.getType() == JsonType_Array;
      tags = hasTags ? member : Json();
    }
  }
  if (!hasPeriod || !hasTags) {
    logLine(LogLevel_Error, LogCategory_Configuration, [&](LogStream& s) {
      s << "ConfigInfoEvents: Could not find the following JSON member(s): ";
      if (!hasPeriod) s << "sendPeriodSeconds, ";
      if (!hasTags) s << "tags, ";
      s << " from: " << document;
    });
    return false;
  }
  // Truncated toward zero and held to the range (a value of any size, the
  // infinities of an overlong number included).
  const double whole = std::trunc(period);
  int32_t seconds;
  // The negated test also sends a NaN to the minimum, since a comparison with NaN is false. The
  // cast further down then sees only values within the limits; 12.9, if within them, becomes 12.
  if (!(whole >= kMinimumSendPeriodSeconds)) {
    logLine(LogLevel_Warning, LogCategory_Configuration, [](LogStream& s) {
      s << "Event config value sendPeriodSeconds cannot be below : " << kMinimumSendPeriodSeconds;
    });
    seconds = kMinimumSendPeriodSeconds;
  } else if (whole > kMaximumSendPeriodSeconds) {
    logLine(LogLevel_Warning, LogCategory_Configuration, [](LogStream& s) {
      s << "Event config value sendPeriodSeconds cannot be above : " << kMaximumSendPeriodSeconds;
    });
    seconds = kMaximumSendPeriodSeconds;
  } else {
    seconds = static_cast<int32_t>(whole);
  }
  ScopedLock guard(m_lock);
  for (const Json& tag : tags.getItems()) {
    if (tag.getType() != JsonType_String) {
      logText(LogLevel_Error, LogCategory_Configuration, "ConfigInfoEvents: List of tags should only contain strings");
      return false;
    }
    // Lower case here matches the lowered name in isEventAllowed.
    m_tags.insert(tag.getValueString().toLower());
  }
  m_sendPeriodSeconds = seconds;
  return true;
}

bool EventConfigInfo::isEventAllowed(const String& name) const {
  bool allowed;
  {
    ScopedLock guard(m_lock);
    // With no tags, everything but player.position passes; with tags, only listed names do,
    // whatever their case. Given the single tag game.start, Game.Start passes and player.start is
    // refused.
    allowed = m_tags.empty() ? !(name == "player.position") : m_tags.count(name.toLower()) != 0;
  }
  if (!allowed)
    logLine(LogLevel_Info, LogCategory_Event, [&](LogStream& s) {
      s << "The event " << name
        << " is filtered by the Event Service Config. If this unintended please validate the tag name in the "
           "QelServices portal.";
    });
  return allowed;
}

int32_t EventConfigInfo::getSendPeriodSeconds() const {
  ScopedLock guard(m_lock);
  return m_sendPeriodSeconds;
}

size_t EventConfigInfo::getTagCount() const {
  ScopedLock guard(m_lock);
  return m_tags.size();
}

EventConfigInfo::Tags EventConfigInfo::getTags() const {
  ScopedLock guard(m_lock);
  return m_tags;
}

}  // namespace qelservices
