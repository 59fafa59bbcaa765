/* #include "commented" */
// #include "missing"
string s = "text";
matrix<float, 3, 3> m; vector<int, 2> v = { 1, 2 };
half2x2 h = half2x2(1, 0, 0, 1);
float a[2][3];
VertexShader vs = compile vs_2_0 f();
typedef float4 color;
cbuffer b { float4 x; };
