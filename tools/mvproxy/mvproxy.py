#!/usr/bin/env python3
"""mvproxy: a TCP relay that behaves like a slow or faulty link.

    mvproxy.py --listen HOST:PORT --target HOST:PORT [--rtt MS] [--jitter MS]
               [--rate MBIT] [--fault FAULT]... [--fault-connection N] [--log FILE]

Every connection accepted on --listen is relayed to --target. Each direction
delays its bytes by half the round trip (plus up to --jitter ms, order kept)
and, with --rate, passes them no faster than that many Mbit/s. Faults fire on
the N-th connection (--fault-connection, 1 by default; 0 for every one):

    reset:DIR:N      reset both sides once N bytes went DIR
    close:DIR:N      close both sides once N bytes went DIR
    stall:DIR:N:MS   hold DIR for MS milliseconds once N bytes went it
    cut:DIR:K        reset both sides in the middle of the K-th frame going
                     DIR (after its 12-byte header and half its payload)

DIR is up (client to target) or down (target to client). The proxy prints
"listening on HOST:PORT" once it accepts (PORT 0 picks one), one line per
fault that fired on the log (standard error by default), and stops on
SIGTERM or SIGINT.
"""
import argparse
import asyncio
import copy
import random
import signal
import socket
import struct
import sys
import time

CHUNK = 65536
# The bytes one direction holds in its delay line before it stops reading:
# the sender then meets TCP's own flow control, as on a real link. Counted in
# bytes, not pieces: a stream of small replies arrives in small reads, and a
# bound of so many reads would hold far less than the link carries in one
# delay (at 100 Mbit/s and 25 ms, 300 KiB).
QUEUE_BYTES = 8 << 20
FRAME_HEADER = 12


class Fault:
    def __init__(self, text):
        parts = text.split(":")
        self.kind = parts[0]
        if self.kind not in ("reset", "close", "stall", "cut") or len(parts) < 3:
            raise ValueError(f"bad fault {text!r}")
        if parts[1] not in ("up", "down"):
            raise ValueError(f"bad direction in {text!r}")
        self.direction = parts[1]
        self.count = int(parts[2])
        self.stall_ms = 0
        if self.kind == "stall":
            if len(parts) != 4:
                raise ValueError(f"stall needs a time: {text!r}")
            self.stall_ms = int(parts[3])
        elif len(parts) != 3:
            raise ValueError(f"bad fault {text!r}")
        if self.count < (1 if self.kind == "cut" else 0):
            raise ValueError(f"bad count in {text!r}")
        self.text = text


class FrameCounter:
    """Finds the byte at which the K-th frame of a stream is cut."""

    def __init__(self, frame):
        self.frame = frame
        self.seen = 0  # frames whose header has been read
        self.header = b""
        self.left = 0  # payload bytes of the current frame still to come
        self.position = 0

    def cut_point(self, data):
        """The offset in data at which to cut, or None."""
        i = 0
        while i < len(data):
            if self.left > 0:
                take = min(self.left, len(data) - i)
                if self.seen == self.frame and self.left - take < self.cut_left:
                    return i + (self.left - self.cut_left)
                self.left -= take
                i += take
                continue
            need = FRAME_HEADER - len(self.header)
            self.header += data[i:i + need]
            i += min(need, len(data) - i)
            if len(self.header) == FRAME_HEADER:
                length = struct.unpack_from("<I", self.header, 8)[0]
                self.header = b""
                self.seen += 1
                self.left = length
                if self.seen == self.frame:
                    # Half the payload goes through; a frame without one is
                    # cut right after its header.
                    self.cut_left = length - length // 2
                    if length // 2 == 0:
                        return i
        return None


