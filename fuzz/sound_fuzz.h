// Shared start of the sound fuzz targets: reports go to g_errorText, not to standard error.
#pragma once

#include "common/binfile/report.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_assertLevel = 1;
    g_collectErrors = true;
    return 0;
}
