# filterhost's bridge to OpenImageIO: image files of any format it knows in
# and out of our own PAM and PFM files, with the samples exactly as the file
# holds them and its metadata carried across.
#
#   oiio_bridge.py read IN FOLDER
#       writes FOLDER/samples.pam (integers, MAXVAL the file's own range) or
#       FOLDER/samples.pfm (floats) with FOLDER/alpha.pfm beside it when the
#       image has alpha, and prints "format NAME", "type TYPE", a line
#       "header NAME VALUE" for each of HEADER the file has, then "ok".
#   oiio_bridge.py write SAMPLES TYPE TRANSFER LIKE OUT [ALPHA]
#       writes OUT, by its extension, from those files: TYPE uint8, uint10,
#       uint12, uint16, half or float; TRANSFER log, linear or kept; LIKE the
#       file whose metadata OUT takes, or "-".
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


def write_pam(path, codes, maxval):
    height, width, depth = codes.shape
    tuple_type = ["GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"][depth - 1]
    header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
        width, height, depth, maxval, tuple_type)
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(codes.astype(">u1" if maxval < 256 else ">u2").tobytes())


def write_pfm(path, values):
    height, width, planes = values.shape
    with open(path, "wb") as f:
        f.write(("%s\n%d %d\n-1.0\n" % ("PF" if planes == 3 else "Pf", width, height)).encode("ascii"))
        f.write(values[::-1].astype("<f4").tobytes())


def header_fields(data, count):
    """The first `count` whitespace-separated fields and where the pixels start."""
    fields, at = [], 0
    while len(fields) < count:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at].decode("ascii"))
    return fields, at + 1


def read_pam(path, np):
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    keys = dict(line.split(None, 1) for line in data[3:end - 7].decode("ascii").splitlines() if line)
    width, height, depth, maxval = (int(keys[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    codes = np.frombuffer(data, ">u1" if maxval < 256 else ">u2", width * height * depth, end)
    return codes.reshape(height, width, depth).astype(np.uint16), maxval


def read_pfm(path, np):
    data = open(path, "rb").read()
    (kind, width, height, scale), start = header_fields(data, 4)
    planes = 3 if kind == "PF" else 1
    order = "<f4" if float(scale) < 0 else ">f4"
    values = np.frombuffer(data, order, int(width) * int(height) * planes, start)
    return values.reshape(int(height), int(width), planes)[::-1].astype(np.float32)


# Header fields filterhost uses itself: reference codes for
# --settings-from-header, origination and film information for a Cineon output.
HEADER = ["dpx:LowData", "dpx:HighData", "cineon:LowData", "cineon:HighData", "ImageDescription"] + [
    prefix + name for prefix in ("dpx:", "cineon:") for name in (
        "InputDevice", "InputDeviceModelNumber", "InputDeviceSerialNumber", "FilmEdgeCode", "Format",
        "FramePosition", "FrameRate", "FrameId", "SlateInfo")]


def read(oiio, np, source, folder):
    # Alpha as the file stores it: PNG and TIFF readers would premultiply.
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(source, config)
    if image is None:
        raise Refusal(oiio.geterror() or "OpenImageIO cannot read it")
    layout = image.spec()
    format_name = image.format_name()
    channel_layout(layout)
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
    if maxval:
        if maxval not in (255, 65535):
            # OpenImageIO widens 10 and 12-bit codes to 16 bits by bit
            # replication; the nearest code undoes that exactly.
            pixels = (pixels.astype(np.uint32) * maxval + 32767) // 65535
        write_pam(os.path.join(folder, "samples.pam"), pixels, maxval)
    else:
        colour = pixels[:, :, :3] if layout.nchannels >= 3 else pixels[:, :, :1]
        write_pfm(os.path.join(folder, "samples.pfm"), colour)
        if layout.alpha_channel >= 0:
            write_pfm(os.path.join(folder, "alpha.pfm"), pixels[:, :, layout.alpha_channel:layout.alpha_channel + 1])
    print("format", format_name)
    print("type", kind)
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
    source = oiio.ImageInput.open(like)
    if source is None:
        oiio.geterror()
        return
    same_format = source.format_name() == out_format
    for attribute in source.spec().extra_attribs:
        name = attribute.name
        if name in LAYOUT:
            continue
        # Compression names mean different things to different writers.
        if name == "compression" and not same_format:
            continue
        # A rational read back does not set again under its own type description.
        kind = oiio.TypeRational if str(attribute.type) == "rational2i" else attribute.type
        layout.attribute(name, kind, attribute.value)
    source.close()


def write(oiio, np, samples, kind, transfer, like, out, alpha):
    if samples.endswith(".pam"):
        codes, maxval = read_pam(samples, np)
        pixels = codes
    else:
        pixels = read_pfm(samples, np)
        if alpha:
            pixels = np.concatenate([pixels, read_pfm(alpha, np)], axis=2)
        maxval = 0
    height, width, planes = pixels.shape
    output = oiio.ImageOutput.create(out)
    if output is None:
        raise Refusal(oiio.geterror() or "OpenImageIO cannot write these files")
    if kind in TYPES:
        if maxval != (1 << TYPES[kind]) - 1:
            raise Refusal("%s samples with MAXVAL %d" % (kind, maxval))
        if maxval not in (255, 65535):
            pixels = (pixels.astype(np.uint32) * 65535 + maxval // 2) // maxval
        layout = oiio.ImageSpec(width, height, planes, "uint8" if kind == "uint8" else "uint16")
        data = pixels.astype(np.uint8 if kind == "uint8" else np.uint16)
    else:
        layout = oiio.ImageSpec(width, height, planes, kind)
        data = pixels.astype(np.float16 if kind == "half" else np.float32)
    if planes in (2, 4):
        layout.alpha_channel = planes - 1
        layout.attribute("oiio:UnassociatedAlpha", 1)
        layout.channelnames = ("Y", "A") if planes == 2 else ("R", "G", "B", "A")
    elif planes == 1:
        layout.channelnames = ("Y",)
    if like != "-":
        carry_metadata(oiio, like, layout, output.format_name())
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
    elif len(arguments) in (6, 7) and arguments[0] == "write":
        write(oiio, np, *arguments[1:6], arguments[6] if len(arguments) == 7 else None)
    else:
        raise Refusal("usage: oiio_bridge.py read IN FOLDER | write SAMPLES TYPE TRANSFER LIKE OUT [ALPHA] | serve")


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
