#!/usr/bin/env python3
"""A loopback server of chunked bodies, and a sink of uploads, for the benchmarks.

GET /chunked/TOTAL/CHUNK answers 200 with a body of TOTAL bytes sent with
Transfer-Encoding: chunked in chunks of CHUNK bytes (the last one shorter
where TOTAL is not a multiple), then closes the connection. The encoded body
is built once per size in blocks of about 1 MB and written with sendall, so
the server is never what a client waits for.

PUT (or POST) /sink?compare=PATH reads a body of the request's
Content-Length (answering "Expect: 100-continue" with an interim 100 first),
compares it with the file at PATH as it comes, a megabyte at a time, and
answers 200 with "N bytes, same" when it holds the file's bytes exactly, or
422 with "N bytes, differ at byte K" (or "..., the file has M") when not.

It listens on 127.0.0.1 on the port given (0: any free one) and prints the
port on its first line.
"""
import socket
import socketserver
import sys
import urllib.parse

BLOCK = 1 << 20
_blocks = {}


def encoded_block(chunk):
    """About a megabyte of whole chunks of CHUNK bytes each, encoded."""
    if chunk not in _blocks:
        data = bytes((i * 7 + 11) & 0xFF for i in range(chunk))
        one = b"%x\r\n" % chunk + data + b"\r\n"
        count = max(1, BLOCK // chunk)
        _blocks[chunk] = (one * count, count * chunk)
    return _blocks[chunk]


def sink(conn, head, rest, target):
    """Takes the body of a request whose head is HEAD (REST: the body bytes
    that came with it) and compares it with the file named in TARGET."""
    length, expect = 0, False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value.strip())
        elif name == b"expect" and value.strip().lower() == b"100-continue":
            expect = True
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
    path = query.get("compare", [""])[0]
    if expect:
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    buffer = bytearray(BLOCK)
    view = memoryview(buffer)
    got, differ = 0, None
    with open(path, "rb") as f:
        pending = rest
        while got < length:
            if pending:
                data, pending = pending[:length - got], b""
            else:
                n = conn.recv_into(view, min(BLOCK, length - got))
                if n == 0:
                    break
                data = bytes(view[:n])
            if differ is None:
                expected = f.read(len(data))
                if expected != data:
                    same = 0
                    while same < len(expected) and same < len(data) and \
                            expected[same] == data[same]:
                        same += 1
                    differ = got + same
            got += len(data)
        size = f.seek(0, 2)
    if differ is None and got == size:
        status, text = b"200 OK", b"%d bytes, same" % got
    elif differ is None:
        status, text = b"422 Unprocessable Content", b"%d bytes, the file has %d" % (got, size)
    else:
        status, text = b"422 Unprocessable Content", b"%d bytes, differ at byte %d" % (got, differ)
    conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: text/plain\r\nContent-Length: "
                 + b"%d" % (len(text) + 1) + b"\r\nConnection: close\r\n\r\n" + text + b"\n")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            got = self.request.recv(65536)
            if not got:
                return
            head += got
            if len(head) > 65536 and b"\r\n\r\n" not in head:
                return
        head, _, rest = head.partition(b"\r\n\r\n")
        parts = head.split(b" ", 2)
        path = parts[1].decode("latin-1") if len(parts) > 1 else ""
        if parts[0] in (b"PUT", b"POST") and path.startswith("/sink"):
            sink(self.request, head, rest, path)
            try:
                self.request.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            return
        fields = path.strip("/").split("/")
        try:
            if len(fields) != 3 or fields[0] != "chunked":
                raise ValueError(path)
            total, chunk = int(fields[1]), int(fields[2])
            if total < 0 or chunk <= 0:
                raise ValueError(path)
        except ValueError:
            self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
            return
        self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
        block, block_bytes = encoded_block(chunk)
        left = total
        while left >= block_bytes:
            self.request.sendall(block)
            left -= block_bytes
        tail = b""
        data = bytes((i * 7 + 11) & 0xFF for i in range(chunk))
        while left > 0:
            n = min(left, chunk)
            tail += b"%x\r\n" % n + data[:n] + b"\r\n"
            left -= n
        self.request.sendall(tail + b"0\r\n\r\n")
        try:
            self.request.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    with Server(("127.0.0.1", port), Handler) as server:
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
