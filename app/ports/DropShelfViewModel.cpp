#include "app/ports/DropShelfViewModel.hpp"
