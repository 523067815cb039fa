# filterhost's bridge to OpenImageIO: image files of any format it knows in
# and out of raw sample files private to filterhost and this bridge, with the
# samples exactly as the file holds them and its metadata carried across.
#
# A raw sample file holds the image's channels interleaved, rows top to
# bottom, with no header: integer codes as 16-bit and floats as 32-bit
# little-endian numbers.
#
#   oiio_bridge.py read IN FOLDER
#       writes FOLDER/samples.raw and prints "format NAME", "type TYPE",
#       "size WIDTH HEIGHT CHANNELS", a line "header NAME VALUE" for each of
#       HEADER the file has, then "ok". TYPE is uint8, uint10, uint12,
#       uint16, half or float; integer samples are the file's own codes.
#   oiio_bridge.py write SAMPLES TYPE WIDTH HEIGHT CHANNELS TRANSFER LIKE FORMAT OUT COMPRESSION
#       writes OUT as a file of FORMAT (an extension) from a raw sample file:
#       TRANSFER log, linear or kept; LIKE the file whose metadata OUT takes,
#       or "-"; COMPRESSION a name the writer knows, or "-" for the input's
#       own when LIKE is of the same format, else piz for OpenEXR, else the
#       writer's default.
#   oiio_bridge.py threads [N]
#       sets OpenImageIO's and OpenEXR's threads, 0 for every core, and
#       prints what OpenImageIO then holds: "threads N", "exr_threads N".
#   oiio_bridge.py serve
#       answers many such requests, one at a time, over standard input (a
#       socket or a pipe, non-blocking under Wine) until its end of file:
#       each request is a count of arguments, then the arguments, and each
#       answer the lines the command prints, every string after its length
#       (8 bytes, little-endian).
#
# Whatever goes wrong is one line "error REASON" on standard output: under
# Wine the caller learns nothing else of how this program ended.
import io
import os
import select
import struct
import sys

TYPES = {"uint8": 8, "uint10": 10, "uint12": 12, "uint16": 16}


class Refusal(Exception):
    pass


def one_line(text):
    return " ".join(str(text).split()) or "unknown error"


def channel_layout(layout):
    n, alpha = layout.nchannels, layout.alpha_channel
    if n in (1, 3) and alpha < 0:
        return
    if n in (2, 4) and alpha == n - 1:
        return
    names = ",".join(layout.channelnames)
    raise Refusal("its %d channels (%s) are not grey or RGB, with or without alpha last" % (n, names))


def write_raw(path, pixels):
    with open(path, "wb") as f:
        f.write(memoryview(pixels).cast("B"))


def read_raw(path, np, dtype, height, width, channels):
    count = width * height * channels
    pixels = np.fromfile(path, dtype)
    if pixels.size != count:
        raise Refusal("its samples are %d values, not %d x %d x %d" % (pixels.size, width, height, channels))
    return pixels.reshape(height, width, channels)


# The nearest n-bit code of each 16-bit value and back, as tables: one
# lookup per sample instead of arithmetic on a widened copy.
CODE_TABLES = {}


