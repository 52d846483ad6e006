#pragma once

// The older header name, still the one most code includes.
#include "cv_bridge/cv_bridge.hpp"
