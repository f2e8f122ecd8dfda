#!/usr/bin/python3
"""A scripted, hostile HTTP/2 origin for tests, on Python's h2.

It listens twice on 127.0.0.1: over TLS (ALPN h2, or http/1.1 when the client
offers only that) and over plain TCP, where a client must speak HTTP/2 from
the first byte (prior knowledge); a client that speaks HTTP/1.1 instead gets a
small HTTP/1.1 answer that says so. Each request's path says what the server
does with it:

  /ok                 200, the body lists the request's fields ("name: value"
                      lines) and "body N bytes"
  /redirect/CODE?URL  a redirect with status CODE to URL, without a body
  /fields/N           200 with N fields x-field-1 ... x-field-N, body "ok"
  /body/N             200 with N bytes of body ("0123456789" repeated) sent as
                      flow control allows; ?length=M declares M in
                      content-length instead of N
  /interim            103 Early Hints (a link field), then as /ok
  /rst/CODE           RST_STREAM with CODE (REFUSED_STREAM, INTERNAL_ERROR,
                      ...) as soon as the request's head came
  /rst-after-head/CODE  the response head, some body, then RST_STREAM CODE
  /goaway/CODE/LAST   GOAWAY with CODE and last stream LAST, ?debug=TEXT as
                      its debug data, then the connection ends (the server
                      stops sending and reads until the client closes)
  /bad-frame-size     a PING with 7 bytes of payload (FRAME_SIZE_ERROR)
  /data-on-stream-0   a DATA frame on stream 0 (PROTOCOL_ERROR)
  /bad-hpack          a HEADERS frame whose block refers to a table entry that
                      does not exist (COMPRESSION_ERROR)
  /silent             the response head and 5 bytes of body, then nothing,
                      the connection held open
  /stall-upload       the request's body is never acknowledged: the window
                      stays shut once the client has used it up; a body that
                      fits is answered as /ok
  /endless-headers    a HEADERS frame without END_HEADERS, then CONTINUATION
                      frames of a new 1000-byte field each, until the client
                      goes
  /close              the response head and 10 bytes of the 100 it announces,
                      then the connection closes

Every frame the client sends is recorded in LOG, one JSON object a line, as
it arrives: {"conn": N, "type": "HEADERS", "stream": 1, "flags": [...],
"length": L, ...} with "headers" (name and value pairs, as the client wrote
them) for a whole header block, "error" for RST_STREAM and GOAWAY, "increment"
for WINDOW_UPDATE, "settings" for SETTINGS. A connection begins with
{"conn": N, "type": "CONNECTION", "tls": true, "alpn": "h2"}; an HTTP/1.1
request is recorded as {"type": "HTTP/1.1", "head": "..."}, and a connection's
end as {"type": "CLOSED"}.

Usage: h2-server.py CERT KEY PORTFILE LOG; "TLS_PORT PLAIN_PORT" is written
to PORTFILE once the server listens.
"""
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings
import hpack
import hyperframe.frame

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
TYPE_NAMES = {0: "DATA", 1: "HEADERS", 2: "PRIORITY", 3: "RST_STREAM", 4: "SETTINGS",
              5: "PUSH_PROMISE", 6: "PING", 7: "GOAWAY", 8: "WINDOW_UPDATE",
              9: "CONTINUATION"}
FLAG_NAMES = {0: {1: "END_STREAM", 8: "PADDED"},
              1: {1: "END_STREAM", 4: "END_HEADERS", 8: "PADDED", 0x20: "PRIORITY"},
              4: {1: "ACK"}, 5: {4: "END_HEADERS", 8: "PADDED"}, 6: {1: "ACK"},
              9: {4: "END_HEADERS"}}
SETTING_NAMES = {1: "HEADER_TABLE_SIZE", 2: "ENABLE_PUSH", 3: "MAX_CONCURRENT_STREAMS",
                 4: "INITIAL_WINDOW_SIZE", 5: "MAX_FRAME_SIZE", 6: "MAX_HEADER_LIST_SIZE"}


def error_name(code):
    try:
        return h2.errors.ErrorCodes(code).name
    except ValueError:
        return "0x%x" % code


def error_code(name):
    return int(h2.errors.ErrorCodes[name]) if not name.isdigit() else int(name)