class Direction:
    """One way of a relayed connection: a delay line with a rate limit."""

    def __init__(self, name, args, faults, log, peer_id):
        self.name = name
        self.delay = args.rtt / 2000.0
        self.jitter = args.jitter / 1000.0
        self.rate = args.rate * 1e6 / 8 if args.rate else 0.0
        self.queue = asyncio.Queue()
        self.queued = 0  # bytes in the delay line
        self.room = asyncio.Event()
        self.room.set()
        self.link_free = 0.0
        self.last_due = 0.0
        self.moved = 0
        self.faults = [f for f in faults if f.direction == name]
        self.frames = [FrameCounter(f.count) for f in self.faults if f.kind == "cut"]
        self.log = log
        self.peer_id = peer_id

    def due(self, size):
        now = time.monotonic()
        start = max(now, self.link_free)
        if self.rate:
            start += size / self.rate
        self.link_free = start
        due = start + self.delay + (random.uniform(0, self.jitter) if self.jitter else 0.0)
        self.last_due = max(self.last_due, due)
        return self.last_due

    def next_fault(self, data):
        """(offset, fault) of the first fault inside data, or None."""
        best = None
        for fault in self.faults:
            if fault.kind == "cut":
                continue
            if self.moved <= fault.count < self.moved + len(data) or (
                    fault.count == self.moved and not data):
                at = fault.count - self.moved
                if best is None or at < best[0]:
                    best = (at, fault)
        cuts = [f for f in self.faults if f.kind == "cut"]
        for fault, counter in zip(cuts, self.frames):
            at = copy.copy(counter).cut_point(data)
            if at is not None and (best is None or at < best[0]):
                best = (at, fault)
        return best

    async def forward(self, data):
        for counter in self.frames:
            counter.cut_point(data)
        await self.room.wait()
        self.queued += len(data)
        if self.queued >= QUEUE_BYTES:
            self.room.clear()
        self.queue.put_nowait((self.due(len(data)), data, None))
        self.moved += len(data)

    async def pump(self, reader):
        """Reads from one side into the delay line, faults in place."""
        while True:
            data = await reader.read(CHUNK)
            if not data:
                await self.queue.put((self.due(0), None, None))
                return
            while data:
                hit = self.next_fault(data)
                if hit is None:
                    await self.forward(data)
                    break
                at, fault = hit
                if at > 0:
                    await self.forward(data[:at])
                data = data[at:]
                self.faults.remove(fault)
                await self.queue.put((self.due(0), None, fault))
                if fault.kind != "stall":
                    return

    async def deliver(self, writer, connection):
        """Writes the delay line out to the other side when each piece is due."""
        while True:
            due, data, fault = await self.queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if fault is not None:
                print(f"connection {self.peer_id}: {fault.text} after {self.moved} bytes {self.name}",
                      file=self.log, flush=True)
                if fault.kind == "stall":
                    await asyncio.sleep(fault.stall_ms / 1000.0)
                    continue
                connection.end(reset=fault.kind in ("reset", "cut"))
                connection.over.set()
                return
            if data is None:
                # The sending side finished: pass the end of stream on.
                if writer.can_write_eof():
                    writer.write_eof()
                connection.finished()
                return
            writer.write(data)
            await writer.drain()
            self.queued -= len(data)
            if self.queued < QUEUE_BYTES:
                self.room.set()


class Connection:
    def __init__(self, args, faults, log, number):
        self.args = args
        self.faults = faults
        self.log = log
        self.number = number
        self.writers = []

    def end(self, reset):
        for writer in self.writers:
            if reset:
                sock = writer.get_extra_info("socket")
                if sock is not None:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.transport.abort()
            else:
                writer.close()

    async def run(self, client_reader, client_writer):
        host, port = self.args.target
        try:
            server_reader, server_writer = await asyncio.open_connection(host, port)
        except OSError:
            client_writer.close()
            return
        for w in (client_writer, server_writer):
            w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.writers = [client_writer, server_writer]
        up = Direction("up", self.args, self.faults, self.log, self.number)
        down = Direction("down", self.args, self.faults, self.log, self.number)
        self.over = asyncio.Event()
        self.delivered = 0
        tasks = [asyncio.ensure_future(self.guard(t)) for t in (
            up.pump(client_reader), up.deliver(server_writer, self),
            down.pump(server_reader), down.deliver(client_writer, self))]
        try:
            await self.over.wait()
        finally:
            for t in tasks:
                t.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            for w in self.writers:
                w.close()

    async def guard(self, step):
        """Any side failing ends the whole connection."""
        try:
            await step
        except (OSError, EOFError):
            self.over.set()

    def finished(self):
        """A direction delivered its end: the connection is over after both."""
        self.delivered += 1
        if self.delivered == 2:
            self.over.set()


def address(text):
    host, _, port = text.rpartition(":")
    if not host:
        raise argparse.ArgumentTypeError(f"{text!r} is not HOST:PORT")
    return host, int(port)


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", type=address, required=True)
    parser.add_argument("--target", type=address, required=True)
    parser.add_argument("--rtt", type=float, default=0.0, help="round trip in ms")
    parser.add_argument("--jitter", type=float, default=0.0, help="extra delay of up to MS")
    parser.add_argument("--rate", type=float, default=0.0, help="cap in Mbit/s, each direction")
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--fault-connection", type=int, default=1)
    parser.add_argument("--log")
    args = parser.parse_args()
    try:
        given = [Fault(text) for text in args.fault]
    except ValueError as error:
        parser.error(str(error))
    log = open(args.log, "a") if args.log else sys.stderr
    count = 0

    async def accepted(reader, writer):
        nonlocal count
        count += 1
        chosen = args.fault_connection in (0, count)
        # Each connection gets its own copy: a fault fires once per connection.
        faults = [Fault(f.text) for f in given] if chosen else []
        try:
            await Connection(args, faults, log, count).run(reader, writer)
        except asyncio.CancelledError:
            writer.close()

    host, port = args.listen
    server = await asyncio.start_server(accepted, host, port, reuse_address=True)
    bound = server.sockets[0].getsockname()
    print(f"listening on {bound[0]}:{bound[1]}", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
