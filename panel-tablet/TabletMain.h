// Former name of MainForm.h, kept only while other files still include it.
#pragma once

#include "MainForm.h"
