#!/usr/bin/env python3
"""Opens COUNT connections to the dashboard on 127.0.0.1:PORT, spread evenly over the kinds
named in KINDS (comma-separated), and holds them until standard input closes:

  idle     one request, its answer read, then nothing (a kept-alive connection)
  stalled  the start of a request's headers, then nothing
  trickle  the start of a request's headers, then one more header byte a second

Prints "ready <opened> <closed-by-server>" once every connection is open and every idle one
has its answer (or was closed by the server first). With "reopen" as the fourth argument,
every connection the server closes is opened again at once, as a flood that keeps pressing
would; at the end it prints "reopened <n>"."""
import re
import selectors
import socket
import sys
import time

count, port = int(sys.argv[1]), int(sys.argv[2])
kinds = (sys.argv[3] if len(sys.argv) > 3 else "idle").split(",")
reopen = len(sys.argv) > 4 and sys.argv[4] == "reopen"
request = b"GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
partial = b"GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "


def open_one(kind):
    s = socket.create_connection(("127.0.0.1", port))
    try:
        s.sendall(request if kind == "idle" else partial)
    except OSError:
        pass
    return s


def read_answer(s):
    """Reads one answer; False when the server closed the connection first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?i)\r\ncontent-length: *(\d+)", head).group(1))
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            return False
        body += chunk
    return True


conns = [[kinds[i % len(kinds)], open_one(kinds[i % len(kinds)])] for i in range(count)]
closed = 0
for kind, s in conns:
    if kind == "idle":
        try:
            closed += not read_answer(s)
        except OSError:
            closed += 1
print("ready", len(conns), closed, flush=True)

sel = selectors.DefaultSelector()
sel.register(sys.stdin, selectors.EVENT_READ, None)
for i, (_, s) in enumerate(conns):
    sel.register(s, selectors.EVENT_READ, i)
reopened = 0
next_byte = time.monotonic() + 1
running = True
while running:
    for key, _ in sel.select(timeout=max(0.0, next_byte - time.monotonic())):
        if key.data is None:
            running = bool(sys.stdin.read(1))
            continue
        kind, s = conns[key.data]
        try:
            if s.recv(65536):
                continue  # an answer to a reopened idle connection
        except OSError:
            pass
        sel.unregister(s)
        s.close()
        conns[key.data][1] = None
        if reopen:
            conns[key.data][1] = open_one(kind)
            sel.register(conns[key.data][1], selectors.EVENT_READ, key.data)
            reopened += 1
    if time.monotonic() >= next_byte:
        next_byte += 1
        for kind, s in conns:
            if kind == "trickle" and s is not None:
                try:
                    s.send(b"a")
                except OSError:
                    pass
if reopen:
    print("reopened", reopened, flush=True)
for _, s in conns:
    if s is not None:
        s.close()
