#!/usr/bin/python3
"""A serial server of another project's making in front of a scripted modem.

The RFC 2217 side is python3-serial's own server, serial.rfc2217.PortManager;
the port it serves is an object that plays a Hayes modem with its DCD and
DTR, and the caller at the other end of the phone line, who is a plain TCP
connection. Run by the tests; it serves one door connection at a time and
ends when standard input closes.

With --pty FILE the modem is on the master side of a pseudo-terminal
instead, for a door given the slave side; its DCD and DTR are in FILE, which
the modem-lines shim (tests/support/modem_lines_shim.cpp) reads and writes
for the door: DCD, DTR, the number of DTR drops (four bytes, little-endian).

First line on standard output: "listening RFC2217PORT CALLERPORT", with
"PTY" after it in the pseudo-terminal's form. Then one line per event the
tests wait for: "connected", "disconnected", "baud N",
"datasize N", "parity P", "stopsize S", "rtscts 0|1", "dtr 0|1", "rts 0|1",
"purge", "command TEXT" (a command line the modem took), "outside call
answered" (by S0), "got HEX" (bytes from the door, --modem raw only).

Standard input: "dcd 0|1", "send HEX" (bytes from the modem to the door),
"ring" (an outside call rings the BBS's modem).
"""

import argparse
import os
import select
import socket
import struct
import sys
import time
import tty

import serial
import serial.rfc2217 as rfc2217


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def result(modem, word, code):
    return ("\r\n%s\r\n" % word if modem.words else "%s\r" % code).encode()


