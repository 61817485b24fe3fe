#pragma once

#include <string_view>

namespace host {

// Whether output to `fd` may move the cursor and redraw lines: a terminal
// other than a dumb one, never a file or a pipe.
bool hasCursorControl(int fd);

// Writes all of `text` to `fd` straight away, after what standard output holds, so that
// lines of a redrawn screen and lines beside it keep their order.
void writeAll(int fd, std::string_view text);

} // namespace host
