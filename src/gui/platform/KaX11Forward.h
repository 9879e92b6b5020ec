#pragma once

// Xlib's handle types, declared without Xlib.h: that header defines macros such as
// None, True and Status that collide with enumerators of the layers above.
struct _XDisplay;
typedef struct _XDisplay Display;
struct _XGC;
typedef struct _XGC* GC;
union _XEvent;
typedef union _XEvent XEvent;
