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


def layout3(blocks, big_endian=False):
    """Lays out MDF 3 blocks from offset 64, one after the other. `blocks` is
    a list of (id, links, payload) or (id, links, payload, size word); a link
    that is a string names the block of that key ("#n", n = position in the
    list; "#self" the block itself), an integer is taken as it is. Without a
    size word the block's own length is stored."""
    order = ">" if big_endian else "<"
    positions = []
    at = 64
    for block in blocks:
        positions.append(at)
        at += 4 + 4 * len(block[1]) + len(block[2])
    out = b""
    for index, block in enumerate(blocks):
        block_id, links, payload = block[:3]
        size = block[3] if len(block) > 3 else 4 + 4 * len(links) + len(payload)
        resolved = []
        for link in links:
            if link == "#self":
                link = positions[index]
            elif isinstance(link, str):
                link = positions[int(link[1:])]
            resolved.append(link)
        out += fixed(block_id, 2) + struct.pack(order + "H", size)
        out += b"".join(struct.pack(order + "I", link) for link in resolved)
        out += payload
    return out


def text3(text):
    return ("TX", [], text + b"\0")


def cc3(o, conv_type, params=b"", count=None, unit="V", size=None):
    payload = struct.pack(o + "Hdd", 1, -10.0, 10.0) + fixed(unit, 20)
    payload += struct.pack(o + "H", conv_type)
    if count is not None:
        payload += struct.pack(o + "H", count) + params
    block = ("CC", [], payload)
    return block if size is None else block + (size,)


def cn3_payload(o, size, signal_type, start_offset, bits, long_link=0,
                display_link=0, additional=0, name="signal",
                channel_type=0):
    payload = struct.pack(o + "H", channel_type) + fixed(name, 32)
    payload += fixed("a channel of the seed", 128)
    payload += struct.pack(o + "HHHHddd", start_offset, bits, signal_type, 1,
                           -1.0, 1.0, 0.01)
    # Optional fields: each one that begins inside the size is laid out whole.
    optional = [struct.pack(o + "I", long_link),
                struct.pack(o + "I", display_link),
                struct.pack(o + "H", additional)]
    at = 218
    for field in optional:
        if at >= size:
            break
        payload += field
        at += len(field)
    if at < size:
        payload += b"\xAA" * (size - at)
    return payload


