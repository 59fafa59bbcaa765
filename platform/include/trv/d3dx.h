// Extensions of the layer's D3DX.
#pragma once

namespace trv {

// The last warning D3DX's texture functions gave on this thread ("<function>: <why>", the line
// they also write to standard error as "D3DX: <function>: <why>"); empty when none was given
// since clearD3DXWarning. For a caller's own report of why a file was refused.
const char* lastD3DXWarning();
void clearD3DXWarning();

}  // namespace trv
