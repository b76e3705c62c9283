// Former name of MainForm.h, kept only while other folders still include it.
#pragma once

#include "MainForm.h"
