# Platform services for the link area: MIDI over JACK and keystrokes over X11 with XTest.
pkg_check_modules(LINK_JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(LINK_X11 REQUIRED IMPORTED_TARGET x11 xtst)
target_sources(platform PRIVATE
  Midi.cpp
  jack/Channel.cpp
  jack/ChannelClient.cpp
  jack/ClientCore.cpp
  jack/InboundPort.cpp
  jack/JackMidi.cpp
  jack/Metadata.cpp
  jack/Opening.cpp
  jack/OutboundPort.cpp
  jack/Ports.cpp
  X11Keystrokes.cpp
)
# Public: the JACK owner's headers name libjack's types.
target_link_libraries(platform PUBLIC PkgConfig::LINK_JACK PRIVATE PkgConfig::LINK_X11)
