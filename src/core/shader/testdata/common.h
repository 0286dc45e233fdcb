// Shared helpers for the test shaders.
uniform mat4 g_ModelViewProjectionMatrix;
uniform float g_Time;

float wave(float x) { return sin(x * 6.2831853); }
