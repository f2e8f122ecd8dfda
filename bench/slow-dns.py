#!/usr/bin/env python3
"""A name server that answers late, for checking the program by hand.

slow-dns.py [DELAY_SECONDS [LISTEN_ADDRESS [ANSWER_ADDRESS]]]

Listens on LISTEN_ADDRESS (default 127.0.0.77), UDP port 53, and answers
every query DELAY_SECONDS (default 6) late, each on its own thread: an A
query with ANSWER_ADDRESS (default 127.0.0.1), any other type with no
records. Each query and answer is logged to stdout with the time.
"""
import socket
import struct
import sys
import threading
import time

DELAY = float(sys.argv[1]) if len(sys.argv) > 1 else 6.0
LISTEN = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.77"
ANSWER = socket.inet_aton(sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1")


def log(*words):
    print(time.strftime("%H:%M:%S"), *words, flush=True)


def answer(server, query, peer):
    time.sleep(DELAY)
    # The question is the name's labels up to a zero byte, then type and class.
    end = 12
    while end < len(query) and query[end] != 0:
        end += query[end] + 1
    if end + 5 > len(query):
        return
    question = query[12:end + 5]
    qtype = struct.unpack(">H", query[end + 1:end + 3])[0]
    records = b""
    if qtype == 1:
        records = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + ANSWER
    head = query[:2] + b"\x81\x80" + struct.pack(">HHHH", 1, 1 if records else 0, 0, 0)
    server.sendto(head + question + records, peer)
    log("answered", peer, "type", qtype)


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((LISTEN, 53))
    log("listening on", LISTEN, "port 53, answering", DELAY, "s late")
    while True:
        query, peer = server.recvfrom(2048)
        log("query from", peer)
        threading.Thread(target=answer, args=(server, query, peer), daemon=True).start()


if __name__ == "__main__":
    main()
