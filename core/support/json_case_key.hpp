#pragma once

// The case-key rule lives in json_coding.hpp.
#include "core/support/json_coding.hpp"