def frame(type_, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + struct.pack(">BBI", type_, flags, stream) + payload


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1)
        self.lock = threading.Lock()

    def write(self, record):
        with self.lock:
            self.file.write(json.dumps(record) + "\n")
            self.file.flush()


class FrameRecorder:
    """Reads the client's frames from the bytes as they come, apart from h2's
    state machine, so that a frame h2 would refuse is recorded too."""

    def __init__(self, conn_id, log):
        self.conn_id = conn_id
        self.log = log
        self.buffer = b""
        self.preface = False
        self.decoder = hpack.Decoder()
        self.block = b""
        self.block_start = None

    def feed(self, data):
        self.buffer += data
        if not self.preface:
            if len(self.buffer) < len(PREFACE):
                return
            self.buffer = self.buffer[len(PREFACE):]
            self.preface = True
        while len(self.buffer) >= 9:
            length = int.from_bytes(self.buffer[0:3], "big")
            if len(self.buffer) < 9 + length:
                return
            type_, flags = self.buffer[3], self.buffer[4]
            stream = int.from_bytes(self.buffer[5:9], "big") & 0x7FFFFFFF
            payload = self.buffer[9:9 + length]
            self.buffer = self.buffer[9 + length:]
            self.record(type_, flags, stream, payload)

    def record(self, type_, flags, stream, payload):
        names = FLAG_NAMES.get(type_, {})
        entry = {"conn": self.conn_id, "type": TYPE_NAMES.get(type_, "0x%02x" % type_),
                 "stream": stream, "length": len(payload),
                 "flags": [names.get(bit, "0x%02x" % bit)
                           for bit in (1, 2, 4, 8, 16, 32, 64, 128) if flags & bit]}
        try:
            self.describe(entry, type_, flags, payload)
        except Exception as error:  # a frame the client should not have sent
            entry["undecodable"] = str(error)
        self.log.write(entry)

    def describe(self, entry, type_, flags, payload):
        if type_ in (0, 1, 5) and flags & 8:
            pad = payload[0]
            payload = payload[1:len(payload) - pad]
        if type_ == 0:
            entry["data"] = payload[:200].decode("latin-1")
        elif type_ in (1, 9):
            if type_ == 1 and flags & 0x20:
                payload = payload[5:]
            self.block += payload
            if flags & 4:
                fields = self.decoder.decode(self.block, raw=True)
                entry["headers"] = [[n.decode("latin-1"), v.decode("latin-1")]
                                    for n, v in fields]
                self.block = b""
        elif type_ == 3:
            entry["error"] = error_name(int.from_bytes(payload[0:4], "big"))
        elif type_ == 4:
            entry["settings"] = {
                SETTING_NAMES.get(int.from_bytes(payload[i:i + 2], "big"), str(i)):
                    int.from_bytes(payload[i + 2:i + 6], "big")
                for i in range(0, len(payload) - 5, 6)}
        elif type_ == 7:
            entry["last"] = int.from_bytes(payload[0:4], "big") & 0x7FFFFFFF
            entry["error"] = error_name(int.from_bytes(payload[4:8], "big"))
            entry["debug"] = payload[8:].decode("latin-1")
        elif type_ == 8:
            entry["increment"] = int.from_bytes(payload[0:4], "big") & 0x7FFFFFFF