def code_table(np, maxval, up):
    key = (maxval, up)
    if key not in CODE_TABLES:
        if up:
            # Values above the largest code are that code.
            codes = np.minimum(np.arange(65536, dtype=np.uint32), maxval)
            values = (codes * 65535 + maxval // 2) // maxval
        else:
            values = (np.arange(65536, dtype=np.uint32) * maxval + 32767) // 65535
        CODE_TABLES[key] = values.astype(np.uint16)
    return CODE_TABLES[key]


# Header fields filterhost uses itself: reference codes for
# --settings-from-header, origination and film information for a Cineon output.
HEADER = ["dpx:LowData", "dpx:HighData", "cineon:LowData", "cineon:HighData", "ImageDescription"] + [
    prefix + name for prefix in ("dpx:", "cineon:") for name in (
        "InputDevice", "InputDeviceModelNumber", "InputDeviceSerialNumber", "FilmEdgeCode", "Format",
        "FramePosition", "FrameRate", "FrameId", "SlateInfo")]


def file_header(oiio, path, config=None):
    """(layout, format name) from the file's header, read afresh: OpenImageIO's
    cache would keep what it saw of a file that has since been written."""
    cache = oiio.ImageCache(True)
    cache.invalidate(path)
    header = oiio.ImageBuf(path) if config is None else oiio.ImageBuf(path, 0, 0, config)
    layout, format_name = header.nativespec(), header.file_format_name
    error = header.geterror() if header.has_error else ""
    # No handle stays open on it.
    cache.invalidate(path)
    if error:
        raise Refusal(error)
    return layout, format_name


def read(oiio, np, source, folder):
    # Alpha as the file stores it: PNG and TIFF readers would premultiply.
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(source, config)
    if image is None:
        raise Refusal(oiio.geterror() or "OpenImageIO cannot read it")
    try:
        layout, _ = file_header(oiio, source, config)
        channel_layout(layout)
    except Refusal:
        image.close()
        raise
    format_name = image.format_name()
    base = layout.format.basetype
    bits = layout.get_int_attribute("oiio:BitsPerSample", 0)
    if base == oiio.UINT8:
        kind, maxval = "uint8", 255
    elif base == oiio.UINT16:
        kind = {10: "uint10", 12: "uint12"}.get(bits, "uint16")
        maxval = (1 << TYPES[kind]) - 1
    else:
        # Half and float exactly; other types as OpenImageIO scales them.
        kind, maxval = ("half" if base == oiio.HALF else "float"), 0
    pixels = image.read_image(0, 0, 0, layout.nchannels, oiio.UINT16 if maxval > 255 else
                              oiio.UINT8 if maxval else oiio.FLOAT)
    ok = pixels is not None
    error = image.geterror()
    image.close()
    if not ok:
        raise Refusal(error or "cannot read its pixels")
    pixels = pixels.reshape(layout.height, layout.width, layout.nchannels)
    if maxval not in (0, 255, 65535):
        # OpenImageIO widens 10 and 12-bit codes to 16 bits by bit
        # replication; the nearest code undoes that exactly.
        pixels = code_table(np, maxval, False)[pixels]
    elif maxval == 255:
        pixels = pixels.astype(np.uint16)
    write_raw(os.path.join(folder, "samples.raw"), np.ascontiguousarray(pixels))
    print("format", format_name)
    print("type", kind)
    print("size", layout.width, layout.height, layout.nchannels)
    for name in HEADER:
        value = layout.getattribute(name)
        # Per-channel values (Cineon's codes): the first channel's.
        if isinstance(value, tuple):
            value = value[0] if value else None
        text = "" if value is None else " ".join(str(value).split())
        if text:
            print("header", name, text)


# Attributes that describe how a file is laid out, not the picture: the
# writer sets them from what it writes.
LAYOUT = {"oiio:BitsPerSample", "oiio:ColorSpace", "oiio:subimages", "openexr:chunkCount",
          "tiff:RowsPerStrip", "tiff:PlanarConfiguration", "planarconfig", "dpx:ImageDescriptor"}

TRANSFERS = {
    "log": ("KodakLog", "Printing density"),
    "linear": ("Linear", "Linear"),
}


def carry_metadata(oiio, like, layout, out_format):
    # Reading its header again costs tens of microseconds.
    try:
        source, source_format = file_header(oiio, like)
    except Refusal:
        return False
    same_format = source_format == out_format
    for attribute in source.extra_attribs:
        name = attribute.name
        if name in LAYOUT:
            continue
        # Compression names mean different things to different writers.
        if name == "compression" and not same_format:
            continue
        # A rational read back does not set again under its own type description.
        kind = oiio.TypeRational if str(attribute.type) == "rational2i" else attribute.type
        layout.attribute(name, kind, attribute.value)
    return same_format


def base_compression(name):
    return name.split(":")[0].lower()


def check_compression(oiio, out_format, out, asked):
    """The writer takes a name it does not know silently: read back what it wrote."""
    try:
        written, _ = file_header(oiio, out)
    except Refusal as e:
        raise Refusal("cannot read it back to see its compression: %s" % e)
    got = written.get_string_attribute("compression")
    # Formats that record no compression cannot be checked.
    if got and base_compression(got) != base_compression(asked):
        raise Refusal("the %s writer does not know compression %s" % (out_format, asked))


def write(oiio, np, samples, kind, width, height, planes, transfer, like, out_format, out, compression):
    width, height, planes = int(width), int(height), int(planes)
    if kind not in TYPES and kind not in ("half", "float"):
        raise Refusal("unknown sample type %s" % kind)
    pixels = read_raw(samples, np, "<u2" if kind in TYPES else "<f4", height, width, planes)
    output = oiio.ImageOutput.create(out_format)
    if output is None:
        raise Refusal(oiio.geterror() or "OpenImageIO cannot write these files")
    if kind in TYPES:
        maxval = (1 << TYPES[kind]) - 1
        if maxval not in (255, 65535):
            pixels = code_table(np, maxval, True)[pixels]
        layout = oiio.ImageSpec(width, height, planes, "uint8" if kind == "uint8" else "uint16")
        data = pixels.astype(np.uint8) if kind == "uint8" else pixels
    else:
        layout = oiio.ImageSpec(width, height, planes, kind)
        data = pixels.astype(np.float16) if kind == "half" else pixels
    if planes in (2, 4):
        layout.alpha_channel = planes - 1
        layout.attribute("oiio:UnassociatedAlpha", 1)
        layout.channelnames = ("Y", "A") if planes == 2 else ("R", "G", "B", "A")
    elif planes == 1:
        layout.channelnames = ("Y",)
    kept = like != "-" and carry_metadata(oiio, like, layout, output.format_name())
    if compression != "-":
        layout.attribute("compression", compression)
    elif not kept and output.format_name() == "openexr":
        # Lossless and the cheapest to write of film scans' grain.
        layout.attribute("compression", "piz")
    if kind in ("uint10", "uint12"):
        layout.attribute("oiio:BitsPerSample", TYPES[kind])
    if transfer in TRANSFERS:
        colour_space, dpx = TRANSFERS[transfer]
        if output.format_name() == "dpx":
            # The DPX writer would take a log colour space for "logarithmic";
            # Cineon codes are printing density.
            layout.erase_attribute("oiio:ColorSpace")
            layout.attribute("dpx:Transfer", dpx)
            layout.attribute("dpx:Colorimetric", dpx)
        else:
            layout.attribute("oiio:ColorSpace", colour_space)
    if not output.open(out, layout):
        raise Refusal(output.geterror() or "cannot open it for writing")
    ok = output.write_image(data)
    ok = output.close() and ok
    if not ok:
        raise Refusal(output.geterror() or "cannot write it")
    if compression != "-":
        check_compression(oiio, output.format_name(), out, compression)


def threads(oiio, count):
    if count is not None:
        count = int(count)
        if count < 0:
            raise Refusal("threads %d" % count)
        oiio.attribute("threads", count)
        oiio.attribute("exr_threads", count)
    print("threads", oiio.get_int_attribute("threads"))
    print("exr_threads", oiio.get_int_attribute("exr_threads"))


def quiet():
    # Nothing may reach the caller's terminal but the one line of answer.
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)


