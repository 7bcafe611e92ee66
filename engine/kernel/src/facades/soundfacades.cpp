/*
 * Defines the global interface pointers of snl, snf and snk, each constructed with its
 * namespace-qualified interface name.
 */
#include "kernel/facades/soundfacades.h"

namespace snl {
com::InterfacePointer<Interface> g_pInterface("snl::Interface");
}  // namespace snl

namespace snf {
com::InterfacePointer<Interface> g_pInterface("snf::Interface");
}  // namespace snf

namespace snk {
com::InterfacePointer<Interface> g_pInterface("snk::Interface");
}  // namespace snk
