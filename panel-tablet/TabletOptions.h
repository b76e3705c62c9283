// Former name of CommandLine.h, kept only while other files still include it.
#pragma once

#include "CommandLine.h"
