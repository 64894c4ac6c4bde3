#!/usr/bin/env python3
"""Runs every JPEG of the folders given through the five transforms with
Quillon and with `jpegtran -copy all -trim`, and compares what they wrote.

    bench/corpus_compare.py [--quill PATH] [--jobs N] [--details FILE] FOLDER...

For each photo and transform:
  pixels     djpeg's output of Quillon's file against that of jpegtran's
  tags       exiftool's tags of Quillon's file against the original's: only
             the orientation (as the orientation table says), the EXIF and XMP
             pixel dimensions (the new frame size when it changed), the thumbnail
             and the trailer's offsets may change; no new warning
  thumbnail  the EXIF thumbnail of Quillon's file against the original's
             turned by jpegtran (pixels)
The folders are read, never written; nothing is downloaded. Needs jpegtran,
djpeg (libjpeg-turbo-progs) and exiftool (libimage-exiftool-perl).
"""

import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

TRANSFORMS = [  # quill switch, jpegtran arguments, transform code
    ("r", ["-rotate", "90"], 1),
    ("l", ["-rotate", "270"], 3),
    ("u", ["-rotate", "180"], 2),
    ("v", ["-flip", "vertical"], 4),
    ("h", ["-flip", "horizontal"], 5),
]

# Rows: orientation found 1..8; columns: transform code 1..5.
ORIENTATION_AFTER = [
    [1, 1, 1, 1, 1],
    [7, 4, 5, 3, 1],
    [6, 1, 8, 2, 4],
    [5, 2, 7, 1, 3],
    [2, 7, 4, 6, 8],
    [1, 8, 3, 5, 7],
    [4, 5, 2, 8, 6],
    [3, 6, 1, 7, 5],
]

# Tags that a transform changes, or that describe the file rather than the photo.
CHANGING_GROUPS = {"File", "System", "Composite", "ExifTool"}
CHANGING_TAGS = {"Orientation", "ExifImageWidth", "ExifImageHeight", "ThumbnailOffset", "ThumbnailLength",
                 "ThumbnailImage", "MPImageStart", "MPImageLength", "ImageWidth", "ImageHeight"}


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def pixels(path):
    r = run(["djpeg", "-pnm", path])
    if r.returncode == 0 and r.stdout:
        return r.stdout
    # CMYK has no PNM form: the samples as stored
    r = run(["djpeg", "-bmp", path])
    return r.stdout if r.returncode == 0 and r.stdout else None


def tags_of(paths):
    r = run(["exiftool", "-j", "-a", "-G1", "-n", "-s", "-b", "-x", "ThumbnailImage", "-x", "PreviewImage"]
            + paths)
    try:
        data = json.loads(r.stdout or b"[]")
    except json.JSONDecodeError:
        return {}
    return {os.path.basename(d["SourceFile"]): d for d in data}


def comparable(tags):
    out = {}
    for key, value in tags.items():
        group, _, name = key.partition(":")
        if not name or group in CHANGING_GROUPS or name in CHANGING_TAGS or group.startswith("MPF"):
            continue
        out[key] = value
    return out


def orientation(tags):
    return tags.get("IFD0:Orientation")


def thumbnail(path, work):
    out = os.path.join(work, os.path.basename(path) + ".thumb.jpg")
    with open(out, "wb") as f:
        r = subprocess.run(["exiftool", "-b", "-ThumbnailImage", path], stdout=f, stderr=subprocess.DEVNULL)
    return out if r.returncode == 0 and os.path.getsize(out) > 0 else None


