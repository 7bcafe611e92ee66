// Registration unit of the dialog library, linked whole (an OBJECT
// library): the application shell binds "dialog::Services" by name.
#include "ui/dialogservices.h"

namespace {

const com::ClassRegistration g_UiRegistrations[] = {
    com::ClassRegistration(ui::g_DialogServicesDescriptor),
};

}  // namespace
