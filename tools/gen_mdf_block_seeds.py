#!/usr/bin/env python3
"""Writes the seed files of the MDF block fuzz target: small MDF byte streams
made of an identification block and the blocks behind offset 64.

Usage: gen_mdf_block_seeds.py [output directory]
"""
import os
import struct
import sys

DEFAULT_DIR = os.path.join(os.path.dirname(__file__), "..", "tests", "fuzz",
                           "corpus", "fuzz_mdf_blocks")


def fixed(text, size):
    data = text.encode()[:size]
    return data + b"\0" * (size - len(data))


def id_block(version=420, file_id="MDF     ", big_endian=False,
             standard_flags=0, custom_flags=0):
    order = ">" if big_endian else "<"
    data = fixed(file_id, 8) + fixed("%d.%02d" % divmod(version, 100), 8)
    data += fixed("FuzzSeed", 8)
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


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_DIR
    os.makedirs(out_dir, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out_dir, name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()
