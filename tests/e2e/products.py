"""Demo products and their installers for the end-to-end runs, made with the real pack tool,
and what a test reads back from the prefix: files, the uninstall entry, shortcuts, processes."""
import getpass
import os
import shutil
import subprocess
from pathlib import Path

from harness import PREFIX, WORK, wine_env

PACK = Path(os.environ["QOR_PACK"])
DOUBLE = Path(os.environ["QOR_DOUBLE"])
USER_DIR = PREFIX / "drive_c" / "users" / getpass.getuser()
DEFAULT_FOLDER = USER_DIR / "AppData" / "Local" / "QOR"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QOR"
WEBVIEW2_KEY = r"HKCU\SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


def make_product(folder: Path, version: str, extra=None, drop=()):
    """A product folder: the double as qor.exe, a data file naming the version, a model with floats."""
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "base").mkdir(parents=True)
    (folder / "model").mkdir()
    shutil.copyfile(DOUBLE, folder / "qor.exe")
    (folder / "base" / "version.txt").write_text(f"QOR {version}\n")
    (folder / "base" / "old.txt").write_text("dropped by later versions\n")
    (folder / "model" / "weights.bin").write_bytes(b"QORMODEL" + bytes(56) + bytes(range(256)) * 64)
    for rel, data in (extra or {}).items():
        (folder / rel).parent.mkdir(parents=True, exist_ok=True)
        (folder / rel).write_bytes(data)
    for rel in drop:
        (folder / rel).unlink()
    return folder


def pack_full(product: Path, version: str, out: Path, setup: Path) -> Path:
    subprocess.run([str(PACK), "full", "--quiet", "--setup", str(setup), "--from", str(product), "--version", version,
                    "--floats", "model/*.bin=64", "--level", "3", "--out", str(out)],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def prefix_path(path: Path) -> str:
    """How a path inside the prefix's drive C: appears to a Windows program."""
    return "C:\\" + str(Path(path).relative_to(PREFIX / "drive_c")).replace("/", "\\")


def files_under(folder: Path):
    """Relative paths of every file below folder, sorted; empty when it does not exist."""
    if not folder.exists():
        return []
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())


def wine_run(*args, timeout=120):
    """Runs a Windows tool in the prefix; its output and Wine's own messages are kept."""
    return subprocess.run(["wine", *map(str, args)], env=wine_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def reg_values(key: str):
    """The values of a registry key as {name: data}, or None when the key does not exist (reg ran
    and answered 1); any other exit code means reg did not run or failed, and is an error that
    names its output."""
    out = wine_run("reg", "query", key)
    if out.returncode == 1:
        return None
    if out.returncode != 0:
        raise AssertionError(f"reg query {key}: exit {out.returncode}, {out.stdout!r} {out.stderr!r}")
    values = {}
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def temp_folder() -> Path:
    """The user's temporary folder as Windows programs in the prefix see it (Wine 8 puts it at
    C:\\users\\<user>\\Temp, not under AppData\\Local as Windows does)."""
    text = wine_run("cmd", "/c", "echo %TEMP%").stdout.decode("utf-8", "replace").strip()
    assert text[:3].upper() == "C:\\", text
    return PREFIX / "drive_c" / text[3:].replace("\\", "/")


def record_webview2(present: bool):
    """The prefix has no WebView2 runtime; tests that are not about it record one as present."""
    if present:
        wine_run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/t", "REG_SZ", "/d", "120.0.2210.91", "/f")
    else:
        wine_run("reg", "delete", WEBVIEW2_KEY, "/f")


def shortcuts():
    """Every QOR.lnk in the prefix's user folders, relative to the user's folder."""
    return sorted(p.relative_to(USER_DIR).as_posix() for p in USER_DIR.rglob("QOR.lnk"))


def version_in(folder: Path):
    """The version that the demo product installed in folder names."""
    return (folder / "base" / "version.txt").read_text().strip()


def forget_every_copy(*also: Path):
    """No copy recorded, nothing at the default folder (a folder or a file in the way), no
    shortcuts, none of the folders in also: each test starts from a clean user."""
    wine_run("reg", "delete", UNINSTALL_KEY, "/f")
    wine_run("reg", "delete", r"HKCU\Software\verrin", "/f")
    for folder in (DEFAULT_FOLDER, *also):
        shutil.rmtree(folder, ignore_errors=True)
    if DEFAULT_FOLDER.is_file():
        DEFAULT_FOLDER.unlink()
    for link in shortcuts():
        (USER_DIR / link).unlink()


def work_dir(name: str) -> Path:
    d = WORK / name
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    return d
