#pragma once
// The command table is built from the lists of every module (command_lists.cpp).
#include "app/dispatcher.hpp"
