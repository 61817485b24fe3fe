#pragma once

#include "link/KzMidiEndpointManager.h"
#include "link/KzSkrivoTransport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class KzMidiServerWatch;

// The tablet link: sends timecodes to the tablet as one MIDI Control Change per digit, and
// turns the tablet's Note On commands into the transport events of its delegate.
//
// Threads: `connect`, the sends and the accessors may be called from any thread. Commands
// arrive on the MIDI receive thread of the link's endpoint manager; their transport events run
// on the link's own transport thread, one after another. Sends go straight to the MIDI
// output's queue on the caller's thread. While the link has no MIDI server (none ran at
// `connect`, or it went away) a watch thread of its own looks for one every second and, once
// one runs, connects to it as `connect` does. Once the link is destroyed, none of these runs.
class KzSkrivoPlugin {
public:
  explicit KzSkrivoPlugin(
      std::shared_ptr<platform::midi::Service> midiService = platform::midi::jackService());
  // Lets go of the endpoint manager (what was sent still leaves, then no more packets),
  // drops the commands still waiting, clears the delegate.
  ~KzSkrivoPlugin();
  KzSkrivoPlugin(const KzSkrivoPlugin&) = delete;
  KzSkrivoPlugin& operator=(const KzSkrivoPlugin&) = delete;

  // Creates a new endpoint manager in place of any earlier one and chooses the source and
  // the destination named "Skrivo", or the first of each. Without a server it says what to
  // start, and the link connects once one runs ("Reached the MIDI server" in the log).
  void connect();

  // One digit message per digit of the timecode (cut to eleven characters), from the right;
  // the messages of one call leave together and in order. Dropped before `connect`. Safe on
  // the render thread: never blocks, wakes no thread and allocates nothing unless something
  // failed. When the output has stalled, the oldest waiting timecode gives way (counted
  // since the last connect).
  void sendTimecode(const std::string& timecode);
  // Only the digits that differ from `oldTC` at the same index; an index that `oldTC` lacks
  // counts as changed. Public surface of the link: the effect itself sends whole timecodes.
  void sendTimecodeDifference(const std::string& timecode, const std::string& oldTC);

  // The timecodes that gave way since the last connect; for tests and benchmarks.
  std::uint64_t droppedTimecodeCount() const;

  // Turns the commands among the packets into transport events of the delegate, typed on
  // the transport thread in order, at most 20 a second (a person's pace). Commands that come
  // faster than they are typed wait, at most `commandBacklog` of them: beyond that the
  // oldest waiting give way, counted and logged once at the end of the burst. Commands that
  // find no delegate are dropped.
  static constexpr std::size_t commandBacklog = 16;
  // What the chosen source's packets go through, open to packets from elsewhere (tests feed
  // the link here): public surface of the link.
  void processPacketList(const KzMidiPacketList& packets);
  // The commands that gave way in the backlog since the link was made.
  std::uint64_t droppedCommandCount() const;

  // Read and replaced atomically; the holder of the result keeps that manager alive.
  std::shared_ptr<KzMidiEndpointManager> midiManager() const;

  // The link does not own its delegate. Setting it (or clearing it with nullptr) waits
  // until a transport event that is running has returned; later packets find the new one.
  void setDelegate(std::shared_ptr<KzSkrivoTransport> delegate);
  std::shared_ptr<KzSkrivoTransport> delegate() const;

private:
  class Inbound;

  void install(std::shared_ptr<KzMidiEndpointManager> manager);
  bool reachServer();

  std::shared_ptr<platform::midi::Service> midiService_;
  std::mutex connecting_; // one install at a time: connect's, or the watch's
  std::atomic<std::shared_ptr<KzMidiEndpointManager>> midiManager_;
  std::shared_ptr<KzMidiServerWatch> serverWatch_;
  std::shared_ptr<Inbound> inbound_;
};
