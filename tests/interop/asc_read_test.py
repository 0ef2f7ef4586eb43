#!/usr/bin/env python3
"""Reads the converter's ASC logs with python-can and checks every frame.

1. The example tool, run into a fresh folder, writes byte for byte the files
   committed under examples/ (they are reproducible).
2. corvane converts every example (plain MDF 4.11, zipped MDF 4.20, the
   compressed and the encrypted container) with the example password file;
   it must succeed without a log line.
3. Every CAN log is read with can.ASCReader (absolute times, the date line
   taken as UTC): each frame's time, channel, identifier, extended, remote,
   FD, bit rate switch, error state, direction, DLC and data must match the
   expected frames that the tool wrote, in order, and python-can must not
   warn. python-can 4.1 marks every "CANFD" line as FD and keeps the payload
   length as DLC, so the FD flag (bit 12 of the line's flags column) and the
   DLC code are also checked on the line itself.
4. Every LIN log line (python-can reads no LIN) must match the expected LIN
   frames.
5. The same for a logger-style file laid out byte by byte by the tests' own
   image builder (write_fixture), whose frames take each field's extremes.

python-can 4.1 reads two shapes of the converter's CAN FD lines differently:
a data frame with DLC 0 (length column 0) as a remote frame, and a remote
frame with a DLC above 0 as a data frame. Neither occurs in the files read
here.

Exit 0 on success, 1 on a mismatch, 77 when python-can is not installed.
"""
import argparse
import calendar
import filecmp
import json
import logging
import os
import re
import subprocess
import sys
import tempfile
import time
import warnings

EXAMPLES = ["example_plain.mf4", "example_zipped.mf4", "example_compressed.mfc", "example_encrypted.mfe"]
GENERATED = EXAMPLES + ["passwords.json", "expected_frames.json"]
DLC_LENGTH = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]
# The lines between the header and "End Triggerblock".
CAN_LINE = re.compile(r"^\s*\d+\.\d{6} CANFD ")
LIN_LINE = re.compile(r"^\s*(\d+\.\d{6}) (\d+) ([0-9a-f]+)  (Rx|Tx) d (\d+) ?((?:[0-9A-F]{2} ?)*)$")


