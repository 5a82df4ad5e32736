#pragma once

// A model header that reaches up into an engine: the layer check must refuse
// the second include and accept the first.
#include "platform/Cancellation.h"
#include "compression/engine/SmartSearch.h"