class Modem:
    """The BBS's modem and the caller's, as the port PortManager drives."""

    _told = {"baudrate": "baud", "bytesize": "datasize", "parity": "parity",
             "stopbits": "stopsize", "rtscts": "rtscts", "dtr": "dtr", "rts": "rts"}

    def __init__(self, args):
        object.__setattr__(self, "args", args)
        self.words = args.results == "words"
        self.baudrate = args.baud
        self.bytesize, self.parity, self.stopbits = int(args.frame[0]), args.frame[1], int(args.frame[2])
        self.xonxoff = self.rtscts = False
        self.break_condition = False
        self.rts = True
        self.dtr = True
        self.to_door = bytearray()
        self.to_caller = bytearray()
        self.on_line = args.first_call
        self.mode = "data" if self.on_line else "command"
        self.line = bytearray()
        self.caller_line = bytearray()
        self.plus, self.plus_at = 0, None
        self.dial_at = None
        self.ring_at = None
        self.ringing = False
        self.outside_rings = 0
        self.outside_rang = False
        self.dcd_forced = args.dcd_forced
        self.dead = False
        self.dtr_was_dropped = False
        self.ready = True

    def __setattr__(self, name, value):
        if name == "baudrate" and self.args.keep_baud and getattr(self, "ready", False):
            return  # a port whose speed the server cannot change
        if name in Modem._told and getattr(self, "ready", False) and getattr(self, name) != value:
            shown = int(value) if isinstance(value, bool) else value
            say("%s %s" % (Modem._told[name], shown))
            if name == "dtr" and not value:
                self.dtr_dropped()
        object.__setattr__(self, name, value)

    # What PortManager reads of the port.
    cts = property(lambda self: True)
    dsr = property(lambda self: True)
    ri = property(lambda self: self.outside_rings > 0 and not self.on_line)
    cd = property(lambda self: self.dcd_forced or self.on_line)

    def reset_input_buffer(self):
        say("purge")

    def reset_output_buffer(self):
        pass

    def dtr_dropped(self):
        self.dtr_was_dropped = True
        if self.args.dead_after_dtr:
            self.dead = True
        if self.args.ignore_dtr:
            return
        if self.on_line:
            self.to_caller += b"\r\nNO CARRIER\r\n"
        self.on_line = False
        self.mode = "command"
        self.line = bytearray()
        self.dial_at = self.ring_at = None
        self.ringing = False

    def from_door(self, data):
        for b in data:
            if self.mode == "data":
                if not self.on_line:
                    continue
                self.to_caller.append(b)
                if self.plus_at is not None:
                    self.plus, self.plus_at = 0, None  # data inside the guard time
                    continue
                self.plus = self.plus + 1 if b == ord("+") else 0
                if self.plus == 3:
                    self.plus, self.plus_at = 0, time.monotonic()
            elif self.mode == "command":
                self.command_byte(b)

    def command_byte(self, b):
        if b != 13:
            if b != 10 and len(self.line) < 64:
                self.line.append(b)
            return
        text = bytes(self.line).decode("latin-1")
        self.line = bytearray()
        cmd = text.replace(" ", "").upper()
        if not cmd:
            return
        say("command " + text)
        if self.dead or self.args.silent:
            return
        if self.args.garbled:
            self.to_door += b"\xf8\x86\x1e\xfe"  # at another speed than the port's
            return
        self.to_door += text.encode("latin-1") + b"\r"  # E1: the echo first
        self.answer(cmd)

    def answer(self, cmd):
        if cmd in ("ATH", "ATH0"):
            if self.on_line:
                self.to_caller += b"\r\nNO CARRIER\r\n"
            self.on_line = False
            self.to_door += result(self, "OK", "0")
        elif cmd.startswith("ATD"):
            self.mode = "dialling"
            self.dial_at = time.monotonic()
            self.ring_at = self.dial_at + 1.0
        elif cmd == "ATS12?" and self.args.s12 >= 0:
            value = "%03d" % self.args.s12
            self.to_door += (("\r\n%s\r\n" if self.words else "%s\r\n") % value).encode()
            self.to_door += result(self, "OK", "0")
        elif cmd == "ATS12?" or (cmd == "AT" and self.args.error_after_dtr and self.dtr_was_dropped):
            self.to_door += result(self, "ERROR", "4")
        elif cmd == "ATA" and self.outside_rings > 0:
            self.connect()
        elif cmd.startswith("AT") and not (self.args.strict and cmd not in ("AT", "ATE1")):
            self.to_door += result(self, "OK", "0")
        else:
            self.to_door += result(self, "ERROR", "4")

    def connect(self):
        self.on_line = True
        self.mode = "data"
        self.ringing = False
        self.outside_rings = 0
        self.dial_at = self.ring_at = None
        self.plus, self.plus_at = 0, None
        text = ("\r\nCONNECT %s\r\n" % self.args.connect).encode()
        self.to_door += text
        self.to_caller += text

    def from_caller(self, data):
        if self.on_line:
            if self.mode == "data":
                self.to_door += data
            return
        for b in data:
            if b != 13:
                self.to_caller.append(b)
                if b not in (10, 0) and len(self.caller_line) < 64:
                    self.caller_line.append(b)
                continue
            self.to_caller += b"\r"
            cmd = bytes(self.caller_line).decode("latin-1").replace(" ", "").upper()
            self.caller_line = bytearray()
            if cmd == "ATA" and self.ringing:
                self.connect()
            elif cmd.startswith("AT"):
                self.to_caller += b"\r\nOK\r\n" if cmd != "ATA" else b"\r\nNO CARRIER\r\n"

    def ring_in(self):
        """An outside call rings the BBS's modem, which answers it by S0."""
        if self.on_line:
            return
        self.outside_rings += 1
        self.to_door += result(self, "RING", "2")
        if self.args.s0 and self.outside_rings >= self.args.s0:
            say("outside call answered")
            self.connect()

    def tick(self):
        now = time.monotonic()
        if self.plus_at is not None and now - self.plus_at >= self.args.guard / 1000.0:
            self.plus_at = None
            if self.mode == "data" and self.on_line:
                self.mode = "command"
        if self.mode != "dialling":
            return
        if self.args.dial != "answer" and now - self.dial_at >= 1.0:
            self.mode = "command"
            self.to_door += result(self, "BUSY" if self.args.dial == "busy" else "NO CARRIER",
                                   "7" if self.args.dial == "busy" else "3")
            if self.args.outside_after_dial and not self.outside_rang:
                self.outside_rang = True
                self.ring_in()
            return
        if self.args.dial == "answer" and now >= self.ring_at:
            self.ringing = True
            self.to_caller += b"\r\nRING\r\n"
            self.ring_at = now + 2.0
            if self.args.autoanswer:
                self.connect()
        if now - self.dial_at >= 30.0:
            self.mode = "command"
            self.to_door += result(self, "NO CARRIER", "3")


class RawPort(Modem):
    """A port whose far end is the test itself: bytes out are told, DCD set."""

    def from_door(self, data):
        if data:
            say("got " + bytes(data).hex())

    def dtr_dropped(self):
        pass

    cd = property(lambda self: self.dcd_forced)


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass


def refusing_server(sock):
    """A telnet server that will not speak COM-PORT-OPTION."""
    sock.sendall(bytes([255, 254, 44, 255, 252, 44]))


class PtyLines:
    """The modem's end of a pseudo-terminal, and its lines in the shim's file."""

    def __init__(self, path):
        self.master, self.slave = os.openpty()  # the slave kept open: the master never reads EIO
        tty.setraw(self.master)
        os.set_blocking(self.master, False)
        self.name = os.ttyname(self.slave)
        self.file = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
        os.pwrite(self.file, bytes([0, 1, 0, 0, 0, 0]), 0)
        self.drops = 0

    def look(self, port):
        """DCD out to the file, DTR and its drops in from it."""
        os.pwrite(self.file, bytes([1 if port.cd else 0]), 0)
        state = os.pread(self.file, 6, 0)
        drops = struct.unpack("<I", state[2:6])[0]
        if drops != self.drops:
            self.drops = drops
            port.dtr = False
        port.dtr = state[1] != 0


