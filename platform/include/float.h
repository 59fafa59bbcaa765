// <float.h> with the platform's floating-point control word function added.
#pragma once
#include_next <float.h>

#define _MCW_PC 0x00030000u
#define _PC_64 0x00000000u
#define _PC_53 0x00010000u
#define _PC_24 0x00020000u

#ifdef __cplusplus
extern "C" {
#endif

// Sets the bits of mask in the control word to those of newValue and returns the new control
// word. Only the precision-control bits are kept: the x86-64 arithmetic here is SSE, which
// computes floats and doubles in their own precision whatever the x87 setting.
unsigned int _controlfp(unsigned int newValue, unsigned int mask);

#ifdef __cplusplus
}
#endif