def mdf3_seeds():
    for big_endian in (False, True):
        o = ">" if big_endian else "<"
        order = "be" if big_endian else "le"
        head = id_block(330, big_endian=big_endian)
        yield "mdf3_tx_inner_nul_" + order, head + layout3(
            [("TX", [], b"  text\0after the NUL\0")], big_endian)
        yield "mdf3_tx_size_below_4_" + order, head + layout3(
            [("TX", [], b"", 2)], big_endian)
        yield "mdf3_pr_" + order, head + layout3(
            [("PR", [], b" program data \0rest")], big_endian)
        events = struct.pack(o + "ddd", 1.0, 0.5, 0.25) + struct.pack(
            o + "ddd", 2.0, 0.0, 1.0)
        yield "mdf3_tr_" + order, head + layout3(
            [("TR", ["#1"], struct.pack(o + "H", 2) + events),
             text3(b"trigger comment")], big_endian)
        # Count 3, but the size word ends 8 bytes into the second event.
        yield "mdf3_tr_short_size_" + order, head + layout3(
            [("TR", [0], struct.pack(o + "H", 3) + events, 10 + 24 + 8)],
            big_endian)
        dependency = struct.pack(o + "III", 1000, 2000, 3000)
        yield "mdf3_cd_0_" + order, head + layout3(
            [("CD", [], struct.pack(o + "HH", 0, 5))], big_endian)
        yield "mdf3_cd_1_" + order, head + layout3(
            [("CD", [], struct.pack(o + "HH", 1, 2) + dependency * 2)],
            big_endian)
        yield "mdf3_cd_258_" + order, head + layout3(
            [("CD", [], struct.pack(o + "HH", 258, 4) + dependency * 4
              + struct.pack(o + "HH", 2, 2))], big_endian)
        yield "mdf3_ce_dim_" + order, head + layout3(
            [("CE", [], struct.pack(o + "HHI", 2, 7, 0x1234) + fixed("DIM", 80)
              + fixed("ECU 1", 32))], big_endian)
        yield "mdf3_ce_can_" + order, head + layout3(
            [("CE", [], struct.pack(o + "HII", 19, 0x123, 1) + fixed("msg", 36)
              + fixed("node", 36))], big_endian)
        yield "mdf3_ce_other_" + order, head + layout3(
            [("CE", [], struct.pack(o + "H", 7))], big_endian)

        def reals(*values):
            return b"".join(struct.pack(o + "d", value) for value in values)

        conversions = {
            "linear": cc3(o, 0, reals(1.0, 0.5), 2),
            "no_count": cc3(o, 0, size=44),
            "tabular_interpolated": cc3(o, 1, reals(0, 0, 10, 100, 20, 150), 3),
            "tabular": cc3(o, 2, reals(0, 0, 10, 100, 20, 150), 3),
            "one_to_one_4": cc3(o, 4, b"", 0),
            "polynomial": cc3(o, 6, reals(0, 1, 0, 0, 0, 1), 6),
            "exponential": cc3(o, 7, reals(1, 2, 0, 0, 1, 0, 0), 7),
            "logarithmic": cc3(o, 8, reals(1, 2, 0, 0, 1, 0, 0), 7),
            "rational": cc3(o, 9, reals(0, 1, 0, 0, 0, 1), 6),
            "formula": cc3(o, 10, b"X*2\0", 4),
            "text_table": cc3(o, 11, reals(0) + fixed("off", 32) + reals(1)
                              + fixed("on", 32) + reals(-1)
                              + fixed("x" * 32, 32), 3),
            "date": cc3(o, 132, b"", 0),
            "time": cc3(o, 133, b"", 0),
            "none": cc3(o, 65535, b"", 0),
            "unknown": cc3(o, 200, b"", 0),
        }
        for name, block in conversions.items():
            yield "mdf3_cc_%s_%s" % (name, order), head + layout3([block],
                                                                  big_endian)
        # Text range table: the default, [0, 10], [10, 20] and an entry
        # without text; the texts in TX blocks.
        texts = [text3(b"default"), text3(b"low"), text3(b"high")]
        entries = [(0, 0), (0, 10), (10, 20), (20, 30)]
        at = 64 + 4 + len(cc3(o, 12, b"\0" * 20 * len(entries), 4)[2])
        links = []
        for text in texts:
            links.append(at)
            at += 4 + len(text[2])
        links.append(0)  # an entry without text
        payload = cc3(o, 12, b"".join(
            reals(lower, upper) + struct.pack(o + "I", link)
            for (lower, upper), link in zip(entries, links)), 4)[2]
        yield "mdf3_cc_text_range_" + order, head + layout3(
            [("CC", [], payload)] + texts, big_endian)

        # Channels of every size with a conversion, an extension, a
        # dependency, a comment, a long and a display name.
        for index, size in enumerate((218, 220, 222, 226, 228, 230)):
            signal_type = (0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           4, 17)[(index * 3 + big_endian) % 16]
            bits = {2: 32, 3: 64, 4: 32, 7: 64, 8: 48, 11: 32, 12: 64,
                    15: 32, 16: 64}.get(signal_type, 16)
            blocks = [None,
                      cc3(o, 0, reals(1.0, 0.5), 2),
                      ("CE", [], struct.pack(o + "HII", 19, 0x123, 1)
                       + fixed("msg", 36) + fixed("node", 36)),
                      ("CD", [], struct.pack(o + "HH", 1, 1)
                       + struct.pack(o + "III", 0, 0, 0)),
                      text3(b"channel comment"),
                      text3(b"a long name of the channel that has 40+ chars"),
                      text3(b"display")]
            # Resolve the optional links by hand (they sit in the payload).
            positions = [64]
            at = 64 + 4 + 20 + len(cn3_payload(o, size, 0, 0, 0))
            for block in blocks[1:]:
                positions.append(at)
                at += 4 + 4 * len(block[1]) + len(block[2])
            payload = cn3_payload(o, size, signal_type, 8 * index + index % 8,
                                  bits, long_link=positions[5],
                                  display_link=positions[6],
                                  additional=8192 if size == 230 else 0,
                                  name="channel_%d" % size,
                                  channel_type=index % 2)
            blocks[0] = ("CN", [0, "#1", "#2", "#3", "#4"], payload, size)
            yield "mdf3_cn_%d_%s" % (size, order), head + layout3(blocks,
                                                                  big_endian)
        # A byte array read as a CANopen date, and a name of 32 characters.
        yield "mdf3_cn_canopen_date_" + order, head + layout3(
            [("CN", [0, "#1", 0, 0, 0],
              cn3_payload(o, 228, 8, 0, 56, name="n" * 32)),
             cc3(o, 132, b"", 0)], big_endian)

        # Hostile: a channel whose links all point at itself, a conversion
        # whose count of 65,535 runs far past its short block.
        yield "mdf3_cn_self_links_" + order, head + layout3(
            [("CN", ["#self"] * 5,
              cn3_payload(o, 228, 0, 0, 8, long_link=64, display_link=64))],
            big_endian)
        yield "mdf3_cc_count_65535_" + order, head + layout3(
            [cc3(o, 0, reals(1.0, 0.5), 65535)], big_endian)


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
    yield from mdf3_seeds()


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
