#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

A seed is a small, valid conversation, so that the fuzzer starts from inputs
that reach deep (a header with a good CRC, whole frames, a launch command)
instead of having to find the CRC by chance. The record format of the line
targets is the one fuzz/peer_script.h describes.
"""
import os
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"

AFTER_SEND = 0x80
KEYS = 0x40
SOH, EOT, ACK, NAK, ABORT = 0x01, 0x04, 0x06, 0x15, 0x0B
HEADER_MARK = 0x3F
NAME_BYTES = 32
BLOCK_BYTES = 1024


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def header(name, size):
    covered = name.ljust(NAME_BYTES).encode() + bytes([HEADER_MARK]) + size.to_bytes(4, "big")
    crc = crc16(covered)
    return bytes([HEADER_MARK]) + covered + bytes([crc >> 8, crc & 0xFF])


def frame(number, data):
    data = data.ljust(BLOCK_BYTES, b"\0")
    crc = crc16(data)
    return bytes([SOH, number & 0xFF, 0xFF - (number & 0xFF)]) + data + bytes([crc >> 8, crc & 0xFF])


def record(data, after_send=False, keys=False, pause=0):
    """One record or more: a record carries at most 255 bytes, the rest go
    in records without a pause right after it."""
    out = b""
    first = True
    while first or data:
        timing = pause if first else 0
        if first and after_send:
            timing |= AFTER_SEND
        if keys:
            timing |= KEYS
        out += bytes([timing, min(len(data), 255)]) + data[:255]
        data = data[255:]
        first = False
    return out


def pattern(count, seed=7):
    out = bytearray()
    for _ in range(count):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((seed >> 16) & 0xFF)
    return bytes(out)


def key_messages(keys):
    out = b""
    for k in keys:
        out += bytes([0xFF - k, k])
    return out


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def receiver_seeds():
    file = pattern(1500)
    whole = (record(header("A.B", len(file)), after_send=True)
             + record(frame(1, file[:1024]), after_send=True)
             + record(frame(2, file[1024:]), after_send=True)
             + record(bytes([EOT]), after_send=True))
    write("receiver_fuzz", "two_blocks", whole)
    write("receiver_fuzz", "empty_file",
          record(header("A.B", 0), after_send=True) + record(bytes([EOT]), after_send=True))
    bad = bytearray(frame(1, file[:1024]))
    bad[500] ^= 0x40
    write("receiver_fuzz", "bad_crc_then_good",
          record(header("A.B", 700), after_send=True) + record(bytes(bad), after_send=True)
          + record(frame(1, file[:700]), after_send=True) + record(bytes([EOT]), after_send=True))
    write("receiver_fuzz", "duplicate_block",
          record(header("A.B", 900), after_send=True) + record(frame(1, file[:900]), after_send=True)
          + record(frame(1, file[:900]), after_send=True) + record(bytes([EOT]), after_send=True))
    write("receiver_fuzz", "peer_aborts",
          record(header("A.B", 3000), after_send=True) + record(frame(1, file[:1024]), after_send=True)
          + record(bytes([ABORT, ABORT]), after_send=True))
    write("receiver_fuzz", "key_abort",
          record(header("A.B", 3000), after_send=True) + record(bytes([0x18]), keys=True, pause=10))
    write("receiver_fuzz", "other_name",
          record(header("X.Y", 10), after_send=True))
    write("receiver_fuzz", "silence", record(b"", pause=63) * 3)


ROLE_REMOTE, ROLE_HOST, ROLE_WINDOW = 0, 1, 2
ALT_S, ALT_D, ENTER, ESC = 0x1F, 0x20, 0x0D, 0x1B
QUIT_PAIR = bytes([0x1B, 0x1B])


def keys_of(text):
    return key_messages(text.encode())


def extended(code):
    return key_messages(bytes([0x00, code]))


def key_loop_seeds():
    form = keys_of("A.B") + bytes(key_messages([ENTER])) + keys_of("IN") + key_messages([ENTER])
    write("key_loop_fuzz", "window_typing_and_quit",
          bytes([ROLE_WINDOW]) + record(form + extended(ALT_D) + extended(0x4B) + extended(0x53))
          + record(QUIT_PAIR, pause=20))
    write("key_loop_fuzz", "remote_launch",
          bytes([ROLE_REMOTE]) + record(bytes(5), after_send=True, pause=10)
          + record(keys_of("X.Y") + key_messages([ENTER]), pause=10) + record(QUIT_PAIR, pause=10))
    write("key_loop_fuzz", "remote_launch_no_answer", bytes([ROLE_REMOTE]))
    write("key_loop_fuzz", "host_answer_and_status_relay",
          bytes([ROLE_HOST]) + record(key_messages([ENTER]), after_send=True, pause=1)
          + record(bytes([0xFE, 0xFE, 8, 8, 0xFE, 0xFE, 32, 32, 0x01, 0x01]), pause=5)
          + record(QUIT_PAIR, pause=10))
    file = pattern(1100)
    # REMOTE > HOST with ALT S typed at the far end: the HOST receives into
    # its Host Path (empty: its current directory).
    # Each answer waits until the HOST's burst before it is over: the first
    # announcement, the second one, 45h, 43h, the ACKs.
    receive = (bytes([ROLE_HOST]) + record(key_messages([ENTER]), after_send=True, pause=1)
               + record(key_messages([ENTER, ENTER]) + keys_of("A.B") + extended(ALT_D)
                        + extended(ALT_S), after_send=True, pause=1)
               + record(header("A.B", len(file)), after_send=True, pause=1)
               + record(frame(1, file[:1024]), after_send=True, pause=1)
               + record(frame(2, file[1024:]), after_send=True, pause=1)
               + record(bytes([EOT]), after_send=True, pause=1)
               + record(QUIT_PAIR, after_send=True, pause=10))
    write("key_loop_fuzz", "host_receives_a_file", receive)
    write("key_loop_fuzz", "local_keys_escape_quit",
          bytes([ROLE_WINDOW]) + record(b"AB" + bytes([0x08, ESC]), keys=True, pause=3)
          + record(b"Q", keys=True, pause=3))
    write("key_loop_fuzz", "cancel_pair_and_stray_bytes",
          bytes([ROLE_WINDOW]) + record(bytes([0x0B, 0x0B, 0x55, 0x33, 0xCC, 0x02, 0x02]))
          + record(QUIT_PAIR, pause=10))


def main():
    receiver_seeds()
    key_loop_seeds()


if __name__ == "__main__":
    main()
