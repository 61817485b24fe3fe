#!/usr/bin/env node
// An independent network MIDI session peer for the tests: one session of the npm package
// rtpmidi on a loopback address (127.0.0.1 unless --address names another 127.x one; control
// port PORT, data port PORT + 1), driven by lines.
//
//   node peer.js --name NAME --port PORT [--address 127.X.Y.Z] [--commands PATH]
//
// Commands (one a line, from PATH or standard input):
//   connect HOST PORT    invite the session at HOST:PORT (loopback addresses only)
//   send HH HH ...       send one MIDI message (hex bytes) to every connected stream
//   end                  end every stream (BY) and close the session
// Events (one a line, on standard output):
//   ready PORT
//   connected NAME SSRC @T  a stream is up at T (either side invited)
//   synced NAME          its clock sync is done: from now on `send` reaches it
//   removed NAME         the other side ended the stream (BY)
//   control COMMAND      a session command other than clock sync arrived (invitation, end...)
//   midi HH HH ... @T    a MIDI message arrived at T (CLOCK_MONOTONIC, ns)
//   packet journal|plain @T  an RTP-MIDI packet arrived, with a recovery journal or without
//   clock COUNT T1 T2 T3 @T  a clock-sync packet arrived with these timestamps (100 us units)
//   sent HH HH ... @T    a MIDI message left at T, one line for each in the packet
//   out COMMAND PORT @T  a session command (not clock sync) left for PORT at T
//   ended
//   refused HOST         a `connect` to an address off this machine
// rtpmidi's own log goes to standard error when RTPMIDI_PEER_LOG is set, else nowhere.
'use strict';

const fs = require('fs');
const net = require('net');
const readline = require('readline');

// Silenced before the package loads: it logs to standard output while loading.
const logger = require('rtpmidi/src/logger');
const { transports } = require('winston');

logger.clear();
logger.add(new transports.Console({
  stderrLevels: Object.keys(logger.levels),
  silent: !process.env.RTPMIDI_PEER_LOG,
}));
logger.level = 'debug';

const { Session } = require('rtpmidi');

function argument(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

// Names arrive with their terminating NUL; control characters never reach the lines.
function emit(...words) {
  const clean = words.map((word) => String(word).replace(/[\x00-\x20]+/g, ''));
  process.stdout.write(`${clean.join(' ')}\n`);
}

// CLOCK_MONOTONIC in nanoseconds, the clock of the tests' std::chrono::steady_clock.
function now() {
  return process.hrtime.bigint().toString();
}

function hex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0'));
}

const name = argument('name', 'rtpmidi-peer');
const port = Number(argument('port', '5004'));
const address = argument('address', '127.0.0.1');
if (!net.isIPv4(address) || !address.startsWith('127.')) {
  process.stderr.write(`peer.js: --address must be a loopback address, not ${address}\n`);
  process.exit(2);
}
const session = new Session(port, name, name, undefined, false, 4);

session.on('ready', () => emit('ready', session.port));
session.on('error', (error) => {
  emit('error', String(error.message || error).replace(/\s+/g, ' '));
  process.exit(2);
});
// Clock sync runs all the time; only the other commands are news.
session.on('controlMessage', (message) => {
  if (message.command !== 'synchronization') {
    emit('control', message.command);
  } else {
    const stamps = [message.timestamp1, message.timestamp2, message.timestamp3];
    emit('clock', message.count, ...stamps.map((stamp) => stamp.readBigUInt64BE(0).toString()), `@${now()}`);
  }
});
session.on('midi', (packet) => emit('packet', packet.hasJournal ? 'journal' : 'plain', `@${now()}`));
session.on('message', (deltaTime, message) => emit('midi', ...hex(message), `@${now()}`));
session.on('streamRemoved', ({ stream }) => emit('removed', stream.name));
session.on('streamAdded', ({ stream }) => {
  emit('connected', stream.name, stream.ssrc, `@${now()}`);
  const check = setInterval(() => {
    if (!stream.isConnected) {
      clearInterval(check);
    } else if (stream.latency !== null && stream.timeDifference !== null) {
      clearInterval(check);
      emit('synced', stream.name);
    }
  }, 20);
});

function run(line) {
  const [command, ...words] = line.trim().split(/\s+/);
  switch (command) {
    case 'connect':
      // The tests never reach outside this machine.
      if (net.isIPv4(words[0]) && words[0].startsWith('127.')) {
        session.connect({ address: words[0], port: Number(words[1]) });
      } else {
        emit('refused', words[0]);
      }
      break;
    case 'send':
      // rtpmidi wants (time, array); a Buffer would be dropped.
      session.sendMessage(session.now(), words.map((word) => parseInt(word, 16)));
      break;
    case 'end':
      session.end(() => {
        emit('ended');
        process.exit(0);
      });
      break;
    case '':
    case undefined:
      break;
    default:
      emit('unknown', command);
  }
}

// A FIFO is read as a pipe of the event loop: a blocking read of the thread pool would hold up
// the exit until the writer closes it.
const commandsPath = argument('commands', null);
const input = commandsPath ? new net.Socket({ fd: fs.openSync(commandsPath, 'r'), writable: false }) : process.stdin;
readline.createInterface({ input }).on('line', run);

// Session commands (clock sync aside) and MIDI messages as they leave, for timing the other side.
// A MIDI packet is stamped before it is sent and reported once the socket has it: the line's
// write wakes the reader, which could otherwise run between the stamp and the send.
const sendUdpMessage = session.sendUdpMessage.bind(session);
session.sendUdpMessage = (rinfo, message, callback) => {
  if (message.commands) {
    const leaving = now();
    sendUdpMessage(rinfo, message, () => {
      message.commands.forEach((command) => emit('sent', ...hex(command.data), `@${leaving}`));
      callback && callback();
    });
    return;
  }
  if (message.command !== 'synchronization') {
    emit('out', message.command, rinfo.port, `@${now()}`);
  }
  sendUdpMessage(rinfo, message, callback);
};

// Loopback only: the package's own start() listens on every address.
session.controlChannel.bind(port, address);
session.messageChannel.bind(port + 1, address);
