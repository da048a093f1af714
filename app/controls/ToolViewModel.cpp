#include "app/controls/ToolViewModel.hpp"

// The meta-object of the tool models' base is made with this file.
