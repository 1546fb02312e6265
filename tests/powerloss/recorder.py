"""A recording file system: a FUSE pass-through over a backing folder that writes every change a
program makes there, in the order the kernel hands it over, to a log of JSON lines.

    recorder.py BACKING MOUNTPOINT CONTROL

CONTROL is a folder outside the mount that steers the running file system:
- CONTROL/log names the log file that changes go to (absent: nothing is recorded);
- CONTROL/full present: the volume reports no free space (a probe run of the setup stops right
  after it has settled an earlier transaction, before it writes anything of its own).

Logged operations (one JSON object per line, "op" first):
  mkdir path | rmdir path | create path file | unlink path | rename from to
  write file offset data(base64) | size file size | flush file datasync | flushdir path
  mode path mode | xattr path name value(base64, or null when removed)
  meet path file (a file that was there before, first changed through a handle)
A file is named by a number given when it is created (or first met), so writes through a handle
whose name has since changed still land on the right file.

Single-threaded (nothreads): operations are served, and logged, one at a time, so the log is an
order the kernel really saw. Attribute and name caching is off so that the replayer may change
the backing folder between runs.
"""
import base64
import errno
import json
import os
import sys

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:  # Debian's python3-fusepy, run from another Python
    sys.path.append("/usr/lib/python3/dist-packages")
    from fusepy import FUSE, FuseOSError, Operations


class Recorder(Operations):
    def __init__(self, backing, control):
        self.backing = os.path.realpath(backing)
        self.control = control
        self.files = {}  # backing inode -> file number
        self.next_file = 1
        self.log_name = None
        self.log = None

    # --- the log ---------------------------------------------------------------------------------

    def _record(self, op, **fields):
        name_file = os.path.join(self.control, "log")
        try:
            with open(name_file) as f:
                name = f.read().strip()
        except FileNotFoundError:
            name = None
        if name != self.log_name:
            if self.log:
                self.log.close()
            self.log = open(name, "a") if name else None
            self.log_name = name
        if self.log:
            self.log.write(json.dumps(dict(op=op, **fields)) + "\n")
            self.log.flush()

    def _file_of(self, ino, path, fresh=False):
        if fresh or ino not in self.files:
            self.files[ino] = self.next_file
            self.next_file += 1
            if not fresh:  # there before the recording: the replayer binds the number to its name
                self._record("meet", path=path, file=self.files[ino])
        return self.files[ino]

    def _real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    # --- reading ---------------------------------------------------------------------------------

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self._real(path))
        return {k: getattr(st, k) for k in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink",
                                            "st_size", "st_uid", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._real(path))

    def access(self, path, amode):
        if not os.access(self._real(path), amode):
            raise FuseOSError(errno.EACCES)

    def statfs(self, path):
        st = os.statvfs(self._real(path))
        out = {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                                           "f_files", "f_flag", "f_frsize", "f_namemax")}
        if os.path.exists(os.path.join(self.control, "full")):
            out["f_bavail"] = out["f_bfree"] = 0
        return out

    def open(self, path, flags):
        return os.open(self._real(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def getxattr(self, path, name, position=0):
        try:
            return os.getxattr(self._real(path), name, follow_symlinks=False)
        except OSError as e:
            raise FuseOSError(e.errno)

    def listxattr(self, path):
        return os.listxattr(self._real(path), follow_symlinks=False)

    # --- changes ---------------------------------------------------------------------------------

    def create(self, path, mode, fi=None):
        fh = os.open(self._real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
        self._record("create", path=path, file=self._file_of(os.fstat(fh).st_ino, path, fresh=True))
        return fh

    def write(self, path, data, offset, fh):
        n = os.pwrite(fh, data, offset)
        self._record("write", file=self._file_of(os.fstat(fh).st_ino, path), offset=offset,
                     data=base64.b64encode(data[:n]).decode())
        return n

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
            ino = os.fstat(fh).st_ino
        else:
            os.truncate(self._real(path), length)
            ino = os.lstat(self._real(path)).st_ino
        self._record("size", file=self._file_of(ino, path), size=length)

    def fsync(self, path, datasync, fh):
        self._record("flush", file=self._file_of(os.fstat(fh).st_ino, path), datasync=bool(datasync))

    def fsyncdir(self, path, datasync, fh):
        self._record("flushdir", path=path)

    def flush(self, path, fh):
        pass  # close(2) of one descriptor: no durability on Linux or in the model

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)
        self._record("mkdir", path=path)

    def rmdir(self, path):
        os.rmdir(self._real(path))
        self._record("rmdir", path=path)

    def unlink(self, path):
        os.unlink(self._real(path))
        self._record("unlink", path=path)

    def rename(self, old, new):
        os.rename(self._real(old), self._real(new))
        self._record("rename", **{"from": old, "to": new})

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)
        self._record("mode", path=path, mode=mode)

    def chown(self, path, uid, gid):
        os.chown(self._real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._real(path), times)

    def setxattr(self, path, name, value, options, position=0):
        try:
            os.setxattr(self._real(path), name, value, options, follow_symlinks=False)
        except OSError as e:
            raise FuseOSError(e.errno)
        self._record("xattr", path=path, name=name, value=base64.b64encode(value).decode())

    def removexattr(self, path, name):
        try:
            os.removexattr(self._real(path), name, follow_symlinks=False)
        except OSError as e:
            raise FuseOSError(e.errno)
        self._record("xattr", path=path, name=name, value=None)

    def symlink(self, target, source):
        raise FuseOSError(errno.EPERM)

    def link(self, target, source):
        raise FuseOSError(errno.EPERM)

    def mknod(self, path, mode, dev):
        raise FuseOSError(errno.EPERM)


def main():
    backing, mountpoint, control = sys.argv[1:4]
    FUSE(Recorder(backing, control), mountpoint, foreground=True, nothreads=True, default_permissions=True,
         attr_timeout=0, entry_timeout=0, negative_timeout=0, fsname="qor-recorder")


if __name__ == "__main__":
    main()
