#!/usr/bin/env python3
"""Writes the seed inputs of the USB/IP, descriptor and OS image fuzz targets into tests/fuzz/corpus/.
The frame target's seeds are kept as they are. Run again after changing a seed here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DEVID = 0x00010002  # bus 1, the first device number the simulated bus gives


def be32(*values):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in values)


def text(value, width):
    return value.encode().ljust(width, b"\0")[:width]


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".bin"), "wb") as f:
        f.write(data)


# --- USB/IP replies as the client reads them; first byte: 0 device list, 1 URB replies.
def device_record(bus_id="1-1", devnum=2, interfaces=1):
    return (text("/sys/devices/platform/usb1/" + bus_id, 256) + text(bus_id, 32) + be32(1, devnum, 3)
            + struct.pack(">HHH", 0x1D2A, 0x0101, 0x0100) + bytes([0, 0, 0, 1, 1, interfaces]))


def op_head(code, status=0):
    return struct.pack(">HHI", 0x0111, code, status)


def ret_submit(seqnum, status, actual, data=b""):
    return be32(3, seqnum, 0, 0, 0, status, actual, 0, 0, 0, 0, 0) + data


def ret_unlink(seqnum, status):
    return be32(4, seqnum, 0, 0, 0, status, 0, 0, 0, 0, 0, 0)


def usbip_reply_seeds():
    t = "usbip-reply"
    write(t, "list-empty", b"\0" + op_head(0x0005) + be32(0))
    write(t, "list-one", b"\0" + op_head(0x0005) + be32(1) + device_record() + bytes([0xFF, 0, 0, 0]))
    write(t, "list-two", b"\0" + op_head(0x0005) + be32(2) + device_record() + bytes([0xFF, 0, 0, 0])
          + device_record("1-2", 3, 2) + bytes([0xFF, 0, 0, 0, 3, 0, 0, 0]))
    write(t, "list-failed", b"\0" + op_head(0x0005, 1))
    record = bytes(range(16))
    write(t, "urb-all-answered", b"\1" + ret_submit(1, 0, 5, b"hello") + ret_submit(2, 0, 32)
          + ret_submit(3, 0, 16, record) + ret_submit(4, 0, 16, record))
    write(t, "urb-in-overflow", b"\1" + ret_submit(1, 0, 100, bytes(100)))
    write(t, "urb-gone", b"\1" + ret_submit(2, -19, 0) + ret_submit(3, -19, 0) + ret_submit(1, -19, 0))
    write(t, "urb-status-int-min", b"\1" + ret_submit(1, -0x80000000, 0) + ret_submit(2, 7, 32))
    write(t, "urb-short-out", b"\1" + ret_submit(2, 0, 10))
    write(t, "urb-unknown-seqnum", b"\1" + ret_submit(99, 0, 0))
    write(t, "urb-unlink-reply", b"\1" + ret_unlink(5, -104) + ret_submit(1, 0, 1, b"x"))


# --- USB/IP requests as the simulated instrument's server reads them.
def import_request(bus_id="1-1"):
    return op_head(0x8003) + text(bus_id, 32)


def cmd_submit(seqnum, direction, ep, length, setup=bytes(8), data=b"", devid=DEVID, packets=0):
    return be32(1, seqnum, devid, direction, ep, 0, length, 0, packets, 0) + setup + data


def cmd_unlink(seqnum, target, devid=DEVID):
    return be32(2, seqnum, devid, 0, 0, target, 0, 0, 0, 0) + bytes(8)


def setup_in(request_type, request, value, index, length):
    return struct.pack("<BBHHH", request_type, request, value, index, length)


def usbip_request_seeds():
    t = "usbip-request"
    write(t, "devlist", op_head(0x8005))
    write(t, "import-unknown", import_request("9-9"))
    descriptors = (cmd_submit(1, 1, 0, 18, setup_in(0x80, 6, 0x0100, 0, 18))
                   + cmd_submit(2, 1, 0, 255, setup_in(0x80, 6, 0x0200, 0, 255))
                   + cmd_submit(3, 1, 0, 2, setup_in(0x80, 6, 0x0302, 0x0409, 2))
                   + cmd_submit(4, 1, 0, 255, setup_in(0x80, 6, 0x0302, 0x0409, 255)))
    write(t, "import-descriptors", import_request() + descriptors)
    vendor = b"".join(cmd_submit(10 + r, 1, 0, 2, setup_in(0xC0, r, 0, 0, 2)) for r in range(6))
    vendor += cmd_submit(20, 1, 0, 4, setup_in(0xC0, 8, 0, 0, 4))
    vendor += cmd_submit(21, 1, 0, 2, setup_in(0xC1, 9, 0, 0, 2))
    vendor += cmd_submit(22, 1, 0, 255, setup_in(0xC1, 6, 0, 0, 255))
    write(t, "import-vendor", import_request() + vendor)
    with open(os.path.join(HERE, "corpus", "frame", "ctrl-qry-version.bin"), "rb") as f:
        frame = f.read()
    bulk = (cmd_submit(30, 1, 1, 49152) + cmd_submit(31, 1, 3, 16)
            + cmd_submit(32, 0, 2, len(frame), data=frame))
    write(t, "import-bulk", import_request() + bulk)
    write(t, "import-unlink", import_request() + cmd_submit(40, 1, 1, 64) + cmd_unlink(41, 40))
    write(t, "import-wrong-devid", import_request() + cmd_submit(50, 1, 1, 64, devid=0x00010009)
          + cmd_submit(51, 1, 4, 8) + cmd_submit(52, 1, 1, 8, packets=3))


# --- Descriptors and identification replies: answers of a length byte and that many bytes (0xFF fails).
def answer(data):
    return bytes([len(data)]) + data


def string_descriptor(value):
    body = b"".join(bytes([ord(c), 0]) for c in value)
    return bytes([2 + len(body), 3]) + body


def descriptor_seeds():
    t = "descriptor"
    config = (bytes([9, 2, 39, 0, 1, 1, 0, 0x80, 50]) + bytes([9, 4, 0, 0, 3, 0xFF, 0, 0, 4])
              + bytes([7, 5, 0x81, 2, 0, 2, 0]) + bytes([7, 5, 0x02, 2, 0, 2, 0])
              + bytes([7, 5, 0x83, 3, 16, 0, 1]))
    strings = []
    for index, value in enumerate(["Velmar", "Varud", "V1234567", "Ctrl"], start=1):
        s = string_descriptor(value)
        strings += [answer(bytes([index])), answer(s[:2]), answer(s)]
    device = bytes([18, 1, 0, 2, 0, 0, 0, 64, 0x2A, 0x1D, 0x01, 0x01, 0, 1, 1, 2, 3, 1])
    whole = (answer(config) + answer(b"velmar-usb") + b"".join(strings) + answer(bytes([0, 0]))
             + answer(device) + answer(bytes([140, 0])) + answer(bytes([0, 0xC0, 0, 0]))
             + answer(bytes([1, 0])) + answer(b"Ctrl interface") + answer(bytes(16)))
    write(t, "identification", whole)
    write(t, "config-only", answer(config))
    write(t, "config-truncated", answer(config[:20]))
    write(t, "all-failing", bytes([0xFF]) * 24)
    write(t, "string-odd-length", answer(config) + answer(b"x") + answer(bytes([1])) + answer(bytes([255, 3]))
          + answer(bytes([255, 3, 65])))


# --- The OS image: region table and a small CAB-file container with one plain "CODE" section.
def cab_container(code):
    header_size = 724
    sections = bytearray()
    plain = (~sum(code)) & 0xFFFF
    sections += b"CODE" + be32(header_size, len(code), 0x30000400, plain, 0, 0) + bytes(16)
    sections += bytes(44 * 15)
    header = bytearray(struct.pack(">HBBHH", 150, 1, 0, 720, 0) + bytes(11) + bytes([1]) + sections)
    header += bytes(header_size - len(header))
    checksum = (~sum(header[8:])) & 0xFFFF
    header[6:8] = struct.pack(">H", checksum)
    return bytes(header) + code


def region_table(regions):
    regions = regions + [(0xFFFFFFFF, 0xFFFFFFFF)] * (4 - len(regions))
    return b"".join(be32(start, length) for start, length in regions)


def os_image_seeds():
    t = "os-image"
    code = bytes((i * 7 + 3) & 0xFF for i in range(256))
    container = cab_container(code)
    write(t, "valid", region_table([(32, len(container))]) + container)
    write(t, "valid-two-regions", region_table([(32, len(container)), (32 + len(container), 16)])
          + container + bytes([0xFF]) * 16)
    write(t, "overlap", region_table([(32, len(container)), (40, 8)]) + container)
    write(t, "region-past-end", region_table([(32, len(container) + 1)]) + container)
    write(t, "erased", region_table([(32, 800)]) + bytes([0xFF]) * 800)
    write(t, "table-only", region_table([(32, 0)]))


if __name__ == "__main__":
    usbip_reply_seeds()
    usbip_request_seeds()
    descriptor_seeds()
    os_image_seeds()
