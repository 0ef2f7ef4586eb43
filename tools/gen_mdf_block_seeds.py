#!/usr/bin/env python3
"""Writes the seed files of the MDF fuzz targets: for the block target small
MDF byte streams made of an identification block and the blocks behind
offset 64, for the file target small whole MDF 4 files (a header at 64 and
the tree it links).

Usage: gen_mdf_block_seeds.py [block seed directory [file seed directory]]
"""
import os
import struct
import sys
import zlib

CORPUS_DIR = os.path.join(os.path.dirname(__file__), "..", "tests", "fuzz",
                          "corpus")
DEFAULT_DIR = os.path.join(CORPUS_DIR, "fuzz_mdf_blocks")
DEFAULT_FILE_DIR = os.path.join(CORPUS_DIR, "fuzz_mdf_file")


def fixed(text, size):
    data = text.encode()[:size]
    return data + b"\0" * (size - len(data))


def id_block(version=420, file_id="MDF     ", big_endian=False,
             standard_flags=0, custom_flags=0, program="FuzzSeed"):
    order = ">" if big_endian else "<"
    data = fixed(file_id, 8) + fixed("%d.%02d" % divmod(version, 100), 8)
    data += fixed(program, 8)
    data += struct.pack("<H", 1 if big_endian else 0)
    data += struct.pack(order + "HHH", 0, version, 0 if version >= 400 else 65001)
    data += b"\0" * 28
    data += struct.pack(order + "HH", standard_flags, custom_flags)
    assert len(data) == 64
    return data


def block4(block_id, links, payload):
    length = 24 + 8 * len(links) + len(payload)
    data = fixed(block_id, 4) + b"\0" * 4 + struct.pack("<QQ", length, len(links))
    return data + b"".join(struct.pack("<q", link) for link in links) + payload


def text4(block_id, text):
    return block4(block_id, [], text.encode() + b"\0")


def pad8(data):
    return data + b"\0" * (-len(data) % 8)


def block3(block_id, links, payload, big_endian=False):
    order = ">" if big_endian else "<"
    size = 4 + 4 * len(links) + len(payload)
    data = fixed(block_id, 2) + struct.pack(order + "H", size)
    return data + b"".join(struct.pack(order + "I", link) for link in links) + payload


MD_XML = (
    "<HDcomment><TX>Seed comment that is longer than forty bytes</TX>"
    "<tool_id>fuzz</tool_id>"
    "<common_properties>"
    "<e name='serial number' type='string' ro='true'>0001ABCD</e>"
    "<tree name='device' desc='logger' ci='2'>"
    "<e name='session'>12</e><e name='split' unit='s'>3</e>"
    "<tree name='inner'><e name='deep' xml:lang='en'>x</e></tree>"
    "</tree>"
    "<e name='gain' type='float'>1.5</e>"
    "</common_properties></HDcomment>"
)


def layout(blocks):
    """Lays out MDF 4 blocks from offset 64, each at an 8-byte boundary.
    `blocks` is a list of (id, links, payload); a link that is a string names
    the block of that key (key = position in the list as "#n"), an integer is
    taken as it is."""
    positions = []
    at = 64
    for block_id, links, payload in blocks:
        positions.append(at)
        at += len(pad8(block4(block_id, [0] * len(links), payload)))
    out = b""
    for block_id, links, payload in blocks:
        resolved = [positions[int(link[1:])] if isinstance(link, str) else link
                    for link in links]
        out += pad8(block4(block_id, resolved, payload))
    return out


def f64(*values):
    return b"".join(struct.pack("<d", value) for value in values)


def cc_payload(conv_type, nof_refs, values):
    return (struct.pack("<BBHHHdd", conv_type, 0, 0, nof_refs, len(values),
                        0.0, 0.0) + f64(*values))


def cn_payload(cn_type, data_type, bit_offset, byte_offset, bit_count,
               flags=0, invalid_bit=0):
    return (struct.pack("<BBBBIIIIBBH", cn_type, 0, data_type, bit_offset,
                        byte_offset, bit_count, flags, invalid_bit, 0, 0, 0)
            + f64(0, 0, 0, 0, 0, 0))


def cg_payload(record_id, cycles, flags, data_bytes, invalid_bytes):
    return struct.pack("<QQHHIII", record_id, cycles, flags, 0x2F, 0,
                       data_bytes, invalid_bytes)


