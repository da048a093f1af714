#pragma once

namespace quorvex::ViewModule {

// Keeps the QML module Quorvex (every view and the C++ types they create) in the program: the
// library is static, so the module's registration is linked only when something names it. The
// types are registered when a view first imports the module. Call it before loading a view.
void link();

}  // namespace quorvex::ViewModule
