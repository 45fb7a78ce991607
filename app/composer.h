// The frame composer: whether a frame would show anything new, and the frame itself, drawn whole
// or, where the window keeps its picture, only where something changed since the last one.
//
// Where the window's back buffer keeps its picture across a present (init finds out with a
// probe: Mesa's software rasterizer copies the back buffer to the window and keeps it), a frame
// of the frame loop redraws, from the background up and clipped to each area, only where
// something changed (a pane's focus or scroll: the pane; a changed line of text, a moved bar,
// caret or breakpoint mark: its row; the tiles, the status line, a device, the message line, the
// framebuffer: their rectangles) straight into the window, and leaves the rest as the last frame
// drew it. Every other frame is drawn whole: where the buffer is not kept (the browser, drivers
// that flip buffers), the first frame, frames after a window event (an expose, a resize, a
// restore), a window of another size than the canvas, and forced frames. The panes' rows and
// bounds come from ui/texteditor, which draws them, so the redrawn areas are the drawn ones.
//
// UI thread only; composing reads the machine and the views, so cpu_mutex is held for it.
#pragma once

#include <SDL.h>

// The composer as a fresh process has it: no frame on screen, none composed, so the next frame
// is drawn whole.
void resetComposer();
// A refresh redrew the views: the next frame shows them. tiles is where the tile row's texture
// changed, in its own pixels (empty: nowhere); status tells that the status line was redrawn.
void noteViewsRedrawn(const SDL_Rect &tiles, bool status);
// The window's contents are not to be trusted any more (an expose, a resize, a restore, a lost
// render target): the next frame draws whole.
void forgetWindowPicture();
// With cpu_mutex held: composes a frame when force is set or it would show anything new (a
// redrawn view, a framebuffer upload, a running machine, a moved pc, caret, blink, focus or
// scroll), whole with full, else only what changed where the window keeps its picture. True
// when a frame was composed; with SDL's render batching it is only queued here and rasterized
// at the present, after the lock's release.
bool composeChangedFrame(bool force, bool full);
// Brings the window's picture up to the machine and the views: the whole of it (full, or while
// the back buffer holds no frame to build on), else only the areas where something changed,
// each redrawn from the background up with every picture clipped to it, so that it comes out as
// a whole redraw would. Presents nothing.
void composeFrame(bool full);
// Presents the frame composeChangedFrame composed, if any; no lock needed.
void presentFrame();
