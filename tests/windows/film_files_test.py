# film_files_test.py WINE-RUN STATE FILTERHOST MODULE CASES-FOLDER WORK-FOLDER
# `filterhost apply` on the formats of film work, as a user runs it on files
# other tools made: the samples written against the native build's
# conversion (film_cases.txt), Cineon files written by filterhost and read
# back, black and white from the input's header, the log DPX round trip
# through a float EXR, metadata carried, every film and TV field into each
# format that holds it and back, the output's compression, untouched samples
# bit-identical, alpha by each format's convention, the warnings for samples
# made NaN or infinite and for a header that says the run's transfer already,
# the parts of a stereo plate, and hostile files. Files are made and read
# with OpenImageIO's own Python module; Cineon inputs come from the case
# files, as it writes none. Each section is a function: one that breaks off
# is counted as a failure, and the others still run.
import os
import shutil
import subprocess
import sys
import traceback

import numpy as np
import OpenImageIO as oiio

runner, state, filterhost, module, cases, work = sys.argv[1:7]
MAXVAL = {"uint8": 255, "uint10": 1023, "uint12": 4095, "uint16": 65535}
failures = []
passed = 0


def check(condition, what):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)
    return condition


def apply(*arguments):
    run = subprocess.run([runner, state, filterhost, "apply", module] + [str(a) for a in arguments],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return run.returncode, run.stdout.replace("\r", ""), run.stderr.replace("\r", "")


def read_pam(path):
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    keys = dict(line.split(None, 1) for line in data[3:end - 7].decode().splitlines() if line)
    w, h, d, m = (int(keys[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    codes = np.frombuffer(data, ">u1" if m < 256 else ">u2", w * h * d, end)
    return codes.reshape(h, w, d).astype(np.uint32), m


def write_file(path, pixels, kind, attributes=(), compression=None, associated=False):
    """pixels: codes (integers) or floats, H x W x C; alpha unassociated (straight) unless `associated`."""
    h, w, c = pixels.shape
    if kind in MAXVAL:
        m = MAXVAL[kind]
        layout = oiio.ImageSpec(w, h, c, "uint8" if kind == "uint8" else "uint16")
        data = pixels.astype(np.uint8) if kind == "uint8" else \
            ((pixels.astype(np.uint64) * 65535 + m // 2) // m).astype(np.uint16)
        if kind in ("uint10", "uint12"):
            layout.attribute("oiio:BitsPerSample", int(kind[4:]))
    else:
        layout = oiio.ImageSpec(w, h, c, kind)
        data = pixels.astype(np.float32)
    if c in (2, 4):
        layout.alpha_channel = c - 1
        if not associated:
            layout.attribute("oiio:UnassociatedAlpha", 1)
    if compression:
        layout.attribute("compression", compression)
    for name, type_name, value in attributes:
        layout.attribute(name, oiio.TypeDesc(type_name), value) if type_name else layout.attribute(name, value)
    out = oiio.ImageOutput.create(path)
    assert out and out.open(path, layout), oiio.geterror()
    assert out.write_image(data), out.geterror()
    out.close()


def header_of(path, config=None, part=0):
    """A file's layout and metadata (of its part `part`), from its header read afresh."""
    cache = oiio.ImageCache(True)
    cache.invalidate(path)
    header = oiio.ImageBuf(path, part, 0) if config is None else oiio.ImageBuf(path, part, 0, config)
    layout = header.nativespec()
    assert not header.has_error, header.geterror()
    cache.invalidate(path)
    return layout


def read_file(path):
    """(type, samples, attributes): codes as integers for integer files."""
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(path, config)
    assert image, oiio.geterror()
    layout = header_of(path, config)
    base, bits = layout.format.basetype, layout.get_int_attribute("oiio:BitsPerSample", 0)
    if base == oiio.UINT8:
        kind, pixels = "uint8", image.read_image(oiio.UINT8).astype(np.uint32)
    elif base == oiio.UINT16:
        kind = {10: "uint10", 12: "uint12"}.get(bits, "uint16")
        m = MAXVAL[kind]
        pixels = (image.read_image(oiio.UINT16).astype(np.uint64) * m + 32767) // 65535
    else:
        kind = "half" if base == oiio.HALF else "float"
        pixels = image.read_image(oiio.FLOAT)
    attributes = {a.name: a.value for a in layout.extra_attribs}
    image.close()
    return kind, pixels.reshape(layout.height, layout.width, layout.nchannels), attributes


# The curve at the defaults (black 95, white 685, gamma 1.0), in double
# precision, for a reference of our own.
K = 0.002 / 0.6
GAIN = 1 / (1 - 10 ** ((95 - 685) * K))
OFFSET = GAIN - 1


def log2lin(values):
    return 10 ** ((values.astype(np.float64) * 1023 - 685) * K) * GAIN - OFFSET


def clipped_by_log2lin(path):
    """Colour samples of a file of 10-bit codes that log2lin at the defaults takes below 0 or above 1."""
    codes = read_file(path)[1][..., :3]
    return int(np.sum((codes < 95) | (codes > 685)))


def lines_with(err, words):
    return [l for l in err.splitlines() if words in l]


def same(a, b):
    if a.shape != b.shape:
        return False
    if a.dtype.kind == "f" or b.dtype.kind == "f":
        a32, b32 = a.astype(np.float32), b.astype(np.float32)
        return bool(np.all((a32 == b32) | (np.isnan(a32) & np.isnan(b32))))
    return bool(np.array_equal(a, b))


# The log DPX's codes: every code in each of four rows, the second backwards.
CODES = np.tile(np.arange(1024, dtype=np.uint32).reshape(1, 1024, 1), (4, 1, 3))
CODES[1] = CODES[1, ::-1]
PIXELS16 = np.arange(24 * 16 * 3, dtype=np.uint32).reshape(16, 24, 3) * 97 % 65536


def scan_dpx():
    """The log DPX of CODES, as a scanner writes it; made by the first section that needs it."""
    scan = os.path.join(work, "scan.dpx")
    if not os.path.exists(scan):
        write_file(scan, CODES, "uint10", [("dpx:Transfer", None, "Printing density")])
    return scan


# ---- formats x depths x directions against the native conversion ----------
def conversions(rects, made_non_finite):
    # --settings-from-header cases: the input's DPX header, and the one line
    # expected on standard error when the header gives nothing usable.
    reference = [("dpx:LowData", "uint", 64), ("dpx:HighData", "uint", 940)]
    header_cases = {
        "header_dpx": (reference, None),
        "header_none": ([], "its header gives no reference black and white codes; black 95 and white 685 kept"),
        "header_inverted": ([("dpx:LowData", "uint", 940), ("dpx:HighData", "uint", 64)],
                            "its reference codes 940 and 64 are not a black and a white point within 1..1023; "
                            "black 95 and white 685 kept"),
        "header_flag_wins": (reference, None),
        # Our writer's 0..1023 is the code range, not reference points.
        "header_cin": ([], "its reference codes 0 and 1023 are not a black and a white point"),
    }
    for line in open(os.path.join(cases, "film_cases.txt")):
        name, source, in_type, in_format, expected, out_type, out_format, *flags = line.split()
        path_in = os.path.join(work, name + "_in." + in_format)
        attributes, header_line = header_cases.get(name, ([], None))
        if source.endswith(".cin"):
            shutil.copyfile(os.path.join(cases, source), path_in)
        elif source.endswith(".pam"):
            codes, _ = read_pam(os.path.join(cases, source))
            write_file(path_in, codes, in_type, attributes)
        else:
            _, floats, _ = read_file(os.path.join(cases, source))
            write_file(path_in, floats, in_type)
        path_out = os.path.join(work, name + "_out." + out_format)
        status, out, err = apply(path_in, path_out, *flags)
        if not check(status == 0, "%s: status %d: %s%s" % (name, status, out, err)):
            continue
        kind, got, _ = read_file(path_out)
        check(kind == out_type, "%s: the output holds %s samples, not %s" % (name, kind, out_type))
        want = read_pam(os.path.join(cases, expected))[0] if expected.endswith(".pam") else \
            read_file(os.path.join(cases, expected))[1]
        check(same(got, want), "%s: %d samples differ from the native conversion" % (
            name, int(np.sum(got.astype(np.float64) != want.astype(np.float64))) if got.shape == want.shape else -1))
        if name in header_cases:
            said = [l for l in err.splitlines() if "kept" in l]
            check(len(said) == (1 if header_line else 0) and (not header_line or header_line in said[0]),
                  "%s: an unusable header is said in one line, a usable one not at all: %s" % (name, err))
        clipped = [l for l in err.splitlines() if "were clipped" in l]
        if out_type in ("float", "half"):
            check(not clipped, "%s: a float output reports clipping: %s" % (name, err))
        elif name == "dpx10_png":
            wanted = clipped_by_log2lin(path_in)
            check(len(clipped) == 1 and clipped[0].split()[1] == str(wanted) and "--depth 32" in clipped[0],
                  "%s: the clipping of %d samples is said in one line: %s" % (name, wanted, err))
        # What the run made NaN or infinite, said once with its count: in a float
        # output as it is; in an integer one, lin2log of a float document's
        # values at or below -OFFSET, whose log is of a negative number or 0.
        inside = np.ones(got.shape[:2], bool)
        if "--rect" in flags:
            inside = np.zeros(got.shape[:2], bool)
            inside[5:50, 7:40] = True
        if out_type in ("float", "half"):
            count = int(np.sum(~np.isfinite(got[..., :3].astype(np.float32))))
        elif in_type in ("float", "half") and "--depth" not in flags and "lin2log" in flags:
            _, before, _ = read_file(path_in)
            colour = before[..., :3].astype(np.float32)
            if before.shape[2] == 4 and in_format == "exr":
                alpha = before[..., 3:4].astype(np.float32)
                colour = np.where(alpha > 0, colour / np.where(alpha > 0, alpha, np.float32(1)), colour)
            count = int(np.sum(colour[inside] <= -OFFSET))
        else:
            count = 0
        made = lines_with(err, "became NaN or infinite")
        made_non_finite[name] = count
        check(len(made) == (1 if count else 0) and (not count or made[0].split()[1] == str(count)),
              "%s: %d samples made NaN or infinite, said as: %s" % (name, count, made))
        if "--rect" in flags:
            rects[name] = (path_in, path_out)


# ---- untouched samples: outside --rect and alpha, bit for bit ----------------
def untouched_samples(rects):
    for name, (path_in, path_out) in rects.items():
        _, before, _ = read_file(path_in)
        _, after, _ = read_file(path_out)
        inside = np.zeros(before.shape[:2], bool)
        inside[5:50, 7:40] = True
        check(same(before[~inside], after[~inside]), name + ": samples outside --rect changed")
        if before.shape[2] == 4:
            check(same(before[:, :, 3], after[:, :, 3]), name + ": alpha changed")
        check(not same(before[inside], after[inside]), name + ": the rectangle was converted")


# ---- alpha by each format's convention ---------------------------------------
def alpha_conventions():
    # One picture two ways: a PNG's 16-bit codes with straight colour, an EXR's
    # floats with the colour premultiplied, colour 0 under alpha 0 in both. The
    # plug-in converts the same straight colour from either; an EXR output holds
    # it premultiplied again, a PNG straight.
    picture = np.random.default_rng(21).integers(0, 65536, size=(12, 20, 4)).astype(np.uint32)
    picture[0, :5, 3] = [0, 1, 32768, 65535, 0]
    picture[..., :3][picture[..., 3] == 0] = 0
    straight_png, premultiplied_exr = os.path.join(work, "alpha_straight.png"), os.path.join(work, "alpha_premultiplied.exr")
    write_file(straight_png, picture, "uint16")
    fractions = picture.astype(np.float32) / np.float32(65535)
    premultiplied = fractions.copy()
    premultiplied[..., :3] *= fractions[..., 3:4]
    write_file(premultiplied_exr, premultiplied, "float")
    outputs = {}
    for source, target, flags in [(straight_png, "from_png.exr", ["--direction", "log2lin"]),
                                  (premultiplied_exr, "from_exr.exr", ["--direction", "log2lin"]),
                                  (premultiplied_exr, "from_exr_bands.exr", ["--direction", "log2lin", "--jobs", "2",
                                                                             "--band-rows", "3"]),
                                  (straight_png, "from_png.png", ["--direction", "lin2log", "--depth", "32"]),
                                  (premultiplied_exr, "from_exr.png", ["--direction", "lin2log"])]:
        status, out, err = apply(source, os.path.join(work, target), *flags)
        if check(status == 0, "alpha: %s to %s: %s%s" % (source, target, out, err)):
            outputs[target] = read_file(os.path.join(work, target))[1]
    if len(outputs) == 5:
        # log2lin of the straight colour, times alpha, within the float steps on the way.
        wanted = log2lin(fractions[..., :3]) * fractions[..., 3:4]
        for target in ("from_png.exr", "from_exr.exr"):
            got = outputs[target]
            check(np.allclose(got[..., :3], wanted, rtol=1e-5, atol=1e-6) and same(got[..., 3], fractions[..., 3]),
                  "alpha: %s holds the straight colour converted and premultiplied: %g off" % (
                      target, float(np.max(np.abs(got[..., :3] - wanted)))))
        check(same(outputs["from_exr_bands.exr"], outputs["from_exr.exr"]), "alpha: bands convert as one run does")
        png_codes, exr_codes = outputs["from_png.png"], outputs["from_exr.png"]
        check(int(np.max(np.abs(png_codes.astype(np.int64) - exr_codes))) <= 1 and same(exr_codes[..., 3], picture[..., 3]),
              "alpha: an EXR to a PNG gives straight colour, as the PNG itself does")

    # --alpha overrides what IN is taken to hold: the EXR's floats as straight
    # colour are a straight float TIFF's; the PNG's codes as premultiplied are
    # a TIFF's with associated alpha (premultiplied by its format).
    straight_tif, associated_tif = os.path.join(work, "alpha_straight.tif"), os.path.join(work, "alpha_associated.tif")
    write_file(straight_tif, premultiplied, "float")
    write_file(associated_tif, picture, "uint16", associated=True)
    taken = []
    for source, extension, flags in [(premultiplied_exr, "exr", ["--alpha", "straight"]), (straight_tif, "exr", []),
                                     (premultiplied_exr, "exr", ["--alpha", "straight", "--jobs", "2", "--band-rows", "3"]),
                                     (straight_png, "png", ["--alpha", "premultiplied"]), (associated_tif, "png", []),
                                     (straight_png, "png", [])]:
        target = os.path.join(work, "taken_%d.%s" % (len(taken), extension))
        status, out, err = apply(source, target, "--direction", "log2lin", *flags)
        taken.append(read_file(target)[1] if check(status == 0, "--alpha %s: %s%s" % (flags, out, err)) else None)
    if all(t is not None for t in taken):
        check(same(taken[0], taken[1]) and same(taken[2], taken[0]), "--alpha straight: the EXR's colour as it is")
        check(same(taken[3], taken[4]), "--alpha premultiplied: the PNG's codes as associated alpha's")
        check(not same(taken[3], taken[5]), "--alpha premultiplied changes what the plug-in sees")


# ---- the log DPX round trip through a float EXR ------------------------------
def log_round_trip():
    scan = scan_dpx()
    linear, back = os.path.join(work, "scan_linear.exr"), os.path.join(work, "scan_back.dpx")
    status, out, err = apply(scan, linear, "--direction", "log2lin")
    check(status == 0, "log2lin to EXR: status %d: %s%s" % (status, out, err))
    kind, values, attributes = read_file(linear)
    check(kind == "float" and abs(values[0, 1023, 0] - 13.5216951) < 1e-5 and values[0, 0, 0] < 0,
          "code 1023 gives 13.52 and code 0 a negative value: %s %s" % (kind, values[0, [0, 1023], 0]))
    status, out, err = apply(linear, back, "--direction", "lin2log", "--out-type", "uint10")
    check(status == 0, "lin2log to DPX: %s%s" % (out, err))
    kind, returned, attributes = read_file(back)
    check(kind == "uint10" and same(returned, CODES), "every code comes back: %d differ" % int(np.sum(returned != CODES)))
    check(attributes.get("dpx:Transfer") == "Printing density", "the DPX says printing density: %s" % attributes)
    # README's example: a TIFF keeps the highlights.
    status, out, err = apply(scan, os.path.join(work, "shot_linear.tif"), "--direction", "log2lin")
    kind, values, _ = read_file(os.path.join(work, "shot_linear.tif"))
    check(status == 0 and kind == "float" and abs(values.max() - 13.5216951) < 1e-5, "a log2lin TIFF keeps highlights")


# ---- metadata carried, transfer set -----------------------------------------
def metadata_carried():
    film = [("smpte:TimeCode", "timecode", (0x01020304, 0)), ("smpte:KeyCode", "keycode", (1, 2, 3, 4, 5, 6, 7)),
            ("Copyright", None, "Quorvex Pictures"), ("ImageDescription", None, "reel 4, take 2"),
            ("dpx:FrameRate", "float", 23.976), ("dpx:FilmEdgeCode", None, "KODAK 1234"),
            ("dpx:Transfer", None, "Linear"), ("dpx:Colorimetric", None, "Linear"), ("dpx:Signal", None, "Undefined"),
            ("dpx:FramePosition", "uint", 1001), ("dpx:SequenceLength", "uint", 240), ("Software", None, "scanner 2.1")]
    tagged = [("Artist", None, "a grader"), ("DocumentName", None, "shot 12"), ("XResolution", "float", 300.0),
              ("YResolution", "float", 300.0), ("ResolutionUnit", None, "in"), ("HostComputer", None, "grading-3"),
              ("Copyright", None, "Quorvex Pictures")]
    exr_attributes = [("owner", None, "Quorvex"), ("comments", None, "plate"), ("studio:shot", None, "sq010_0040"),
                      ("studio:take", "int", 7), ("worldToCamera", "matrix", tuple(float(i) for i in range(16))),
                      ("smpte:TimeCode", "timecode", (0x10203040, 0)), ("FramesPerSecond", "rational", (24000, 1001))]
    metadata_cases = [
        # name, input, its type and attributes, output, flags, transfer expected
        ("dpx", "meta.dpx", "uint10", film, "meta_out.dpx", ["--direction", "lin2log", "--out-type", "uint10"],
         {"dpx:Transfer": "Printing density", "dpx:Colorimetric": "Printing density"}),
        ("dpx to exr", "meta.dpx", "uint10", film, "meta_out.exr", ["--direction", "log2lin"], {"oiio:ColorSpace": "Linear"}),
        ("tiff", "tags.tif", "uint16", tagged, "tags_out.tif", ["--direction", "lin2log"], {}),
        ("exr", "attrs.exr", "half", exr_attributes, "attrs_out.exr", ["--direction", "log2lin"], {"oiio:ColorSpace": "Linear"}),
    ]
    for name, source, kind, given, target, flags, transfer in metadata_cases:
        path_in, path_out = os.path.join(work, source), os.path.join(work, target)
        if not os.path.exists(path_in):
            values = PIXELS16 * MAXVAL[kind] // 65535 if kind in MAXVAL else PIXELS16 / 65536.0
            write_file(path_in, values, kind, given)
        _, _, had = read_file(path_in)
        status, out, err = apply(path_in, path_out, *flags)
        if not check(status == 0, "metadata %s: %s%s" % (name, out, err)):
            continue
        _, _, got = read_file(path_out)
        same_format = os.path.splitext(source)[1] == os.path.splitext(target)[1]
        # Same format: everything but the transfer; else what both formats name alike.
        names = [n for n in had if same_format or ":" not in n or n.startswith("smpte:")]
        names = [n for n in names if n not in transfer and n not in ("oiio:BitsPerSample", "oiio:ColorSpace")]
        lost = [(n, had[n], got.get(n)) for n in names if got.get(n) != had[n]]
        check(not lost, "metadata %s: not carried: %s" % (name, lost))
        check(all(got.get(n) == v for n, v in transfer.items()), "metadata %s: transfer %s, not %s" % (
            name, {n: got.get(n) for n in transfer}, transfer))

    # A Cineon output takes the DPX's film information and names its source.
    status, out, err = apply(os.path.join(work, "meta.dpx"), os.path.join(work, "meta_out.cin"), "--direction", "lin2log")
    if check(status == 0, "DPX to Cineon: %s%s" % (out, err)):
        _, _, got = read_file(os.path.join(work, "meta_out.cin"))
        wanted = {"cineon:FramePosition": 1001, "cineon:SourceImageFileName": "meta.dpx", "oiio:BitsPerSample": 10}
        check(all(got.get(n) == v for n, v in wanted.items()) and abs(got.get("cineon:FrameRate", 0) - 23.976) < 1e-3,
              "DPX to Cineon: film information %s" % got)

    # A TIFF keeps the DPX's film fields in its XMP packet and gives them back to a DPX.
    meta_tif, meta_back = os.path.join(work, "meta_out.tif"), os.path.join(work, "meta_back.dpx")
    status, out, err = apply(os.path.join(work, "meta.dpx"), meta_tif, "--direction", "log2lin")
    if check(status == 0, "DPX to TIFF: %s" % err):
        status, out, err = apply(meta_tif, meta_back, "--direction", "lin2log")
        got = read_file(meta_back)[2] if check(status == 0, "TIFF to DPX: %s" % err) else {}
        in_tiff = read_file(meta_tif)[2]
        had = read_file(os.path.join(work, "meta.dpx"))[2]
        names = ("dpx:FramePosition", "dpx:SequenceLength", "dpx:FilmEdgeCode", "dpx:FrameRate")
        check(all(n in had and got.get(n) == had[n] for n in names) and
              abs(float(in_tiff.get("film:FrameRate", 0)) - 23.976) < 1e-3,
              "film fields through a TIFF: %s; the TIFF: %s" % (got, in_tiff))


# ---- every film and TV field, into each format that holds it and back -------
# As an EXR holds them: its name, OpenImageIO's type, the value; then the
# field's name in a TIFF, a DPX and a Cineon header (None where it has none).
FILM_FIELDS = [
    ("film:InputDevice", None, "Arriscan", "film:InputDevice", "dpx:InputDevice", "cineon:InputDevice"),
    ("film:InputDeviceModelNumber", None, "XT", "film:InputDeviceModelNumber", None, "cineon:InputDeviceModelNumber"),
    ("film:InputDeviceSerialNumber", None, "AS-0042", "film:InputDeviceSerialNumber", "dpx:InputDeviceSerialNumber",
     "cineon:InputDeviceSerialNumber"),
    ("film:EdgeCode", None, "0119031234567890", "film:EdgeCode", "dpx:FilmEdgeCode", "cineon:FilmEdgeCode"),
    ("film:Format", None, "Academy", "film:Format", "dpx:Format", "cineon:Format"),
    ("film:FramePosition", "uint", 1001, "film:FramePosition", "dpx:FramePosition", "cineon:FramePosition"),
    ("film:SequenceLength", "uint", 240, "film:SequenceLength", "dpx:SequenceLength", None),
    ("film:HeldCount", "uint", 2, "film:HeldCount", "dpx:HeldCount", None),
    ("FramesPerSecond", "rational", (24000, 1001), "film:FrameRate", "dpx:FrameRate", "cineon:FrameRate"),
    ("film:ShutterAngle", "float", 172.8, "film:ShutterAngle", "dpx:ShutterAngle", None),
    ("film:FrameId", None, "A001C003", "film:FrameId", "dpx:FrameId", "cineon:FrameId"),
    ("film:SlateInfo", None, "sq010 take 2", "film:SlateInfo", "dpx:SlateInfo", "cineon:SlateInfo"),
    ("film:LowData", "uint", 64, "film:LowData", "dpx:LowData", "cineon:LowData"),
    ("film:HighData", "uint", 940, "film:HighData", "dpx:HighData", "cineon:HighData"),
]


def as_held(value):
    """A rational frame rate as the decimal a DPX, Cineon file or TIFF holds."""
    return value[0] / value[1] if isinstance(value, tuple) else value


def alike(got, wanted):
    if isinstance(got, tuple) and not isinstance(wanted, tuple):
        got = got[0]  # a Cineon header's codes, one for each channel
    if isinstance(got, str) and not isinstance(wanted, str):
        try:
            got = float(got)  # a TIFF's text
        except ValueError:
            return False
    if isinstance(wanted, float) and isinstance(got, (int, float)):
        return abs(got - wanted) < 1e-3
    return got == wanted


def film_fields_carried():
    fields_exr = os.path.join(work, "fields.exr")
    write_file(fields_exr, PIXELS16 / 65536.0, "half", [(n, t, v) for n, t, v, _, _, _ in FILM_FIELDS])
    had = read_file(fields_exr)[2]
    routes = {}
    for source, target, direction in [("fields.exr", "fields.dpx", "lin2log"), ("fields.dpx", "fields_dpx.exr", "log2lin"),
                                      ("fields.exr", "fields.tif", "log2lin"), ("fields.tif", "fields_tif.exr", "lin2log"),
                                      ("fields.exr", "fields.cin", "lin2log"), ("fields.cin", "fields_cin.exr", "log2lin")]:
        status, out, err = apply(os.path.join(work, source), os.path.join(work, target), "--direction", direction)
        if check(status == 0, "film fields: %s to %s: %s%s" % (source, target, out, err)):
            routes[target] = read_file(os.path.join(work, target))[2]
    check(all(f[0] in had for f in FILM_FIELDS), "film fields: the EXR made holds them all: %s" % had)
    # Our Cineon writer gives its channels' code range as their low and high data.
    cineon_codes = {"cineon:LowData": 0, "cineon:HighData": 1023}
    for target, column in (("fields.dpx", 4), ("fields.cin", 5)):
        wanted = {f[column]: cineon_codes.get(f[column], as_held(had.get(f[0]))) for f in FILM_FIELDS if f[column]}
        got = routes.get(target, {})
        lost = [(n, v, got.get(n)) for n, v in wanted.items() if not alike(got.get(n), v)]
        check(target in routes and not lost, "film fields into %s: not carried: %s" % (target, lost))
    # OpenImageIO's reader takes a TIFF's texts for numbers where they look like one: their values are
    # checked on the way back.
    missing = [f[3] for f in FILM_FIELDS if f[3] not in routes.get("fields.tif", {})]
    check("fields.tif" in routes and not missing, "film fields into fields.tif: not carried: %s" % missing)
    # Back into an EXR, each as it was; from a Cineon file its code range.
    for target, column in (("fields_dpx.exr", 4), ("fields_tif.exr", 3), ("fields_cin.exr", 5)):
        wanted = {f[0]: cineon_codes.get(f[column], had.get(f[0])) for f in FILM_FIELDS if f[column]}
        got = routes.get(target, {})
        lost = [(n, v, got.get(n)) for n, v in wanted.items() if not alike(got.get(n), v)]
        check(target in routes and not lost, "film fields back into %s: not carried: %s" % (target, lost))


# ---- warnings: samples made NaN or infinite, and the header's transfer ------
def header_warnings(made_non_finite):
    # Said once for the output, however many bands it is converted in.
    exr_exr_in = os.path.join(work, "exr_exr_in.exr")
    status, out, err = apply(exr_exr_in, os.path.join(work, "nan_bands.exr"), "--direction", "lin2log", "--jobs", "2",
                             "--band-rows", "10")
    made = lines_with(err, "became NaN or infinite")
    check(status == 0 and made_non_finite["exr_exr"] > 0 and len(made) == 1 and
          made[0].startswith("filterhost: %d samples became NaN or infinite in " % made_non_finite["exr_exr"]) and
          made[0].endswith("nan_bands.exr (lin2log of negative or zero values)"),
          "NaN or infinity said once for a banded output: %s" % err)
    # meta.dpx says linear, scan.dpx printing density, a Cineon file KodakLog; an
    # EXR's "Linear" is its reader's guess, not its header's.
    cineon_in = os.path.join(work, "cin_exr_in.cin")
    scan, linear = scan_dpx(), os.path.join(work, "scan_linear.exr")
    transfer_cases = [
        (os.path.join(work, "meta.dpx"), ["--direction", "log2lin"], 'linear already (dpx:Transfer "Linear"); '
         "converting it log2lin as asked"),
        (os.path.join(work, "meta.dpx"), ["--direction", "log2lin", "--jobs", "2", "--band-rows", "4"],
         'linear already (dpx:Transfer "Linear"); converting it log2lin as asked'),
        (os.path.join(work, "meta.dpx"), ["--direction", "lin2log"], None),
        (scan, ["--direction", "lin2log"], 'log already (dpx:Transfer "Printing density"); converting it lin2log as asked'),
        (scan, ["--direction", "log2lin"], None),
        (cineon_in, ["--direction", "lin2log"], 'log already (oiio:ColorSpace "KodakLog"); converting it lin2log as asked'),
        (linear, ["--direction", "log2lin"], None),
    ]
    for n, (source, flags, line) in enumerate(transfer_cases):
        status, out, err = apply(source, os.path.join(work, "transfer_%d.exr" % n), *flags)
        lines = lines_with(err, "its header says")
        check(status == 0 and len(lines) == (1 if line else 0) and
              (not line or (lines[0].startswith("filterhost: ") and os.path.basename(source) in lines[0] and
                            lines[0].endswith(": its header says it is " + line))),
              "the header's transfer said once, or not at all: %s %s: %s" % (source, flags, err))


# ---- the output's compression -----------------------------------------------
def compression_of(path):
    return header_of(path).get_string_attribute("compression")


def output_compression():
    scan = scan_dpx()
    zipped = os.path.join(work, "zipped.exr")
    write_file(zipped, CODES.astype(np.float32) / 1023, "half", compression="zip")
    piz = os.path.join(work, "piz.exr")
    write_file(piz, CODES.astype(np.float32) / 1023, "half", compression="piz")
    compression_cases = [
        # (source, output, flags, compression read back)
        (scan, "from_dpx.exr", [], "piz"),
        (zipped, "from_zip.exr", [], "zip"),
        (piz, "from_piz.tif", [], "zip"),  # TIFF's own default: EXR's name means nothing to it
        (zipped, "chosen.exr", ["--compression", "dwaa"], "dwaa"),
        (scan, "chosen_level.exr", ["--compression", "zip:9"], "zip"),
        (scan, "chosen.tif", ["--compression", "lzw"], "lzw"),
    ]
    for source, target, flags, wanted in compression_cases:
        path_out = os.path.join(work, target)
        status, out, err = apply(source, path_out, "--direction", "log2lin", *flags)
        got = compression_of(path_out) if status == 0 else None
        check(got == wanted, "%s to %s %s: compression %s, not %s: %s" % (source, target, flags, got, wanted, err))
    # Every worker of a sequence writes what was asked.
    for frame in (1, 2):
        shutil.copyfile(scan, os.path.join(work, "reel.%04d.dpx" % frame))
    status, out, err = apply(os.path.join(work, "reel.####.dpx"), os.path.join(work, "reel_lin.####.exr"), "--jobs", "2",
                             "--compression", "b44")
    got = [compression_of(os.path.join(work, "reel_lin.%04d.exr" % f)) if status == 0 else None for f in (1, 2)]
    check(got == ["b44", "b44"], "a sequence's frames take --compression: %s %s" % (got, err))


# ---- files from other tools, odd and hostile files ---------------------------
def odd_and_hostile_files():
    scan = scan_dpx()
    for compression in ("zip", "lzw", "packbits", "none"):
        path = os.path.join(work, "other_%s.tif" % compression)
        write_file(path, PIXELS16, "uint16", compression=compression)
        status, out, err = apply(path, os.path.join(work, "other_%s_out.tif" % compression), "--direction", "lin2log")
        check(status == 0, "a %s TIFF is read: %s%s" % (compression, out, err))

    wide = os.path.join(work, "wide.dpx")
    write_file(wide, np.tile(np.arange(1024, dtype=np.uint32), 60)[:20000].reshape(1, 20000, 1).repeat(3, 2).repeat(2, 0),
               "uint10")
    status, out, err = apply(wide, os.path.join(work, "wide_out.dpx"), "--direction", "lin2log", "--depth", "16")
    check(status == 0, "20,000 pixels wide: %s%s" % (out, err))

    five = os.path.join(work, "five.exr")
    layout = oiio.ImageSpec(4, 4, 5, "half")
    layout.channelnames = ("R", "G", "B", "A", "Z")
    layout.alpha_channel = 3
    o = oiio.ImageOutput.create(five)
    o.open(five, layout)
    o.write_image(np.zeros((4, 4, 5), np.float32))
    o.close()
    open(os.path.join(work, "garbage.dpx"), "wb").write(b"SDPX\x1b[2J" + b"\0" * 100)
    # Cut inside their pixels: OpenImageIO reads both without an error of its own.
    scan_bytes = open(scan, "rb").read()
    open(os.path.join(work, "cut.dpx"), "wb").write(scan_bytes[:len(scan_bytes) * 2 // 3])
    lzw_bytes = open(os.path.join(work, "other_lzw.tif"), "rb").read()
    open(os.path.join(work, "cut.tif"), "wb").write(lzw_bytes[:len(lzw_bytes) * 2 // 3])
    hostile = [
        ("five channels to DPX", five, "out.dpx", [], "out.dpx: a .dpx file cannot hold the input's channels Z: pass "
         "--rgb-only"),
        ("garbage", os.path.join(work, "garbage.dpx"), "out.dpx", [], "garbage.dpx: truncated: its header needs 1408 bytes"),
        ("cut DPX", os.path.join(work, "cut.dpx"), "out.exr", [], "cut.dpx: truncated: its pixels run to byte "),
        ("cut TIFF", os.path.join(work, "cut.tif"), "out.tif", [], "cut.tif: truncated: TIFFReadEncodedStrip failed"),
        ("Cineon alpha", os.path.join(work, "tif16_alpha_exr_in.tif"), "out.cin", ["--direction", "lin2log"],
         "a Cineon file holds no alpha"),
        ("linear light to Cineon", scan, "out.cin", [], "a Cineon file holds log codes, not the linear light"),
        ("half PNG", scan, "out.png", ["--out-type", "half"], ".png files hold uint8, uint16 samples, not half"),
        ("bad depth", scan, "out.dpx", ["--depth", "12"], "--depth takes 8, 16 or 32"),
        ("bad type", scan, "out.dpx", ["--out-type", "uint32"], "--out-type takes uint8, uint10"),
        # OpenImageIO's writers fall back to their default for a name they do not know.
        ("unknown compression", scan, "out.exr", ["--compression", "zipp"],
         "out.exr: OpenImageIO could not write it: the openexr writer does not know compression zipp"),
        ("compression of a Cineon file", scan, "out.cin", ["--compression", "zip"],
         "--compression is for files OpenImageIO writes: "),
    ]
    for name, source, target, flags, message in hostile:
        path_out = os.path.join(work, target)
        open(path_out, "w").write("old")
        status, out, err = apply(source, path_out, *flags)
        lines = [l for l in err.splitlines() if l]
        check(status in (1, 2) and any(message in l for l in lines) and open(path_out).read() == "old" and
              all("\x1b" not in l for l in lines),
              "%s: status %d, %s" % (name, status, err))
        check(status == 2 or len(lines) == 1, "%s: one line: %s" % (name, err))
    # What a plate holds beside its colour, end to end: the depth channel, and
    # the overscan's windows.
    status, out, err = apply(five, os.path.join(work, "five_out.exr"), "--direction", "lin2log")
    back = header_of(os.path.join(work, "five_out.exr")) if status == 0 else None
    check(back is not None and tuple(back.channelnames) == ("R", "G", "B", "A", "Z"),
          "Z goes through to an EXR: %s" % err)
    status, out, err = apply(five, os.path.join(work, "five_out.dpx"), "--rgb-only")
    back = header_of(os.path.join(work, "five_out.dpx")) if status == 0 else None
    check(back is not None and back.nchannels == 4, "--rgb-only writes RGBA alone: %s" % err)
    overscan = os.path.join(work, "overscan.exr")
    layout = oiio.ImageSpec(48, 40, 3, "half")
    layout.x, layout.y, layout.full_width, layout.full_height = 16, 8, 64, 64
    o = oiio.ImageOutput.create(overscan)
    o.open(overscan, layout)
    o.write_image(np.full((40, 48, 3), 0.25, np.float32))
    o.close()
    status, out, err = apply(overscan, os.path.join(work, "overscan_out.exr"), "--direction", "lin2log")
    got = header_of(os.path.join(work, "overscan_out.exr")) if status == 0 else None
    check(got is not None and (got.x, got.y, got.width, got.height, got.full_x, got.full_y, got.full_width,
                               got.full_height) == (16, 8, 48, 40, 0, 0, 64, 64), "windows go through: %s" % err)


def write_parts(path, parts):
    """parts: (name, channels, type, pixels); one display window for all, as OpenEXR asks."""
    layouts = []
    for name, channels, kind, pixels in parts:
        layout = oiio.ImageSpec(pixels.shape[1], pixels.shape[0], len(channels), kind)
        layout.channelnames = channels
        layout.alpha_channel = channels.index("A") if "A" in channels else -1
        layout.attribute("name", name)
        layouts.append(layout)
    o = oiio.ImageOutput.create(path)
    assert o.open(path, layouts), o.geterror()
    for n, (layout, part) in enumerate(zip(layouts, parts)):
        assert n == 0 or o.open(path, layout, "AppendSubimage"), o.geterror()
        o.write_image(part[3])
    o.close()


def read_parts(path):
    """[(name, channels, samples as stored)]"""
    image = oiio.ImageInput.open(path)
    assert image, oiio.geterror()
    parts = []
    n = 0
    while image.seek_subimage(n, 0):
        layout = header_of(path, part=n)
        parts.append((layout.get_string_attribute("name"), tuple(layout.channelnames),
                      image.read_image(n, 0, 0, layout.nchannels, oiio.UNKNOWN)))
        n += 1
    image.close()
    return parts


# ---- parts: a stereo plate with a depth part between its eyes ----------------
# Each part that holds colour is converted as it would be alone, the others
# copied as they are, and the choice is said once.
def stereo_parts():
    rng = np.random.RandomState(7)
    stereo = os.path.join(work, "stereo.exr")
    write_parts(stereo, [("left", ("R", "G", "B"), "half", rng.uniform(0.02, 0.9, (12, 20, 3)).astype(np.float32)),
                         ("depth", ("Z",), "float", rng.uniform(1, 100, (12, 20, 1)).astype(np.float32)),
                         ("right", ("R", "G", "B", "A"), "half", rng.uniform(0.02, 0.9, (12, 20, 4)).astype(np.float32))])
    source_parts = read_parts(stereo)
    alone = {}
    for name in ("left", "right"):
        path_out = os.path.join(work, "stereo_%s.exr" % name)
        status, out, err = apply(stereo, path_out, "--direction", "lin2log", "--parts", name, "--rgb-only")
        alone[name] = read_parts(path_out)[0][2] if check(status == 0, "--parts %s --rgb-only: %s" % (name, err)) else None
    for flags, converted, said in (([], ("left", "right"), "converting parts left, right; copying depth as it is"),
                                   (["--parts", "right"], ("right",), "converting part right; copying left, depth")):
        path_out = os.path.join(work, "stereo_out.exr")
        status, out, err = apply(stereo, path_out, "--direction", "lin2log", *flags)
        got = read_parts(path_out) if status == 0 else []
        check([p[:2] for p in got] == [p[:2] for p in source_parts], "%s: every part, in order: %s" % (flags, err))
        check(len(lines_with(err, said)) == 1, "%s: the choice is said: %s" % (flags, err))
        for (name, _, samples), (_, _, before) in zip(got, source_parts):
            expected = alone[name] if name in converted else before
            check(expected is not None and np.array_equal(samples, expected),
                  "%s: part %s %s" % (flags, name, "converted as alone" if name in converted else "as it was"))
    for flags, message in ((["--parts", "depth"], "stereo.exr: its part depth holds no R, G and B to convert"),
                           (["--parts", "centre"], "stereo.exr has no part centre (its parts: left, depth, right)"),
                           (["--parts", "left,right", "--rgb-only"], "--rgb-only writes one part's colour")):
        path_out = os.path.join(work, "stereo_refused.exr")
        open(path_out, "w").write("old")
        status, out, err = apply(stereo, path_out, *flags)
        check(status == 1 and lines_with(err, message) and len(err.splitlines()) == 1 and open(path_out).read() == "old",
              "%s refused in one line: %d %s" % (flags, status, err))
    for frame in (1, 2, 3):
        shutil.copyfile(stereo, os.path.join(work, "stereo_reel.%04d.exr" % frame))
    status, out, err = apply(os.path.join(work, "stereo_reel.####.exr"), os.path.join(work, "stereo_reel_out.####.exr"),
                             "--direction", "lin2log", "--jobs", "2")
    check(status == 0 and len(lines_with(err, "converting parts left, right")) == 1 and
          [p[2].tobytes() for p in read_parts(os.path.join(work, "stereo_reel_out.0002.exr"))] ==
          [alone["left"].tobytes(), source_parts[1][2].tobytes(), alone["right"].tobytes()],
          "a sequence of stereo frames, its choice said once: %d %s" % (status, err))


# ---- a damaged frame of a sequence fails by name; the others are written -----
def damaged_sequence():
    scan = scan_dpx()
    scan_bytes = open(scan, "rb").read()
    for frame in (1, 2, 3):
        shutil.copyfile(scan, os.path.join(work, "cut_reel.%04d.dpx" % frame))
    open(os.path.join(work, "cut_reel.0002.dpx"), "wb").write(scan_bytes[:len(scan_bytes) // 2])
    status, out, err = apply(os.path.join(work, "cut_reel.####.dpx"), os.path.join(work, "cut_reel_lin.####.exr"))
    written = [os.path.exists(os.path.join(work, "cut_reel_lin.%04d.exr" % f)) for f in (1, 2, 3)]
    check(status == 1 and written == [True, False, True] and "frame 2: " in err and "truncated" in err,
          "a cut frame fails by name: %d %s %s" % (status, written, err))


def last_round_threads():
    """The frames of a sequence's last round write their files on several threads: what a run on one writes."""
    tall = np.arange(256 * 64 * 3, dtype=np.uint32).reshape(256, 64, 3) * 7 % 1024
    for frame, pixels in ((1, tall), (2, tall[::-1])):
        write_file(os.path.join(work, "tall.%04d.dpx" % frame), pixels, "uint10")
    for extension in ("exr", "tif"):
        status, out, err = apply(os.path.join(work, "tall.####.dpx"), os.path.join(work, "tall_lin.####." + extension),
                                 "--direction", "log2lin", "--jobs", "6")
        check(status == 0, "a last round to %s with threads to spare: %s%s" % (extension, out, err))
        for frame in (1, 2):
            one = os.path.join(work, "tall_one.%04d.%s" % (frame, extension))
            status, out, err = apply(os.path.join(work, "tall.%04d.dpx" % frame), one, "--direction", "log2lin",
                                     "--jobs", "1")
            many = os.path.join(work, "tall_lin.%04d.%s" % (frame, extension))
            if status != 0 or not os.path.exists(many):
                check(False, "frame %d to %s: %s" % (frame, extension, err))
                continue
            # Each holds its time of writing.
            (kind_a, a, tags_a), (kind_b, b, tags_b) = read_file(many), read_file(one)
            tags_a.pop("DateTime", None)
            tags_b.pop("DateTime", None)
            check(kind_a == kind_b and same(a, b) and tags_a == tags_b,
                  "frame %d to %s on several threads: what one writes" % (frame, extension))


def run(section, *arguments):
    """A section that breaks off is one failure; the sections after it still run."""
    try:
        section(*arguments)
    except Exception:
        traceback.print_exc()
        check(False, "%s broke off: %s" % (section.__name__, traceback.format_exc().splitlines()[-1]))


def no_temporary_files():
    leftovers = [f for f in os.listdir(work) if ".tmp" in f]
    check(not leftovers, "no temporary files left: %s" % leftovers)


def main():
    shutil.rmtree(work, ignore_errors=True)
    run(os.makedirs, work)
    rects, made_non_finite = {}, {}
    run(conversions, rects, made_non_finite)
    run(untouched_samples, rects)
    run(alpha_conventions)
    run(log_round_trip)
    run(metadata_carried)
    run(film_fields_carried)
    run(header_warnings, made_non_finite)
    run(output_compression)
    run(odd_and_hostile_files)
    run(stereo_parts)
    run(damaged_sequence)
    run(last_round_threads)
    run(no_temporary_files)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


sys.exit(main())
