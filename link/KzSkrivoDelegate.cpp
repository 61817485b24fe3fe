#include "link/KzSkrivoDelegate.h"

#include "platform/Keystrokes.h"

// The host application is found by this process's id, never by its name, so nothing the
// process is called ends up in anything that is interpreted.
void KzSkrivoDelegate::skrivoPlayEvent() {
  platform::keystrokes::typeIntoOwnWindows(platform::keystrokes::Key::space);
}

void KzSkrivoDelegate::skrivoRewindEvent() {
  platform::keystrokes::typeIntoOwnWindows(platform::keystrokes::Key::j);
}

void KzSkrivoDelegate::skrivoFastForwardEvent() {
  platform::keystrokes::typeIntoOwnWindows(platform::keystrokes::Key::l);
}
