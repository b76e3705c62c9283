// Former name of CommandLine.h, kept only while other folders still include it.
#pragma once

#include "CommandLine.h"
