#include "app/controls/ViewModule.hpp"

// Generated with the module (qt_add_qml_module in app/CMakeLists.txt).
void qml_register_types_Quorvex();

namespace quorvex::ViewModule {

void link()
{
    // Naming the registration is enough: it runs when the module is imported.
    volatile auto registration = &qml_register_types_Quorvex;
    (void)registration;
}

}  // namespace quorvex::ViewModule
