'use strict';

// The few WASI calls that quickgif.wasm makes (wasi-libc's start-up, its
// stdio and decodePath's open, fstat, read and close), for Node.js and for
// browsers alike. With `fs` (Node's), the host's files are the module's:
// one preopened folder, "/", so that decodePath reads what the native
// build reads. Without it (a browser) every open fails as WASI's "not
// capable", which the browser entry never lets a call reach.

// WASI's numbers for the errors that Node's fs calls report.
const ERRNO = {
  EACCES: 2, EAGAIN: 6, EBADF: 8, EBUSY: 10, EEXIST: 20, EFAULT: 21, EFBIG: 22, EINTR: 27, EINVAL: 28,
  EIO: 29, EISDIR: 31, ELOOP: 32, EMFILE: 33, ENAMETOOLONG: 37, ENFILE: 41, ENODEV: 43, ENOENT: 44,
  ENOMEM: 48, ENOSPC: 51, ENOSYS: 52, ENOTDIR: 54, ENOTSUP: 58, ENXIO: 60, EOVERFLOW: 61, EPERM: 63,
  EROFS: 69, ESPIPE: 70, ESTALE: 72, ETXTBSY: 74, ENOTCAPABLE: 76,
};
const SUCCESS = 0;
const ROOT_FD = 3;
// __WASI_OFLAGS_DIRECTORY, and the file types of a filestat.
const OFLAGS_DIRECTORY = 2;
const FILETYPE = { unknown: 0, block: 1, character: 2, directory: 3, regular: 4, socket: 6, symlink: 7 };
const ALL_RIGHTS = (1n << 30n) - 1n;

class Exit extends Error {
  constructor(code) {
    super(`quickgif.wasm exited with ${code}`);
    this.code = code;
  }
}

function errnoOf(error) {
  return (error && ERRNO[error.code]) || ERRNO.EIO;
}

function fileType(stats) {
  if (stats.isFile()) return FILETYPE.regular;
  if (stats.isDirectory()) return FILETYPE.directory;
  if (stats.isCharacterDevice()) return FILETYPE.character;
  if (stats.isBlockDevice()) return FILETYPE.block;
  if (stats.isSocket()) return FILETYPE.socket;
  if (stats.isSymbolicLink()) return FILETYPE.symlink;
  return FILETYPE.unknown;
}

