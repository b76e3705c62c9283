// Everything a kernel-mode driver of this package includes.
#pragma once

#include "debug.h"
#include "errorlog.h"
#include "files.h"
#include "interlocked.h"
#include "io.h"
#include "iowork.h"
#include "irql.h"
#include "ke.h"
#include "ntdef.h"
#include "ob.h"
#include "pnp.h"
#include "pool.h"
#include "registry.h"
#include "ps.h"
#include "rtl.h"
#include "version.h"
