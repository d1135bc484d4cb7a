// DRA-USB's own pictures, drawn in code into 8-bit palette bitmaps: the splash shown while the
// program starts, and the icons of the program and of its windows.
#pragma once

#include "platform/gdi/bitmap8.h"

// The splash: a beam spot with its crosshair on the left, the program's name, what it is, a
// beam profile across the right, and "Starting..." at the bottom.
dra::gdi::Bitmap8 DrawSplash(int width, int height);

enum class TIconKind { Program, Beam2D, Beam3D, Results, Histogram, PanZoom, TiltRotate };
// A square icon of `size` pixels (16 to 256).
dra::gdi::Bitmap8 DrawIcon(TIconKind kind, int size = 32);
