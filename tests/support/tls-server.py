#!/usr/bin/env python3
"""A TLS origin for tests: each connection's request head comes back as the
body of the answer, framed as the request path asks, and the connection then
ends with or without the TLS close notice:

  /length       Content-Length, no close notice
  /chunked      chunked, no close notice
  /eof-cut      to the end of the connection, no close notice
  /eof-notify   to the end of the connection, close notice first
  /length-short a Content-Length larger than the body, no close notice
  /redirect/CODE?URL  a redirect with status CODE to the Location URL,
                the head as its body too, counted

Usage: tls-server.py CERT KEY PORTFILE; the port is written to PORTFILE once
the server listens."""
import os
import socket
import ssl
import sys


def answer(path, head):
    if path.startswith("/redirect/"):
        code, _, location = path[len("/redirect/"):].partition("?")
        return (b"HTTP/1.1 %s Redirect\r\nLocation: %s\r\nContent-Length: %d\r\n\r\n"
                % (code.encode("latin-1"), location.encode("latin-1"), len(head)) + head)
    if path == "/length" or path == "/length-short":
        extra = 10 if path == "/length-short" else 0
        return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (len(head) + extra) + head
    if path == "/chunked":
        return (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % len(head)
                + head + b"\r\n0\r\n\r\n")
    return b"HTTP/1.1 200 OK\r\n\r\n" + head


def main():
    cert, key, port_file = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        raw, _ = listener.accept()
        raw.settimeout(10)
        try:
            conn = context.wrap_socket(raw, server_side=True)
            head = b""
            while b"\r\n\r\n" not in head:
                data = conn.recv(65536)
                if not data:
                    break
                head += data
            path = head.split(b" ")[1].decode("latin-1") if head.count(b" ") >= 2 else "/"
            conn.sendall(answer(path, head))
            if path == "/eof-notify":
                conn.settimeout(2)
                try:
                    conn.unwrap()
                except (OSError, ssl.SSLError):
                    pass
            # Closing the socket without unwrap sends no close notice.
            conn.close()
        except (OSError, ssl.SSLError):
            raw.close()


if __name__ == "__main__":
    main()
