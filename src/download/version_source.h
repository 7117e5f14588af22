// The version-list source now lives beside the brand table in identify; this name is
// kept only for the window's code until it includes the new one.
#pragma once

#include "identify/version_source.h"
