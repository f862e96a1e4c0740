#!/usr/bin/env python3
"""Opens N keep-alive connections to the dashboard, makes one request on each, then holds
them open without sending anything until standard input closes."""
import re
import socket
import sys

count, port = int(sys.argv[1]), int(sys.argv[2])
request = b"GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    conns.append(s)
for s in conns:
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("connection closed before the answer")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?i)\r\ncontent-length: *(\d+)", head).group(1))
    while len(body) < length:
        body += s.recv(65536)
print("ready", flush=True)
sys.stdin.read()
for s in conns:
    s.close()