class Http2Connection:
    def __init__(self, sock, conn_id, log):
        self.sock = sock
        self.conn_id = conn_id
        self.log = log
        self.recorder = FrameRecorder(conn_id, log)
        config = h2.config.H2Configuration(client_side=False, header_encoding=None,
                                           validate_inbound_headers=False,
                                           normalize_inbound_headers=False)
        self.conn = h2.connection.H2Connection(config=config)
        self.requests = {}  # stream -> [path, headers, body size]
        self.pending = {}  # stream -> body bytes waiting for the window
        self.stalled = set()
        self.done = False

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def raw(self, data):
        self.flush()
        self.sock.sendall(data)

    def run(self, first=b""):
        self.conn.initiate_connection()
        self.flush()
        data = first
        while not self.done:
            if data:
                self.recorder.feed(data)
                try:
                    events = self.conn.receive_data(data)
                except h2.exceptions.ProtocolError as error:
                    self.log.write({"conn": self.conn_id, "type": "SERVER ERROR",
                                    "text": str(error)})
                    self.flush()
                    return
                for event in events:
                    self.handle(event)
                    if self.done:
                        return
                self.flush()
            data = self.sock.recv(65536)
            if not data:
                return

    def handle(self, event):
        if isinstance(event, h2.events.RequestReceived):
            fields = [(n.decode("latin-1") if isinstance(n, bytes) else n,
                       v.decode("latin-1") if isinstance(v, bytes) else v)
                      for n, v in event.headers]
            path = dict(fields).get(":path", "/")
            self.requests[event.stream_id] = [path, fields, 0]
            self.on_head(event.stream_id, path)
            if event.stream_ended:
                self.on_end(event.stream_id)
        elif isinstance(event, h2.events.DataReceived):
            request = self.requests.get(event.stream_id)
            if request:
                request[2] += len(event.data)
            if event.stream_id not in self.stalled:
                self.conn.acknowledge_received_data(event.flow_controlled_length,
                                                    event.stream_id)
            if event.stream_ended:
                self.on_end(event.stream_id)
        elif isinstance(event, h2.events.StreamEnded):
            self.on_end(event.stream_id)
        elif isinstance(event, h2.events.WindowUpdated):
            for stream in list(self.pending):
                self.send_pending(stream)
        elif isinstance(event, h2.events.ConnectionTerminated):
            self.done = True

    def on_head(self, stream, path):
        route = urllib.parse.urlsplit(path)
        parts = route.path.strip("/").split("/")
        query = urllib.parse.parse_qs(route.query)
        what = parts[0]
        if what == "rst":
            self.conn.reset_stream(stream, error_code(parts[1]))
        elif what == "goaway":
            debug = query.get("debug", [""])[0].encode("utf-8")
            self.conn.close_connection(error_code(parts[1]), debug, int(parts[2]))
            self.flush()
            self.linger()
            self.done = True
        elif what == "bad-frame-size":
            self.raw(frame(6, 0, 0, b"1234567"))
        elif what == "data-on-stream-0":
            self.raw(frame(0, 0, 0, b"x"))
        elif what == "bad-hpack":
            # Index 62 is the first of the dynamic table, which is empty.
            self.raw(frame(1, 0x04, stream, b"\xbe"))
        elif what == "endless-headers":
            self.endless_headers(stream)
        elif what == "stall-upload":
            self.stalled.add(stream)
        elif what == "silent":
            self.conn.send_headers(stream, [(":status", "200"), ("content-type", "text/plain")])
            self.conn.send_data(stream, b"hello")
        elif what == "close":
            self.conn.send_headers(stream, [(":status", "200"), ("content-length", "100")])
            self.conn.send_data(stream, b"part of it")
            self.flush()
            self.linger()
            self.done = True
        elif what == "rst-after-head":
            self.conn.send_headers(stream, [(":status", "200"), ("content-length", "100")])
            self.conn.send_data(stream, b"part of it")
            self.conn.reset_stream(stream, error_code(parts[1]))

    def on_end(self, stream):
        request = self.requests.pop(stream, None)
        if not request:
            return
        path, fields, size = request
        route = urllib.parse.urlsplit(path)
        parts = route.path.strip("/").split("/")
        query = urllib.parse.parse_qs(route.query)
        what = parts[0]
        if what in ("ok", "interim", "stall-upload", ""):
            if what == "interim":
                self.conn.send_headers(stream, [(":status", "103"),
                                                ("link", "</style.css>; rel=preload")])
            body = "".join("%s: %s\n" % field for field in fields)
            body += "body %d bytes\n" % size
            self.respond(stream, [("content-type", "text/plain")], body.encode("latin-1"))
        elif what == "redirect":
            location = urllib.parse.unquote(route.query)
            self.conn.send_headers(stream, [(":status", parts[1]), ("location", location),
                                            ("content-length", "0")], end_stream=True)
        elif what == "fields":
            extra = [("x-field-%d" % i, "value %d of the response's fields" % i)
                     for i in range(1, int(parts[1]) + 1)]
            self.respond(stream, extra, b"ok")
        elif what == "body":
            size = int(parts[1])
            length = int(query.get("length", [size])[0])
            body = (b"0123456789" * (size // 10 + 1))[:size]
            self.respond(stream, [("content-type", "application/octet-stream")], body,
                         length)

    def respond(self, stream, fields, body, length=None):
        length = len(body) if length is None else length
        self.conn.send_headers(stream, [(":status", "200"), ("content-length", str(length))]
                               + fields, end_stream=not body)
        if body:
            self.pending[stream] = body
            self.send_pending(stream)

    def send_pending(self, stream):
        body = self.pending[stream]
        while body:
            room = min(self.conn.local_flow_control_window(stream),
                       self.conn.max_outbound_frame_size)
            if room <= 0:
                break
            self.conn.send_data(stream, body[:room], end_stream=len(body) <= room)
            body = body[room:]
            self.flush()
        if body:
            self.pending[stream] = body
        else:
            del self.pending[stream]

    def linger(self):
        """Ends the sending half and reads (and records) what still comes
        until the client closes, as servers do after a GOAWAY: a close with
        unread bytes would reset the connection, and the client could lose
        the GOAWAY."""
        try:
            if isinstance(self.sock, ssl.SSLSocket):
                self.sock = self.sock.unwrap()
            self.sock.shutdown(socket.SHUT_WR)
            self.sock.settimeout(5)
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                self.recorder.feed(data)
        except (OSError, ssl.SSLError):
            pass

    def endless_headers(self, stream):
        encoder = hpack.Encoder()
        first = encoder.encode([hpack.NeverIndexedHeaderTuple(":status", "200")])
        self.raw(frame(1, 0, stream, first))
        self.sock.settimeout(0.5)
        count = 0
        try:
            while True:
                count += 1
                field = hpack.NeverIndexedHeaderTuple("x-filler-%d" % count, "a" * 1000)
                self.sock.sendall(frame(9, 0, stream, encoder.encode([field], huffman=False)))
                # What the client sends meanwhile (its RST_STREAM or GOAWAY) is
                # recorded as it comes.
                self.sock.setblocking(False)
                try:
                    data = self.sock.recv(65536)
                    if not data:
                        break
                    self.recorder.feed(data)
                except (BlockingIOError, ssl.SSLWantReadError):
                    pass
                self.sock.settimeout(0.5)
                time.sleep(0.001)
        except OSError:
            pass
        self.done = True


def http11(sock, conn_id, log, first):
    head = first
    while b"\r\n\r\n" not in head:
        data = sock.recv(65536)
        if not data:
            return
        head += data
    text = head.split(b"\r\n\r\n")[0].decode("latin-1")
    log.write({"conn": conn_id, "type": "HTTP/1.1", "head": text})
    body = b"HTTP/1.1 answered\n"
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                 % len(body) + body)


def serve(raw, conn_id, log, context):
    raw.settimeout(30)
    sock = raw
    try:
        alpn = None
        if context:
            sock = context.wrap_socket(raw, server_side=True)
            alpn = sock.selected_alpn_protocol()
        log.write({"conn": conn_id, "type": "CONNECTION", "tls": bool(context), "alpn": alpn})
        if context and alpn != "h2":
            http11(sock, conn_id, log, b"")
            return
        first = b""
        if not context:
            while len(first) < len(PREFACE) and PREFACE.startswith(first):
                data = sock.recv(len(PREFACE) - len(first))
                if not data:
                    return
                first += data
            if first != PREFACE:
                http11(sock, conn_id, log, first)
                return
        Http2Connection(sock, conn_id, log).run(first)
    except (OSError, ssl.SSLError, h2.exceptions.H2Error) as error:
        log.write({"conn": conn_id, "type": "SERVER ERROR", "text": str(error)})
    finally:
        log.write({"conn": conn_id, "type": "CLOSED"})
        try:
            sock.close()
        except OSError:
            pass


def listen():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    return listener


def accept_loop(listener, context, log, counter):
    while True:
        raw, _ = listener.accept()
        with counter["lock"]:
            counter["next"] += 1
            conn_id = counter["next"]
        threading.Thread(target=serve, args=(raw, conn_id, log, context), daemon=True).start()


def main():
    cert, key, port_file, log_file = sys.argv[1:5]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["h2", "http/1.1"])
    log = Log(log_file)
    secure, plain = listen(), listen()
    counter = {"lock": threading.Lock(), "next": 0}
    threading.Thread(target=accept_loop, args=(plain, None, log, counter), daemon=True).start()
    with open(port_file + ".tmp", "w") as f:
        f.write("%d %d" % (secure.getsockname()[1], plain.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    accept_loop(secure, context, log, counter)


if __name__ == "__main__":
    main()
