/*
 * Defines the global interface pointer for the video manager, constructed with its name.
 */
#include "zev/videomanager.h"

namespace zev {

com::InterfacePointer<VideoManagerInterface> g_pVideoManager("vip::ManagerInterface");

}  // namespace zev
