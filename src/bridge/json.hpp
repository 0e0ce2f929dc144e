#pragma once
#include "common/json.hpp"
