# Quillon's actions in the Nautilus context menu: rotate, flip and
# auto-rotate the selected JPEG photos, auto-rotate the selected folders.
# Installed to share/nautilus-python/extensions (package python3-nautilus).
import subprocess
from urllib.parse import unquote, urlparse

from gi.repository import GObject, Nautilus

PHOTO_ACTIONS = (
    ("RotateRight", "-r", "Rotate Right", "quillon-rotate-right"),
    ("RotateLeft", "-l", "Rotate Left", "quillon-rotate-left"),
    ("Rotate180", "-u", "Rotate 180", "quillon-rotate-180"),
    ("FlipHorizontal", "-h", "Flip Horizontal", "quillon-flip-horizontal"),
    ("FlipVertical", "-v", "Flip Vertical", "quillon-flip-vertical"),
    ("AutoRotate", "-auto", "Auto-rotate", "quillon-auto-rotate"),
)
FOLDER_ACTION = ("AutoRotateFolder", "-autosub", "Auto-rotate Folder", "quillon-auto-rotate")


def local_path(item):
    uri = item.get_uri()
    if not uri.startswith("file://"):
        return None
    # The file system's bytes: a name that is not UTF-8 arrives percent-encoded.
    return unquote(urlparse(uri).path, encoding="utf-8", errors="surrogateescape")


def run(switch, paths):
    # The program asks its questions in message boxes: no terminal here.
    subprocess.Popen(["quill", switch, "--"] + [p.encode("utf-8", "surrogateescape") for p in paths])


class QuillonMenu(GObject.GObject, Nautilus.MenuProvider):
    def _item(self, ident, switch, label, icon, paths):
        item = Nautilus.MenuItem(name="Quillon::" + ident, label=label, icon=icon)
        item.connect("activate", lambda *_: run(switch, paths))
        return item

    # Nautilus 43 passes (files), older versions (window, files).
    def get_file_items(self, *args):
        files = args[-1]
        paths = [local_path(f) for f in files]
        if not files or None in paths:
            return []
        if all(f.get_mime_type() == "image/jpeg" for f in files):
            return [self._item(ident, sw, label, icon, paths) for ident, sw, label, icon in PHOTO_ACTIONS]
        if all(f.is_directory() for f in files):
            ident, sw, label, icon = FOLDER_ACTION
            return [self._item(ident, sw, label, icon, paths)]
        return []
