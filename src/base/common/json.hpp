#pragma once
// JSON conventions shared by every module (see base/common/json_fwd.hpp), with
// nlohmann's full header: for source files, and for headers that hold JSON
// values in their records or work on them inline.
#include "base/common/json_fwd.hpp"

#include <nlohmann/json.hpp>
