/*
 * Defines the global interface pointers for the video manager and the Bink player, each under its
 * interface name.
 */
#include "core/videomanager.h"

#include "core/binkplayerinterface.h"

namespace zev {

com::InterfacePointer<VideoManagerInterface> g_pVideoManager("vip::ManagerInterface");

}  // namespace zev

namespace bink {

com::InterfacePointer<BinkPlayerInterface> g_pBinkPlayer("bink::BinkPlayerInterface");

}  // namespace bink