// `print(fd, text)` takes what the module writes to stdout (1) and stderr (2).
function makeWasi({ fs = null, print = () => {} } = {}) {
  let memory = null;
  const view = () => new DataView(memory.buffer);
  const bytes = () => new Uint8Array(memory.buffer);
  const open = new Map(); // the module's fd -> the host's
  let nextFd = ROOT_FD + 1;
  const hostFd = (fd) => open.get(fd);
  // A path relative to the one preopened folder, "/".
  const pathOf = (at, length) => `/${new TextDecoder().decode(bytes().subarray(at, at + length))}`;
  const writeFilestat = (at, stats) => {
    const v = view();
    v.setBigUint64(at, stats.dev, true);
    v.setBigUint64(at + 8, stats.ino, true);
    v.setUint8(at + 16, fileType(stats));
    v.setBigUint64(at + 24, stats.nlink, true);
    v.setBigUint64(at + 32, stats.size, true);
    v.setBigUint64(at + 40, stats.atimeNs, true);
    v.setBigUint64(at + 48, stats.mtimeNs, true);
    v.setBigUint64(at + 56, stats.ctimeNs, true);
  };

  const wasiImport = {
    proc_exit(code) {
      throw new Exit(code);
    },
    fd_write(fd, iovs, count, written) {
      const v = view();
      let total = 0;
      const parts = [];
      for (let k = 0; k < count; k++) {
        const at = v.getUint32(iovs + 8 * k, true);
        const length = v.getUint32(iovs + 8 * k + 4, true);
        parts.push(bytes().slice(at, at + length));
        total += length;
      }
      if (fd !== 1 && fd !== 2) return ERRNO.EBADF;
      print(fd, new TextDecoder().decode(concat(parts, total)));
      v.setUint32(written, total, true);
      return SUCCESS;
    },
    fd_read(fd, iovs, count, read) {
      const host = hostFd(fd);
      if (host === undefined) return ERRNO.EBADF;
      const v = view();
      let total = 0;
      try {
        for (let k = 0; k < count; k++) {
          const at = v.getUint32(iovs + 8 * k, true);
          const length = v.getUint32(iovs + 8 * k + 4, true);
          const got = fs.readSync(host, bytes(), at, length, null);
          total += got;
          if (got < length) break;
        }
      } catch (error) {
        return errnoOf(error);
      }
      v.setUint32(read, total, true);
      return SUCCESS;
    },
    fd_seek() {
      return ERRNO.ESPIPE;
    },
    fd_close(fd) {
      const host = hostFd(fd);
      if (host === undefined) return ERRNO.EBADF;
      open.delete(fd);
      try {
        fs.closeSync(host);
      } catch (error) {
        return errnoOf(error);
      }
      return SUCCESS;
    },
    fd_fdstat_get(fd, at) {
      const v = view();
      let type = FILETYPE.character;
      if (fd === ROOT_FD && fs) type = FILETYPE.directory;
      else if (fd > 2) {
        const host = hostFd(fd);
        if (host === undefined) return ERRNO.EBADF;
        try {
          type = fileType(fs.fstatSync(host));
        } catch (error) {
          return errnoOf(error);
        }
      }
      v.setUint8(at, type);
      v.setUint16(at + 2, 0, true);
      v.setBigUint64(at + 8, ALL_RIGHTS, true);
      v.setBigUint64(at + 16, ALL_RIGHTS, true);
      return SUCCESS;
    },
    fd_fdstat_set_flags() {
      return SUCCESS;
    },
    fd_filestat_get(fd, at) {
      const host = hostFd(fd);
      if (host === undefined) return ERRNO.EBADF;
      let stats;
      try {
        stats = fs.fstatSync(host, { bigint: true });
      } catch (error) {
        return errnoOf(error);
      }
      writeFilestat(at, stats);
      return SUCCESS;
    },
    path_filestat_get(dirFd, _lookup, pathAt, pathLength, at) {
      if (dirFd !== ROOT_FD || !fs) return ERRNO.ENOTCAPABLE;
      let stats;
      try {
        stats = fs.statSync(pathOf(pathAt, pathLength), { bigint: true });
      } catch (error) {
        return errnoOf(error);
      }
      writeFilestat(at, stats);
      return SUCCESS;
    },
    fd_prestat_get(fd, at) {
      if (fd !== ROOT_FD || !fs) return ERRNO.EBADF;
      const v = view();
      v.setUint8(at, 0);
      v.setUint32(at + 4, 1, true);
      return SUCCESS;
    },
    fd_prestat_dir_name(fd, at, length) {
      if (fd !== ROOT_FD || !fs) return ERRNO.EBADF;
      if (length >= 1) bytes()[at] = 0x2f; // "/"
      return SUCCESS;
    },
    path_open(dirFd, _lookup, pathAt, pathLength, oflags, _base, _inheriting, _fdflags, opened) {
      if (dirFd !== ROOT_FD || !fs) return ERRNO.ENOTCAPABLE;
      let host;
      try {
        host = fs.openSync(pathOf(pathAt, pathLength), 'r');
        if (oflags & OFLAGS_DIRECTORY && !fs.fstatSync(host).isDirectory()) {
          fs.closeSync(host);
          return ERRNO.ENOTDIR;
        }
      } catch (error) {
        return errnoOf(error);
      }
      const fd = nextFd++;
      open.set(fd, host);
      view().setUint32(opened, fd, true);
      return SUCCESS;
    },
  };

  return {
    wasiImport,
    // Called by emnapi's loader once the module is instantiated: wasi-libc's
    // start-up (the preopens, the constructors) runs here.
    initialize(instance) {
      memory = instance.exports.memory;
      instance.exports._initialize();
    },
  };
}

function concat(parts, total) {
  const all = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

module.exports = { makeWasi, Exit };
