#pragma once
// The shell's records live one level down so that the window layer shares them.
#include "storage/appstate/state.hpp"
