#pragma once

namespace host {

// Whether output to `fd` may move the cursor and redraw lines: a terminal
// other than a dumb one, never a file or a pipe.
bool hasCursorControl(int fd);

// Whether output to `fd` may be coloured: cursor control, and NO_COLOR unset or empty.
bool hasColour(int fd);

} // namespace host
