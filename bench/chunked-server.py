#!/usr/bin/env python3
"""A loopback server of chunked bodies for the benchmarks.

GET /chunked/TOTAL/CHUNK answers 200 with a body of TOTAL bytes sent with
Transfer-Encoding: chunked in chunks of CHUNK bytes (the last one shorter
where TOTAL is not a multiple), then closes the connection. The encoded body
is built once per size in blocks of about 1 MB and written with sendall, so
the server is never what a client waits for. It listens on 127.0.0.1 on the
port given (0: any free one) and prints the port on its first line.
"""
import socket
import socketserver
import sys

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


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            got = self.request.recv(65536)
            if not got:
                return
            head += got
            if len(head) > 65536:
                return
        parts = head.split(b" ", 2)
        path = parts[1].decode("latin-1") if len(parts) > 1 else ""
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