def run(arguments):
    try:
        import numpy as np
        import OpenImageIO as oiio
    except ImportError as e:
        raise Refusal("OpenImageIO's Python module is not installed (%s)" % e)
    if len(arguments) == 3 and arguments[0] == "read":
        read(oiio, np, arguments[1], arguments[2])
    elif len(arguments) == 11 and arguments[0] == "write":
        write(oiio, np, *arguments[1:])
    elif len(arguments) in (1, 2) and arguments[0] == "threads":
        threads(oiio, arguments[1] if len(arguments) == 2 else None)
    else:
        raise Refusal("usage: oiio_bridge.py read IN FOLDER | write SAMPLES TYPE WIDTH HEIGHT CHANNELS TRANSFER LIKE "
                      "FORMAT OUT COMPRESSION | threads [N] | serve")


def answer(arguments):
    try:
        run(arguments)
        print("ok")
    except Refusal as e:
        print("error", one_line(e))
    except Exception as e:  # an answer, whatever happened
        print("error", one_line("%s: %s" % (type(e).__name__, e)))


class Connection:
    """Standard input both ways, waiting on it when it is non-blocking."""

    def __init__(self, fd):
        self.fd, self.pending = fd, b""

    def take(self, size):
        while len(self.pending) < size:
            select.select([self.fd], [], [])
            try:
                chunk = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                continue
            if not chunk:
                return None
            self.pending += chunk
        data, self.pending = self.pending[:size], self.pending[size:]
        return data

    def string(self):
        header = self.take(8)
        return None if header is None else self.take(struct.unpack("<Q", header)[0])

    def send(self, data):
        data = memoryview(struct.pack("<Q", len(data)) + data)
        while data:
            select.select([], [self.fd], [])
            try:
                data = data[os.write(self.fd, data):]
            except BlockingIOError:
                pass


def serve():
    connection = Connection(0)
    # Standard output may be that same socket: only answers go there.
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    while True:
        count = connection.take(8)
        if count is None:
            return
        arguments = []
        for _ in range(struct.unpack("<Q", count)[0]):
            argument = connection.string()
            if argument is None:
                return
            arguments.append(os.fsdecode(argument))
        captured = io.StringIO()
        sys.stdout = captured
        try:
            answer(arguments)
        finally:
            sys.stdout = sys.__stdout__
        connection.send(captured.getvalue().encode("utf-8", "surrogateescape"))


if __name__ == "__main__":
    quiet()
    if sys.argv[1:] == ["serve"]:
        serve()
    else:
        answer(sys.argv[1:])
        sys.stdout.flush()
