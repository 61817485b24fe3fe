#pragma once

namespace platform::keystrokes {

enum class Key { space, j, l };

// Brings the windows of the current process to the front, gives them the keyboard focus
// and types `key` once into them; returns when the key has been delivered to the display.
// Every failure (no display, no window of this process, focus refused, no key code) ends
// it quietly with false, typing nothing. Keystrokes of all threads go out one at a time.
bool typeIntoOwnWindows(Key key);

} // namespace platform::keystrokes