class WarningCollector(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_reproducible(make_example, examples, scratch):
    fresh = os.path.join(scratch, "fresh")
    os.mkdir(fresh)
    subprocess.run([make_example, fresh], check=True)
    for name in GENERATED:
        if not filecmp.cmp(os.path.join(fresh, name), os.path.join(examples, name), shallow=False):
            fail("examples/%s differs from what make_example writes now; run "
                 "`make_example examples/` (examples/README.md) and commit the result" % name)


def convert(corvane, inputs, passwords, out):
    os.mkdir(out)
    command = [corvane, "-O", out] + (["-p", passwords] if passwords else []) + inputs
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 or result.stderr or result.stdout:
        fail("corvane exited with %d\nstdout: %s\nstderr: %s" % (result.returncode, result.stdout, result.stderr))
    return out


def check_can_log(path, start_ns, frames, can):
    collector = WarningCollector()
    can_logger = logging.getLogger("can")
    can_logger.addHandler(collector)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            messages = list(can.ASCReader(path, relative_timestamp=False))
    finally:
        can_logger.removeHandler(collector)
    if collector.messages:
        fail("%s: python-can warned: %s" % (path, collector.messages))
    with open(path) as log:
        lines = [line for line in log if CAN_LINE.match(line)]
    if len(messages) != len(frames) or len(lines) != len(frames):
        fail("%s: %d messages, %d lines, %d frames expected" % (path, len(messages), len(lines), len(frames)))
    for index, (message, line, frame) in enumerate(zip(messages, lines, frames)):
        where = "%s frame %d (%s)" % (path, index, line.strip())
        time_s = start_ns / 1e9 + frame["time_us"] / 1e6
        if abs(message.timestamp - time_s) > 1e-6:
            fail("%s: time %.6f, expected %.6f" % (where, message.timestamp, time_s))
        data = bytes.fromhex(frame["data"])
        expected = {
            # python-can numbers channels from 0, the log from 1.
            "channel": frame["channel"] - 1,
            "arbitration_id": frame["id"],
            "is_extended_id": frame["extended"],
            "is_remote_frame": frame["remote"],
            "is_fd": True,
            "bitrate_switch": frame["brs"],
            "error_state_indicator": frame["esi"],
            "is_rx": not frame["tx"],
            "is_error_frame": False,
            "dlc": frame["dlc"] if frame["remote"] else DLC_LENGTH[frame["dlc"]],
            "data": data,
        }
        for field, value in expected.items():
            got = getattr(message, field)
            if field == "data":
                got = bytes(got)
            if got != value:
                fail("%s: %s is %r, expected %r" % (where, field, got, value))
        tokens = line.split()
        dlc_code = int(tokens[7], 16)
        flags = int(tokens[-6], 16)
        if dlc_code != frame["dlc"]:
            fail("%s: DLC code %d, expected %d" % (where, dlc_code, frame["dlc"]))
        if bool(flags & 0x1000) != frame["fd"] or bool(flags & 0x2000) != frame["brs"] or \
                bool(flags & 0x10) != frame["remote"]:
            fail("%s: flags %X do not match the frame" % (where, flags))


def check_lin_log(path, start_ns, frames):
    with open(path) as log:
        text = log.read().splitlines()
    if text[1:3] != ["base hex  timestamps absolute", "Begin Triggerblock"] or text[-1] != "End Triggerblock":
        fail("%s: unexpected header or footer" % path)
    base = calendar.timegm(time.strptime(text[0], "date %a %b %d %H:%M:%S %Y"))
    lines = text[3:-1]
    if len(lines) != len(frames):
        fail("%s: %d lines, %d frames expected" % (path, len(lines), len(frames)))
    for line, frame in zip(lines, frames):
        match = LIN_LINE.match(line)
        if not match:
            fail("%s: not a LIN frame line: %r" % (path, line))
        stamp, channel, ident, direction, count, data = match.groups()
        time_s = start_ns / 1e9 + frame["time_us"] / 1e6
        got = (round((base + float(stamp) - time_s) * 1e6), int(channel), int(ident, 16), direction == "Tx",
               int(count), bytes.fromhex(data))
        want = (0, frame["channel"], frame["id"], frame["tx"], len(frame["data"]) // 2, bytes.fromhex(frame["data"]))
        if got != want:
            fail("%s: line %r, expected %r" % (path, line, frame))


def load_frames(path):
    with open(path) as source:
        expected = json.load(source)
    can_frames = [frame for frame in expected["frames"] if frame["bus"] == "CAN"]
    lin_frames = [frame for frame in expected["frames"] if frame["bus"] == "LIN"]
    if not can_frames or not lin_frames:
        fail("%s holds no CAN or no LIN frame" % path)
    return expected["start_ns"], can_frames, lin_frames


def check_logs(out, names, frames_path, can):
    start_ns, can_frames, lin_frames = load_frames(frames_path)
    for name in names:
        stem = os.path.splitext(name)[0]
        check_can_log(os.path.join(out, stem + "_CAN.asc"), start_ns, can_frames, can)
        check_lin_log(os.path.join(out, stem + "_LIN.asc"), start_ns, lin_frames)
    print("OK: %d CAN and %d LIN frames in each of %s" % (len(can_frames), len(lin_frames), ", ".join(names)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--make-example", required=True)
    parser.add_argument("--write-fixture", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    try:
        import can
    except ImportError:
        print("SKIP: python-can is not installed (scripts/deps installs python3-can)")
        return 77
    # The date lines are UTC; python-can reads them in local time.
    os.environ["TZ"] = "UTC0"
    time.tzset()

    with tempfile.TemporaryDirectory() as scratch:
        check_reproducible(args.make_example, args.examples, scratch)
        out = convert(args.corvane, [os.path.join(args.examples, name) for name in EXAMPLES],
                      os.path.join(args.examples, "passwords.json"), os.path.join(scratch, "out"))
        check_logs(out, EXAMPLES, os.path.join(args.examples, "expected_frames.json"), can)

        fixtures = os.path.join(scratch, "fixtures")
        os.mkdir(fixtures)
        subprocess.run([args.write_fixture, fixtures], check=True)
        out = convert(args.corvane, [os.path.join(fixtures, "fixture.mf4")], None, os.path.join(scratch, "fixture_out"))
        check_logs(out, ["fixture.mf4"], os.path.join(fixtures, "fixture_frames.json"), can)
    return 0


if __name__ == "__main__":
    sys.exit(main())