def structure_seeds():
    # Source information with name, path and comment.
    yield "si_block", id_block() + layout([
        ("##SI", ["#1", "#2", "#3"], bytes([2, 2, 0]) + b"\0" * 5),
        ("##TX", [], b"CAN1\0"), ("##TX", [], b"bus/can1\0"),
        ("##MD", [], b"<SIcomment><TX>logger</TX></SIcomment>\0")])
    # Value-to-text conversion with two texts and a default, and an inverse
    # linear conversion.
    yield "cc_value_to_text", id_block() + layout([
        ("##CC", ["#1", 0, 0, "#4", "#2", "#3", 0],
         cc_payload(7, 3, [1.0, 2.0, 0.0])),
        ("##TX", [], b"state\0"), ("##TX", [], b"on\0"), ("##TX", [], b"off\0"),
        ("##CC", [0, 0, 0, 0], cc_payload(1, 0, [1.0, 0.5]))])
    # Two-dimensional array with fixed axes.
    yield "ca_fixed_axes", id_block() + layout([
        ("##CA", [0, 0, 0], struct.pack("<BBHIiI", 0, 0, 2, 0x30, 0, 0)
         + struct.pack("<QQ", 2, 3) + f64(0, 1, 0, 1, 2))])
    # A channel group with a little-endian identifier, a big-endian float
    # with a linear conversion and invalidation bit, a UTF-8 text and a
    # channel with an array composition.
    yield "cg_channels", id_block() + layout([
        ("##CG", [0, "#1", "#9", 0, 0, 0], cg_payload(0, 4, 0, 24, 1)),
        ("##CN", ["#2", 0, "#5", 0, 0, 0, 0, 0], cn_payload(2, 0, 0, 0, 64)),
        ("##CN", ["#3", 0, "#6", 0, "#8", 0, 0, 0],
         cn_payload(0, 5, 0, 8, 32, flags=0x02, invalid_bit=0)),
        ("##CN", ["#4", 0, "#7", 0, 0, 0, 0, 0], cn_payload(0, 7, 0, 12, 64)),
        ("##CN", [0, "#10", "#7", 0, 0, 0, 0, 0], cn_payload(0, 0, 3, 20, 4)),
        ("##TX", [], b"t\0"), ("##TX", [], b"speed\0"), ("##TX", [], b"name\0"),
        ("##CC", [0, 0, 0, 0], cc_payload(1, 0, [1.0, 0.5])),
        ("##TX", [], b"CAN_DataFrame\0"),
        ("##CA", [0], struct.pack("<BBHIiI", 0, 0, 1, 0, 0, 0)
         + struct.pack("<Q", 2))])
    # A channel with UTF-16 text read from signal data.
    sd = struct.pack("<I", 4) + "ab".encode("utf-16-le")
    yield "cn_vlsd_text", id_block() + layout([
        ("##CN", [0, 0, "#1", 0, 0, "#2", 0, 0], cn_payload(1, 8, 0, 0, 64)),
        ("##TX", [], b"text\0"), ("##SD", [], sd)])
    # A data list of a plain and two zipped data blocks (with and without
    # transposition).
    data = bytes(range(48))
    plain = zlib.compress(data)
    columns = 8
    transposed = bytes(data[row * columns + col] for col in range(columns)
                       for row in range(len(data) // columns))
    yield "dl_dz_blocks", id_block() + layout([
        ("##DL", [0, "#1", "#2", "#3"], struct.pack("<BxxxIQ", 1, 3, 48)),
        ("##DT", [], data),
        ("##DZ", [], b"DT" + struct.pack("<BxIQQ", 0, 0, 48, len(plain)) + plain),
        ("##DZ", [], b"DT" + struct.pack("<BxIQQ", 1, columns, 48,
                                        len(zlib.compress(transposed)))
         + zlib.compress(transposed))])

    # Data group with one channel group (no record ids): an identifier, a
    # float and a byte array per record, in a plain data block.
    records = b"".join(struct.pack("<Id", 0x100 + n, n * 0.5) + bytes([n] * 4)
                       for n in range(4))
    yield "dg_plain_records", id_block() + layout([
        ("##DG", [0, "#1", "#7", 0], struct.pack("<B7x", 0)),
        ("##CG", [0, "#2", 0, 0, 0, 0], cg_payload(0, 4, 0, 16, 0)),
        ("##CN", ["#3", 0, "#5", 0, 0, 0, 0, 0], cn_payload(0, 0, 0, 0, 32)),
        ("##CN", ["#4", 0, "#6", 0, 0, 0, 0, 0], cn_payload(0, 4, 0, 4, 64)),
        ("##CN", [0, 0, "#6", 0, 0, 0, 0, 0], cn_payload(0, 10, 0, 12, 32)),
        ("##TX", [], b"CAN_DataFrame.ID\0"), ("##TX", [], b"value\0"),
        ("##DT", [], records)])
    # Data group with three channel groups, 1-byte record ids, interleaved
    # records, the data in a list of a zipped and a plain block.
    stream = b""
    for n in range(6):
        group = n % 3 + 1
        stream += bytes([group]) + bytes([n]) * (group * 2)
    half = len(stream) // 2
    first = zlib.compress(stream[:half])
    yield "dg_record_ids_listed", id_block() + layout([
        ("##DG", [0, "#1", "#7", 0], struct.pack("<B7x", 1)),
        ("##CG", ["#2", "#4", 0, 0, 0, 0], cg_payload(1, 2, 0, 2, 0)),
        ("##CG", ["#3", "#5", 0, 0, 0, 0], cg_payload(2, 2, 0, 4, 0)),
        ("##CG", [0, "#6", 0, 0, 0, 0], cg_payload(3, 2, 0, 6, 0)),
        ("##CN", [0, 0, 0, 0, 0, 0, 0, 0], cn_payload(0, 0, 0, 0, 16)),
        ("##CN", [0, 0, 0, 0, 0, 0, 0, 0], cn_payload(0, 2, 0, 0, 32)),
        ("##CN", [0, 0, 0, 0, 0, 0, 0, 0], cn_payload(0, 10, 0, 0, 48)),
        ("##DL", [0, "#8", "#9"], struct.pack("<BxxxI", 0, 2)
         + struct.pack("<QQ", 0, half)),
        ("##DZ", [], b"DT" + struct.pack("<BxIQQ", 0, 0, half, len(first))
         + first),
        ("##DT", [], stream[half:])])
    # File history with an XML comment.
    yield "fh_block", id_block() + layout([
        ("##FH", [0, "#1"], struct.pack("<QhhB3x", 1700000000 * 10**9, 60, 0, 2)),
        ("##MD", [], b"<FHcomment><TX>created</TX><tool_id>CL</tool_id>"
         b"<tool_vendor></tool_vendor><tool_version>1.0</tool_version>"
         b"</FHcomment>\0")])
    # Embedded, compressed attachment with file name and type.
    content = b"attachment content " * 20
    packed = zlib.compress(content)
    yield "at_embedded_zipped", id_block() + layout([
        ("##AT", [0, "#1", "#2", 0], struct.pack("<HH4x", 0x03, 0)
         + b"\0" * 16 + struct.pack("<QQ", len(content), len(packed)) + packed),
        ("##TX", [], b"notes.txt\0"), ("##TX", [], b"text/plain\0")])
    # Event with a name, a parent event and one scope link.
    yield "ev_block", id_block() + layout([
        ("##EV", [0, "#1", 0, "#2", 0, "#3"],
         struct.pack("<BBBBB3xIHHqd", 1, 1, 0, 2, 0, 1, 0, 0, 1000, 1e-6)),
        ("##EV", [0, 0, 0, 0, 0], struct.pack("<BBBBB3xIHHqd", 0, 1, 0, 0, 0,
                                              0, 0, 0, 0, 1.0)),
        ("##TX", [], b"trigger\0"),
        ("##CG", [0, 0, 0, 0, 0, 0], cg_payload(0, 0, 0, 8, 0))])
    # Channel hierarchy with a child and one element triple.
    yield "ch_tree", id_block() + layout([
        ("##CH", [0, "#1", "#2", 0, 0, "#3", 0], struct.pack("<IB3x", 1, 2)),
        ("##CH", [0, 0, "#2", 0], struct.pack("<IB3x", 0, 0)),
        ("##TX", [], b"node\0"),
        ("##CG", [0, 0, 0, 0, 0, 0], cg_payload(0, 0, 0, 8, 0))])


def seeds():
    yield "tx_block", id_block() + text4("##TX", "  plain comment text  ")
    yield "md_common_properties", id_block(411) + text4("##MD", MD_XML)

    # A header-like block linking a metadata comment and two texts.
    head_len = 24 + 8 * 3 + 16
    md_at = 64 + head_len
    md = pad8(text4("##MD", MD_XML))
    tx_at = md_at + len(md)
    head = block4("##HD", [md_at, tx_at, tx_at], b"\x01" * 16)
    yield "hd_links", id_block() + head + md + text4("##TX", "channel name")

    # An unfinished file whose block links back to itself.
    yield "unfinished_loop", (
        id_block(file_id="UnFinMF ", standard_flags=0x05, custom_flags=1)
        + block4("##DG", [64, 0], b"\0" * 8))

    # MDF 3: big-endian identification block, a block with text links.
    tx3 = block3("TX", [], b"MDF 3 text\0", True)
    head3_len = 4 + 4 * 3 + 8
    head3 = block3("HD", [64 + head3_len, 0, 64 + head3_len], b"\0" * 8, True)
    yield "mdf3_big_endian", id_block(330, big_endian=True) + head3 + tx3
    yield from structure_seeds()


def hd_payload(start_ns=1700000000 * 10**9):
    return struct.pack("<QhhBBBBdd", start_ns, 60, 0, 2, 0, 0, 0, 0.0, 0.0)


FH_XML = (b"<FHcomment><TX>created</TX><tool_id>CL</tool_id>"
          b"<tool_vendor></tool_vendor><tool_version>1.0</tool_version>"
          b"</FHcomment>\0")


def file_seeds():
    """Whole MDF 4 files: the header is the first block, at 64."""
    # A logger-like file: header comment with common properties, one file
    # history, one data group of CAN frames (time, identifier, data bytes)
    # in a plain data block.
    records = b"".join(struct.pack("<dI", n * 0.001, 0x100 + n)
                       + bytes([n] * 8) for n in range(5))
    yield "logger_can", id_block(program="CL") + layout([
        ("##HD", ["#3", "#1", 0, 0, 0, "#2"], hd_payload()),
        ("##FH", [0, "#11"], struct.pack("<QhhB3x", 1700000000 * 10**9, 60, 0,
                                         2)),
        ("##MD", [], MD_XML.encode() + b"\0"),
        ("##DG", [0, "#4", "#10", 0], struct.pack("<B7x", 0)),
        ("##CG", [0, "#5", "#8", 0, 0, 0], cg_payload(0, 5, 0, 20, 0)),
        ("##CN", ["#6", 0, "#9", 0, 0, 0, 0, 0], cn_payload(2, 4, 0, 0, 64)),
        ("##CN", ["#7", 0, "#12", 0, 0, 0, 0, 0], cn_payload(0, 0, 0, 8, 32)),
        ("##CN", [0, 0, "#13", 0, 0, 0, 0, 0], cn_payload(0, 10, 0, 12, 64)),
        ("##TX", [], b"CAN_DataFrame\0"), ("##TX", [], b"t\0"),
        ("##DT", [], records),
        ("##MD", [], FH_XML),
        ("##TX", [], b"CAN_DataFrame.ID\0"),
        ("##TX", [], b"CAN_DataFrame.DataBytes\0")])

    # Three channel groups with 1-byte record ids, the records in a list of
    # a zipped and a plain data block; a second, empty data group.
    stream = b""
    for n in range(6):
        group = n % 3 + 1
        stream += bytes([group]) + bytes([n]) * (group * 2)
    half = len(stream) // 2
    first = zlib.compress(stream[:half])
    yield "record_ids_listed", id_block() + layout([
        ("##HD", ["#1", 0, 0, 0, 0, 0], hd_payload()),
        ("##DG", ["#11", "#2", "#8", 0], struct.pack("<B7x", 1)),
        ("##CG", ["#3", "#5", 0, 0, 0, 0], cg_payload(1, 2, 0, 2, 0)),
        ("##CG", ["#4", "#6", 0, 0, 0, 0], cg_payload(2, 2, 0, 4, 0)),
        ("##CG", [0, "#7", 0, 0, 0, 0], cg_payload(3, 2, 0, 6, 0)),
        ("##CN", [0, 0, 0, 0, 0, 0, 0, 0], cn_payload(0, 0, 0, 0, 16)),
        ("##CN", [0, 0, 0, 0, 0, 0, 0, 0], cn_payload(0, 2, 0, 0, 32)),
        ("##CN", [0, 0, 0, 0, 0, 0, 0, 0], cn_payload(0, 10, 0, 0, 48)),
        ("##DL", [0, "#9", "#10"], struct.pack("<BxxxI", 0, 2)
         + struct.pack("<QQ", 0, half)),
        ("##DZ", [], b"DT" + struct.pack("<BxIQQ", 0, 0, half, len(first))
         + first),
        ("##DT", [], stream[half:]),
        ("##DG", [0, 0, 0, 0], struct.pack("<B7x", 0))])

    # Variable-length texts: a VLSD channel whose values lie in signal data,
    # the records holding their offsets, with an invalidation byte.
    values = [b"one", b"three", b""]
    sd = b""
    offsets = []
    for value in values:
        offsets.append(len(sd))
        sd += struct.pack("<I", len(value)) + value
    records = b"".join(struct.pack("<Q", offset) + bytes([n == 2])
                       for n, offset in enumerate(offsets))
    yield "vlsd_texts", id_block() + layout([
        ("##HD", ["#1", 0, 0, 0, 0, 0], hd_payload()),
        ("##DG", [0, "#2", "#5", 0], struct.pack("<B7x", 0)),
        ("##CG", [0, "#3", 0, 0, 0, 0], cg_payload(0, 3, 0, 8, 1)),
        ("##CN", [0, 0, "#6", 0, 0, "#4", 0, 0],
         cn_payload(1, 7, 0, 0, 64, flags=0x02, invalid_bit=0)),
        ("##SD", [], sd),
        ("##DT", [], records),
        ("##TX", [], b"text\0")])

    # Attachments (embedded zipped, embedded plain, external), an event with
    # a scope and an attachment, and a channel hierarchy over the channel.
    content = b"attachment content " * 20
    packed = zlib.compress(content)
    yield "attachments_events_tree", id_block() + layout([
        ("##HD", ["#1", 0, "#9", "#4", "#8", 0], hd_payload()),
        ("##DG", [0, "#2", "#13", 0], struct.pack("<B7x", 0)),
        ("##CG", [0, "#3", 0, 0, 0, 0], cg_payload(0, 2, 0, 1, 0)),
        ("##CN", [0, 0, 0, 0, 0, 0, 0, 0], cn_payload(0, 0, 0, 0, 8)),
        ("##AT", ["#5", "#11", "#12", 0], struct.pack("<HH4x", 0x03, 0)
         + b"\0" * 16 + struct.pack("<QQ", len(content), len(packed)) + packed),
        ("##AT", ["#6", 0, 0, 0], struct.pack("<HH4x", 0x01, 0)
         + b"\0" * 16 + struct.pack("<QQ", 3, 3) + b"abc"),
        ("##AT", [0, "#7", 0, 0], struct.pack("<HH4x", 0, 0)
         + b"\0" * 16 + struct.pack("<QQ", 0, 0)),
        ("##TX", [], b"external.txt\0"),
        ("##EV", [0, 0, 0, "#12", 0, "#2", "#4"],
         struct.pack("<BBBBB3xIHHqd", 1, 1, 0, 2, 0, 1, 1, 0, 1000, 1e-6)),
        ("##CH", [0, "#10", "#11", 0, "#1", "#2", "#3"],
         struct.pack("<IB3x", 1, 2)),
        ("##CH", [0, 0, "#12", 0], struct.pack("<IB3x", 0, 0)),
        ("##TX", [], b"notes.txt\0"), ("##TX", [], b"text/plain\0"),
        ("##DT", [], b"\x01\x02")])

    # An unfinished file: the last DT block's length and the cycle count
    # are to be taken from the data.
    yield "unfinished", id_block(file_id="UnFinMF ", standard_flags=0x05) + (
        layout([
            ("##HD", ["#1", 0, 0, 0, 0, 0], hd_payload()),
            ("##DG", [0, "#2", "#4", 0], struct.pack("<B7x", 1)),
            ("##CG", [0, "#3", 0, 0, 0, 0], cg_payload(1, 0, 0, 2, 0)),
            ("##CN", [0, 0, 0, 0, 0, 0, 0, 0], cn_payload(0, 0, 0, 0, 16)),
            ("##DT", [], b"")]) + b"\x01\x10\x00\x01\x11\x00\x01\x12\x00")

    # MDF 3: identification block and a header without data groups.
    head3 = block3("HD", [0, 0, 0], struct.pack("<H", 0) + b"\0" * 150)
    yield "mdf3_header", id_block(330) + head3


def write_seeds(out_dir, generated):
    os.makedirs(out_dir, exist_ok=True)
    for name, data in generated:
        with open(os.path.join(out_dir, name), "wb") as seed:
            seed.write(data)


def main():
    write_seeds(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_DIR, seeds())
    write_seeds(sys.argv[2] if len(sys.argv) > 2 else DEFAULT_FILE_DIR,
                file_seeds())


if __name__ == "__main__":
    main()