class Server:
    def __init__(self, args):
        self.args = args
        self.port = RawPort(args) if args.modem == "raw" else Modem(args)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.caller_listener = socket.create_server(("127.0.0.1", 0))
        self.door = self.manager = self.caller = None
        self.pty = PtyLines(args.pty) if args.pty else None
        say("listening %d %d%s" % (self.listener.getsockname()[1], self.caller_listener.getsockname()[1],
                                   " " + self.pty.name if self.pty else ""))

    def accept_door(self):
        sock, _ = self.listener.accept()
        if self.door is not None:
            sock.close()  # one door at a time, as a real port
            return
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.door = sock
        say("connected")
        if self.args.refuse:
            refusing_server(sock)
            self.manager = None
        else:
            self.manager = rfc2217.PortManager(self.port, Connection(sock))
            if self.args.no_dcd:
                self.manager.check_modem_lines = lambda force_notification=False: None

    def drop_door(self):
        self.door.close()
        self.door = self.manager = None
        say("disconnected")
        self.port.dtr = False  # the server closes the port, and DTR drops

    def from_door(self):
        try:
            data = self.door.recv(4096)
        except OSError:
            data = b""
        if not data:
            self.drop_door()
            return
        if self.manager is None:
            return
        self.port.from_door(b"".join(self.manager.filter(data)))

    def command(self, text):
        words = text.split()
        if not words:
            return
        if words[0] == "dcd":
            self.port.dcd_forced = words[1] == "1"
        elif words[0] == "send":
            self.port.to_door += bytes.fromhex(words[1])
        elif words[0] == "ring":
            self.port.ring_in()

    def from_pty(self):
        try:
            data = os.read(self.pty.master, 4096)
        except BlockingIOError:
            return
        self.port.from_door(data)

    def pump(self):
        self.port.tick()
        if self.pty is not None:
            self.pty.look(self.port)
            if self.port.to_door:
                os.write(self.pty.master, bytes(self.port.to_door))
        if self.manager is not None:
            if self.port.to_door:
                self.door.sendall(b"".join(self.manager.escape(bytes(self.port.to_door))))
            self.manager.check_modem_lines()
        self.port.to_door = bytearray()
        if self.caller is not None and self.port.to_caller:
            try:
                self.caller.sendall(bytes(self.port.to_caller))
            except OSError:
                pass
        self.port.to_caller = bytearray()

    def run(self):
        while True:
            ready = [self.listener, self.caller_listener, sys.stdin]
            ready += [s for s in (self.door, self.caller) if s is not None]
            if self.pty is not None:
                ready.append(self.pty.master)
            readable, _, _ = select.select(ready, [], [], 0.005)
            for r in readable:
                if r is self.listener:
                    self.accept_door()
                elif r is self.caller_listener:
                    self.caller, _ = self.caller_listener.accept()
                elif r is sys.stdin:
                    line = sys.stdin.readline()
                    if not line:
                        return
                    self.command(line)
                elif r is self.door:
                    self.from_door()
                elif self.pty is not None and r is self.pty.master:
                    self.from_pty()
                elif r is self.caller:
                    data = self.caller.recv(4096)
                    if data:
                        self.port.from_caller(data)
                    else:
                        self.caller.close()
                        self.caller = None
            self.pump()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--modem", choices=["raw", "hayes"], default="raw")
    p.add_argument("--refuse", action="store_true", help="refuse COM-PORT-OPTION")
    p.add_argument("--pty", metavar="FILE", help="the modem on a pseudo-terminal, its lines in FILE")
    p.add_argument("--no-dcd", action="store_true", help="never report the modem state")
    p.add_argument("--first-call", action="store_true", help="the caller's first call is on line")
    p.add_argument("--guard", type=int, default=1000, help="S12 guard time, ms")
    p.add_argument("--ignore-dtr", action="store_true")
    p.add_argument("--autoanswer", action="store_true", help="the caller's modem answers the first ring")
    p.add_argument("--connect", default="2400")
    p.add_argument("--dial", choices=["answer", "busy", "nocarrier"], default="answer")
    p.add_argument("--outside-after-dial", action="store_true", help="an outside call rings after the first dial's result")
    p.add_argument("--s0", type=int, default=0, help="rings before the BBS's modem answers an outside call")
    p.add_argument("--results", choices=["words", "numeric"], default="words")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--s12", type=int, default=25, help="below 0: ERROR to ATS12?")
    p.add_argument("--strict", action="store_true", help="ERROR to every command but AT and ATS12?")
    p.add_argument("--dcd-forced", action="store_true")
    p.add_argument("--dead-after-dtr", action="store_true")
    p.add_argument("--error-after-dtr", action="store_true", help="once DTR has dropped, AT answers ERROR")
    p.add_argument("--garbled", action="store_true", help="bytes, no words: another speed than the port's")
    p.add_argument("--keep-baud", action="store_true", help="the port keeps its speed whatever is asked")
    p.add_argument("--baud", type=int, default=9600, help="the port's speed before the door sets it")
    p.add_argument("--frame", default="8N1", help="the port's data size, parity and stop bits before")
    Server(p.parse_args()).run()


if __name__ == "__main__":
    main()