def check_photo(photo, quill):
    results = []
    work = tempfile.mkdtemp(prefix="quill-corpus-")
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + "/config", XDG_STATE_HOME=work + "/state",
               XDG_CACHE_HOME=work + "/cache", XDG_DATA_HOME=work + "/data", LC_ALL="C.UTF-8")
    try:
        original = os.path.join(work, "original.jpg")
        shutil.copyfile(photo, original)
        names = ["original.jpg"]
        runs = {}
        for switch, jt_args, code in TRANSFORMS:
            jt = os.path.join(work, "jt_%s.jpg" % switch)
            q = os.path.join(work, "q_%s.jpg" % switch)
            rj = run(["jpegtran", "-copy", "all", "-trim"] + jt_args + ["-outfile", jt, original])
            jt_ok = rj.returncode in (0, 2) and os.path.exists(jt) and os.path.getsize(jt) > 0
            shutil.copyfile(original, q)
            rq = run([quill, "-" + switch, "-s", q], env=env, timeout=300)
            q_ok = rq.returncode == 0
            runs[switch] = (jt, jt_ok, rj.returncode, q, q_ok, rq.stderr.decode(errors="replace").strip())
            names += [os.path.basename(jt)] if jt_ok else []
            names += [os.path.basename(q)] if q_ok else []
        tags = tags_of([os.path.join(work, n) for n in names])
        before = tags.get("original.jpg", {})
        thumb_before = thumbnail(original, work)
        for switch, jt_args, code in TRANSFORMS:
            jt, jt_ok, jt_rc, q, q_ok, q_error = runs[switch]
            r = {"file": photo, "transform": switch, "jpegtran": jt_ok, "jpegtran_warned": jt_rc == 2,
                 "quill": q_ok, "error": q_error, "problems": []}
            if q_ok and not jt_ok:
                r["problems"].append("jpegtran refuses, quill turned")
            if q_ok and jt_ok:
                pj, pq = pixels(jt), pixels(q)
                if pj is None or pq is None:
                    r["problems"].append("djpeg cannot decode")
                elif pj != pq:
                    r["problems"].append("pixels differ")
            if q_ok:
                after = tags.get(os.path.basename(q), {})
                jt_tags = tags.get(os.path.basename(jt), {}) if jt_ok else {}
                lost = [k for k in comparable(before) if k not in comparable(after)]
                changed = [k for k, v in comparable(before).items() if k in after and after[k] != v]
                added = [k for k in comparable(after) if k not in comparable(before)]
                if lost:
                    r["problems"].append("tags lost: " + ", ".join(lost[:8]))
                if changed:
                    r["problems"].append("tags changed: " + ", ".join(changed[:8]))
                if added:
                    r["problems"].append("tags added: " + ", ".join(added[:8]))
                o = orientation(before)
                if isinstance(o, int) and 1 <= o <= 8 and orientation(after) != ORIENTATION_AFTER[o - 1][code - 1]:
                    r["problems"].append("orientation %s, expected %s" % (orientation(after),
                                                                        ORIENTATION_AFTER[o - 1][code - 1]))
                frame_before = (before.get("File:ImageWidth"), before.get("File:ImageHeight"))
                frame_after = (after.get("File:ImageWidth"), after.get("File:ImageHeight"))
                # EXIF's and XMP's alike
                for key, value in before.items():
                    name = key.partition(":")[2]
                    if name not in ("ExifImageWidth", "ExifImageHeight"):
                        continue
                    now = frame_after[0] if name == "ExifImageWidth" else frame_after[1]
                    expected = now if frame_after != frame_before else value
                    if after.get(key) != expected:
                        r["problems"].append("%s %s, expected %s" % (key, after.get(key), expected))
                warnings = {v for k, v in after.items() if k.endswith(":Warning")}
                known = {v for k, v in before.items() if k.endswith(":Warning")}
                known |= {v for k, v in jt_tags.items() if k.endswith(":Warning")}
                if warnings - known:
                    r["problems"].append("warnings: " + "; ".join(sorted(warnings - known)))
                if thumb_before:
                    expected = os.path.join(work, "expected_thumb.jpg")
                    rt = run(["jpegtran", "-trim"] + jt_args + ["-outfile", expected, thumb_before])
                    got = thumbnail(q, work)
                    if rt.returncode in (0, 2) and pixels(expected) is not None:
                        if got is None:
                            r["problems"].append("thumbnail lost")
                        elif pixels(got) != pixels(expected):
                            r["problems"].append("thumbnail not turned"
                                                 if open(got, "rb").read() == open(thumb_before, "rb").read()
                                                 else "thumbnail pixels differ")
            results.append(r)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return results


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--quill", default=os.path.join(here, "..", "build", "quill"))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--details", help="one JSON line per photo and transform")
    a = parser.parse_args()
    photos = sorted(os.path.join(d, f) for folder in a.folders for d, _, files in os.walk(folder)
                    for f in files if f.lower().endswith((".jpg", ".jpeg", ".jpe")))
    counts = collections.Counter()
    left = []
    details = open(a.details, "w") if a.details else None
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for results in pool.map(lambda p: check_photo(p, a.quill), photos):
            for r in results:
                counts["transforms"] += 1
                if r["jpegtran"] and r["quill"] and not r["problems"]:
                    counts["equal to jpegtran, tags and thumbnail true"] += 1
                elif not r["jpegtran"] and not r["quill"]:
                    counts["refused by both"] += 1
                elif r["jpegtran"] and not r["quill"] and r["jpegtran_warned"]:
                    # damaged data: jpegtran writes what it could decode
                    counts["refused by quill, turned by jpegtran only with a warning"] += 1
                elif r["jpegtran"] and not r["quill"]:
                    counts["refused by quill only"] += 1
                    left.append(r)
                else:
                    counts["with problems"] += 1
                    left.append(r)
                if details:
                    details.write(json.dumps(r) + "\n")
    print("%d photos, %d transforms" % (len(photos), counts.pop("transforms", 0)))
    for key, value in sorted(counts.items()):
        print("  %-45s %6d" % (key, value))
    for r in left:
        print("%s -%s: %s%s" % (r["file"], r["transform"], "; ".join(r["problems"]),
                               (" [" + r["error"].replace("\n", " ") + "]") if r["error"] else ""))


if __name__ == "__main__":
    sys.exit(main())
