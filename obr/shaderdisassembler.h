// The shader disassembler: Direct3D 9 shader byte code written to the log (g_log) as assembly
// text, one line per instruction, with constant registers named from the byte code's "CTAB"
// comment. Every walk is bounded by the byte code's length: a stream that ends early stops the
// listing with an error line.
//
// Not reentrant: during one disassembleShader call the shader's version, kind and constant
// table are held in globals of this file, which the print operations read.
#pragma once

#include <stddef.h>
#include <windows.h>

// Writes the text of one shader of `count` tokens (version token first) to g_log.
void disassembleShader(const DWORD* tokens, size_t count);

// The mnemonic of an opcode for the shader being disassembled ("???" for an unknown one).
const char* getShaderOpcodeName(DWORD opcode);
// The parameter tokens of an instruction of a version 1 shader (whose instruction tokens carry
// no length), or -1 for an opcode that version 1 does not have.
int getShaderOperandCount(DWORD opcode);

// Print the parameter token at *position and advance it past the token and any extra token it
// consumes (the address register of relative addressing); nothing is read at or past `count`.
void printShaderRegister(const DWORD* tokens, size_t count, size_t* position);
void printShaderSource(const DWORD* tokens, size_t count, size_t* position);
void printShaderDestination(const DWORD* tokens, size_t count, size_t* position);
