#!/usr/bin/env python3
"""The module's property list ("PIPL") and scripting terminology ("AETE"),
field by field, and the writer that turns them into resource bytes.

usage: registration.py OUTDIR

writes OUTDIR/pellandre.pipl, OUTDIR/pellandre.aete and OUTDIR/registration.rc,
the resource statements that pellandre.rc includes.

Storage: integers little-endian, every field right after the previous one
(no alignment, also after a Pascal string of odd length), a four-character
code as the little-endian integer of its value, so 'kind' reads "dnik".
"""

import os
import re
import struct
import sys

# Texts and codes that appear in more than one place, written once.
VENDOR = "Quorvex"           # the menu category and the terminology's suite
PRODUCT = "Pellandre"
MENU_NAME = PRODUCT + "..."  # the command opens a dialog, hence the full stops
ENTRY_POINT = "PluginMain"   # the exported function, see src/entry/pellandre.def
EVENT = "log2"               # class and event of the recorded step
TERMINOLOGY_ID = 16000
PROPERTY_LIST_ID = 16000
CONVERSION_ENUM = "logT"
LIMITS_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "convert",
                             "image_limits.h")


def max_image_extent():
    """The largest side the plug-in converts, as its own source states it."""
    with open(LIMITS_HEADER, encoding="ascii") as header:
        found = re.search(r"^constexpr int64_t kMaxImageExtent = (\d+);$", header.read(), re.M)
    if not found:
        sys.exit(LIMITS_HEADER + " no longer states kMaxImageExtent as a decimal literal")
    return int(found.group(1))


# Field encoders.
def byte(value):
    return struct.pack("<B", value)


def int16(value):
    return struct.pack("<h", value)


def uint16(value):
    return struct.pack("<H", value)


def int32(value):
    return struct.pack("<i", value)


def code(chars):
    assert len(chars) == 4, chars
    return struct.pack("<I", int.from_bytes(chars.encode("ascii"), "big"))


def pascal(text):
    data = text.encode("ascii")
    assert len(data) < 256, text
    return byte(len(data)) + data


def chars(text):
    """Characters without a terminator; a text value adds its own."""
    return text.encode("ascii")


# Property values.
def numeric(*fields):
    """Exactly as long as its fields."""
    return b"".join(fields)


def text(*fields):
    """Ends in a terminating zero and one to four more zeros, up to a multiple of 4."""
    data = b"".join(fields) + b"\0"
    return data + b"\0" * (4 - len(data) % 4)


# One filter case: input and output handling 1 (straight data, no matting);
# no flags, so the host copies the source into the output buffer first,
# which the in-place pass relies on.
FILTER_CASE = byte(1) + byte(1) + byte(0) + byte(0)
FILTER_CASES = 7

# Image modes, one bit each from the top of the first byte: bitmap, grayscale,
# indexed, RGB, CMYK, HSL, HSB, multichannel.
MODE_RGB = 0x10

PROPERTIES = [
    ("kind", numeric(code("8BFM"))),  # a filter module
    ("name", text(pascal(MENU_NAME))),
    ("catg", text(pascal(VENDOR))),
    ("vers", numeric(int32(0x00040000))),  # interface 4.0: major in the high half
    ("8664", text(chars(ENTRY_POINT))),  # the entry point for x86-64 code
    ("hstm", text(int32(0),  # version
                  code(EVENT),  # class
                  code(EVENT),  # event
                  int16(TERMINOLOGY_ID),
                  chars(VENDOR + " " + PRODUCT))),  # scope
    ("mode", numeric(byte(MODE_RGB), byte(0), byte(0), byte(0))),
    # The three depths the conversion handles.
    ("enbl", text(chars("in (PSHOP_ImageMode, RGBMode, RGB48Mode, RGB96Mode)"))),
    ("flly", numeric(byte(0x80), byte(0), byte(0), byte(0))),
    ("ms32", numeric(int32(max_image_extent()), int32(max_image_extent()))),  # rows, columns
    ("fici", numeric(*[FILTER_CASE] * FILTER_CASES)),
]


def property_list():
    out = int16(1) + int32(0) + int32(len(PROPERTIES))  # leading word, version, count
    for key, value in PROPERTIES:
        assert len(value) % 4 == 0, key
        out += code("8BIM") + code(key) + int32(0) + int32(len(value)) + value
    return out


# Terminology: one suite with one event whose parameters are the descriptor
# keys the plug-in reads and writes (src/settings/script_settings.h).
FLAG_NONE = 0x0000
FLAG_ENUMERATED = 0x2000     # the parameter's type is an enumeration's ID
DIRECT_FLAGS = 0xB000

PARAMETERS = [
    # name, key, type, description, flags
    ("Conversion", "cinL", CONVERSION_ENUM, "log2lin or lin2log", FLAG_ENUMERATED),
    ("10-Bit Black Point", "cinB", "long", "Cineon value that will become 0.0", FLAG_NONE),
    ("10-Bit White Point", "cinW", "long", "Cineon value that will become 1.0", FLAG_NONE),
    ("Gamma", "cinG", "doub", "Cineon Gamma", FLAG_NONE),
]

ENUMERATORS = [
    # name, enumerator, description
    ("log2lin", "2lin", "Cineon to Linear"),
    ("lin2log", "2log", "Linear to Cineon"),
]


def terminology():
    out = int16(1) + byte(1) + byte(0)  # leading word, major and minor version
    out += int16(0) + int16(0)  # language code, script code
    out += int16(1)  # suites
    out += pascal(VENDOR) + pascal(PRODUCT) + code(EVENT)  # name, description, ID
    out += int16(1) + int16(1)  # level, version
    out += int16(1)  # events
    out += pascal(PRODUCT) + pascal(PRODUCT)  # name, description
    out += code(EVENT) + code(EVENT)  # class, ID
    out += code("null") + pascal("") + uint16(FLAG_NONE)  # no reply
    out += code("#ImR") + pascal("") + uint16(DIRECT_FLAGS)  # the image
    out += int16(len(PARAMETERS))
    for name, key, kind, description, flags in PARAMETERS:
        out += pascal(name) + code(key) + code(kind) + pascal(description) + uint16(flags)
    out += int16(0)  # classes
    out += int16(0)  # comparison operators
    out += int16(1)  # enumerations
    out += code(CONVERSION_ENUM) + int16(len(ENUMERATORS))
    for name, enumerator, description in ENUMERATORS:
        out += pascal(name) + code(enumerator) + pascal(description)
    return out


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    outdir = argv[1]
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "pellandre.pipl"), property_list())
    write(os.path.join(outdir, "pellandre.aete"), terminology())
    statements = (
        "// Written by resources/registration.py from its field-by-field source.\n"
        f'{PROPERTY_LIST_ID} PIPL "pellandre.pipl"\n'
        f'{TERMINOLOGY_ID} AETE "pellandre.aete"\n'
    )
    write(os.path.join(outdir, "registration.rc"), statements.encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
