#include "jet/write/write_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "jet/format/coding.h"
#include "jet/format/header.h"
#include "jet/format/page_coding.h"

namespace quillory::jet {

namespace {

CommitHook g_commit_hook = nullptr;
UnnamedCopies g_unnamed_copies = UnnamedCopies::kWhereAllowed;

const char kTempTag[] = ".quillory-";
const size_t kTempRandom = 6;

std::string Errno(int e) { return std::strerror(e); }

Status DiskError(int e) { return Status::Error(kErrFail, "Disk or network error: " + Errno(e) + "."); }

const char kInUse[] = "; file already in use.";

Status InUse(const std::string& path) { return Status::Error(kErrFail, "Could not use '" + path + "'" + kInUse); }

Status CannotUse(const std::string& path, int e) {
  if (e == ENOENT || e == ENOTDIR) return Status::Error(kErrFail, "Could not find file '" + path + "'.");
  if (e == EACCES || e == EPERM || e == EROFS)
    return Status::Error(kErrFail, "Could not use '" + path + "'; file is read-only or you lack permission (" +
                                       Errno(e) + ").");
  return Status::Error(kErrFail, "Could not use '" + path + "'; " + Errno(e) + ".");
}

// On network file systems flock is carried out as a record lock of the
// process, which would collide with our own OFD lock; the OFD lock alone
// then keeps everyone out.
bool FlockIsRecordLock(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
      return true;
    default:
      return false;
  }
}

// Exclusive lock over the whole file: an open-file-description lock (it
// conflicts with the record locks and OFD locks of every other open of the
// file, our own process included) and an flock for programs that use those.
// Returns 0, or the errno (EAGAIN/EACCES/EWOULDBLOCK: in use).
int LockExclusive(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return errno;
  if (!FlockIsRecordLock(fd) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EWOULDBLOCK;
  return 0;
}

bool IsInUse(int e) { return e == EAGAIN || e == EACCES || e == EWOULDBLOCK; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Unchanged(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Status WriteAll(int fd, uint64_t offset, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, off_t(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return DiskError(errno);
    }
    if (w == 0) return DiskError(ENOSPC);
    data += w;
    n -= size_t(w);
    offset += uint64_t(w);
  }
  return Status();
}

Status ReadAll(int fd, uint64_t offset, size_t n, uint8_t* out) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, out + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return DiskError(errno);
    }
    if (r == 0) return Status::Error(kErrFail, "Unrecognized database format: the file ends inside a page.");
    done += size_t(r);
  }
  return Status();
}

// Copies size bytes: a reflink when the file system shares blocks, else
// copy_file_range (done in the kernel), else read and write.
Status CopyContents(int from, int to, uint64_t size) {
  if (size == 0) return Status();
  if (::ioctl(to, FICLONE, from) == 0) return Status();
  loff_t in = 0, out = 0;
  bool fallback = false;
  while (uint64_t(in) < size) {
    ssize_t r = ::copy_file_range(from, &in, to, &out, size_t(std::min<uint64_t>(size - uint64_t(in), 1u << 30)), 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (in == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EPERM)) {
        fallback = true;
        break;
      }
      return DiskError(errno);
    }
    if (r == 0) return Status::Error(kErrFail, "Disk or network error: the file shrank while it was copied.");
  }
  if (!fallback) return Status();
  std::vector<uint8_t> buf(1 << 20);
  for (uint64_t off = 0; off < size;) {
    size_t n = size_t(std::min<uint64_t>(buf.size(), size - off));
    ssize_t r = ::pread(from, buf.data(), n, off_t(off));
    if (r < 0) {
      if (errno == EINTR) continue;
      return DiskError(errno);
    }
    if (r == 0) return Status::Error(kErrFail, "Disk or network error: the file shrank while it was copied.");
    Status s = WriteAll(to, off, buf.data(), size_t(r));
    if (!s.ok()) return s;
    off += uint64_t(r);
  }
  return Status();
}

std::string TempPrefix(const std::string& base) {
  // Keep the name within NAME_MAX.
  std::string prefix(1, '.');
  prefix.append(base, 0, 200);
  prefix.append(kTempTag);
  return prefix;
}

// Whether name is a hidden copy of base: ".base.quillory-XXXXXX", or
// ".base.quillory-new-PID-N", the whole new database that earlier versions
// built beside the file they replaced and renamed over it afterwards.
bool IsCopyName(const std::string& name, const std::string& base) {
  const std::string prefix = TempPrefix(base);
  if (name.size() == prefix.size() + kTempRandom && name.compare(0, prefix.size(), prefix) == 0) return true;
  const std::string earlier = "." + base + kTempTag + "new-";
  if (name.compare(0, earlier.size(), earlier) != 0) return false;
  const std::string rest = name.substr(earlier.size());
  const size_t dash = rest.find('-');
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// Removes hidden copies of base left by killed writers: a live writer holds
// a lock on its copy, a dead one's lock died with it.
void RemoveStaleCopies(const std::string& dir, const std::string& base) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (IsCopyName(name, base)) names.push_back(name);
  }
  for (const std::string& name : names) {
    int fd = ::openat(dfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockExclusive(fd) == 0) {
      struct stat now;
      // Unlink only the file we locked, not one put under that name since.
      if (::fstatat(dfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, now))
        ::unlinkat(dfd, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(d);
}

// Gives the unnamed file open at fd the name `to`: through AT_EMPTY_PATH
// where we may (it needs CAP_DAC_READ_SEARCH), else through /proc. Returns 0
// or the errno (EEXIST: the name is taken).
int LinkUnnamed(int fd, const std::string& to) {
  if (g_unnamed_copies == UnnamedCopies::kWithoutLinks) return EPERM;
  if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Splits a path (relative or absolute) into folder and name.
void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with symbolic links resolved; for a file that does not exist yet
// (also the end of a link to none), its folder resolved. The links are
// followed here, one name at a time, so that a link in a folder everyone may
// write to (sticky, as /tmp) is followed only when we or the folder's owner
// made it, as Linux's protected_symlinks has it: else anyone could point a
// run at any file of the system.
Status ResolvePath(const std::string& path, bool must_exist, std::string* out) {
  if (path.empty()) return Status::Error(kErrFail, "Could not find file ''.");
  if (path.back() == '/') return CannotUse(path, EISDIR);
  std::vector<std::string> todo;  // names still to follow, the next one last
  auto push = [&todo](const std::string& p) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= p.size();) {
      const size_t slash = std::min(p.find('/', at), p.size());
      if (slash > at) names.push_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    todo.insert(todo.end(), names.rbegin(), names.rend());
  };
  std::string done;  // the folder reached so far, without links; "" is the root
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return CannotUse(path, errno);
    push(cwd);
  }
  push(path);
  for (int links = 0; !todo.empty();) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      done.erase(std::min(done.rfind('/'), done.size()));
      continue;
    }
    const std::string next = done + "/" + name;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      const int e = errno;
      if (e != ENOENT || must_exist || !todo.empty()) return CannotUse(path, e);
      done = next;  // where the new file appears
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return CannotUse(path, ELOOP);
      struct stat folder;
      if (::stat(done.empty() ? "/" : done.c_str(), &folder) != 0) return CannotUse(path, errno);
      if ((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && st.st_uid != ::geteuid() &&
          st.st_uid != folder.st_uid)
        return Status::Error(kErrFail, "Could not use '" + path + "'; it leads through a link that another user made "
                                       "in a folder everyone may write to (" + next + ").");
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
      if (n < 0) return CannotUse(path, errno);
      if (n > 0 && target[0] == '/') done.clear();
      push(std::string(target, size_t(n)));
      continue;
    }
    if (!todo.empty() && !S_ISDIR(st.st_mode)) return CannotUse(path, ENOTDIR);
    done = next;
  }
  *out = done.empty() ? "/" : done;
  return Status();
}

class ShadowFile : public WritableFile {
 public:
  ShadowFile(std::string path, std::string shown, bool new_file, bool no_replace)
      : path_(std::move(path)), shown_(std::move(shown)), new_file_(new_file), no_replace_(no_replace) {
    SplitPath(path_, &dir_, &base_);
  }
  ~ShadowFile() override {
    Abort();
    if (target_fd_ >= 0) ::close(target_fd_);
  }
  ShadowFile(const ShadowFile&) = delete;
  ShadowFile& operator=(const ShadowFile&) = delete;

  // A new database that takes the place of an existing file.
  bool replaces() const { return new_file_ && target_fd_ >= 0; }

  // The folder and name of the path as the caller gave it, when they lead
  // elsewhere than the resolved ones (the name is a symbolic link).
  bool GivenPlace(std::string* dir, std::string* base) const {
    SplitPath(shown_, dir, base);
    char buf[PATH_MAX];
    if (base->empty() || !::realpath(dir->c_str(), buf)) return false;
    return std::string(buf) != dir_ || *base != base_;
  }

  // Locks the existing file (retrying when the name moved to another file
  // between open and lock).
  Status LockTarget(bool must_exist) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
      if (fd < 0) {
        int e = errno;
        if (e == ENOENT && !must_exist) {
          // Nothing to replace: a file that appears meanwhile is not ours
          // to overwrite.
          no_replace_ = true;
          return Status();
        }
        return CannotUse(shown_, e);
      }
      struct stat st;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::Error(kErrFail, "Could not use '" + shown_ + "'; it is not a file.");
      }
      int e = LockExclusive(fd);
      if (e != 0) {
        ::close(fd);
        return IsInUse(e) ? InUse(shown_) : CannotUse(shown_, e);
      }
      struct stat now;
      if (::stat(path_.c_str(), &now) == 0 && SameFile(st, now)) {
        ::fstat(fd, &target_st_);
        target_fd_ = fd;
        size_ = new_file_ ? 0 : uint64_t(target_st_.st_size);
        return Status();
      }
      ::close(fd);  // replaced under us: try the new file
    }
    return InUse(shown_);
  }

  // Creates and locks the hidden copy; copies the file under the name into
  // it unless the database is new.
  Status BeginCopy() {
    RemoveStaleCopies(dir_, base_);
    // Earlier versions built a replacing database beside the name as given,
    // which differs from the resolved one when it is a link.
    std::string given_dir, given_base;
    if (GivenPlace(&given_dir, &given_base)) RemoveStaleCopies(given_dir, given_base);
    // A new database gets the usual permissions (umask applied); a copy, or
    // a database that replaces a file, stays private until Commit gives it
    // the original's.
    const mode_t mode = target_fd_ >= 0 ? 0600 : 0666;
    // Where the file system allows, the copy has no name until Commit, so a
    // killed writer leaves nothing behind.
    if (g_unnamed_copies != UnnamedCopies::kNever) {
      int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
      if (fd >= 0) {
        if (int e = LockExclusive(fd); e != 0) {
          ::close(fd);
          return CannotUse(shown_, e);
        }
        return StartCopy(fd, std::string());
      }
    }
    int fd = -1;
    std::string temp;
    if (Status s = CreateNamedCopy(mode, &fd, &temp); !s.ok()) return s;
    return StartCopy(fd, temp);
  }

  // fd_ and temp_ take the new copy; the original's content goes into it.
  Status StartCopy(int fd, const std::string& temp) {
    fd_ = fd;
    temp_ = temp;
    if (new_file_) {
      size_ = 0;
      return Status();
    }
    Status s = CopyContents(target_fd_, fd_, size_);
    if (!s.ok()) {
      Abort();
      return s;
    }
    return Status();
  }

  // A hidden file beside the original (".name.mdb.quillory-XXXXXX"),
  // created and locked.
  Status CreateNamedCopy(mode_t mode, int* out_fd, std::string* out_name) {
    const std::string prefix = TempPrefix(base_);
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint8_t rnd[kTempRandom];
      if (::getrandom(rnd, sizeof rnd, 0) != ssize_t(sizeof rnd)) {
        for (size_t i = 0; i < kTempRandom; ++i) rnd[i] = uint8_t(std::rand());
      }
      std::string name = prefix;
      for (uint8_t r : rnd) name += kChars[r % (sizeof kChars - 1)];
      std::string temp = dir_ + (dir_ == "/" ? "" : "/") + name;
      int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return CannotUse(shown_, errno);
      }
      int e = LockExclusive(fd);
      if (e != 0) {
        ::unlink(temp.c_str());
        ::close(fd);
        return CannotUse(shown_, e);
      }
      *out_fd = fd;
      *out_name = temp;
      return Status();
    }
    return Status::Error(kErrFail, "Could not use '" + shown_ + "'; no free name for a temporary file.");
  }

  // Gives the unnamed copy a hidden name beside the original, so that it can
  // be renamed into place. When no link can be made (no /proc, a file
  // system that refuses), its content goes to a named copy instead.
  Status NameTheCopy() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      int fd = -1;
      std::string temp;
      if (Status s = CreateNamedCopy(0600, &fd, &temp); !s.ok()) return s;
      // The name was only reserved: the link takes it over.
      ::unlink(temp.c_str());
      ::close(fd);
      int e = LinkUnnamed(fd_, temp);
      if (e == 0) {
        temp_ = temp;
        return Status();
      }
      if (e == EEXIST) continue;
      // No link: copy into a named file, with what Commit gave the copy.
      const bool of_original = target_fd_ >= 0;
      if (Status s = CreateNamedCopy(of_original ? 0600 : 0666, &fd, &temp); !s.ok()) return s;
      Status s = CopyContents(fd_, fd, size_);
      if (s.ok() && ::fsync(fd) != 0) s = DiskError(errno);
      if (s.ok() && of_original) s = TakeOwnerAndMode(fd);
      if (!s.ok()) {
        ::unlink(temp.c_str());
        ::close(fd);
        return s;
      }
      ::close(fd_);
      fd_ = fd;
      temp_ = temp;
      return Status();
    }
    return Status::Error(kErrFail, "Could not use '" + shown_ + "'; no free name for a temporary file.");
  }

  Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
    if (offset > size_ || n > size_ - offset)
      return Status::Error(kErrFail, "Unrecognized database format: the file ends inside a page.");
    return ReadAll(fd_ >= 0 ? fd_ : target_fd_, offset, n, out);
  }

  Status ReadReplaced(uint64_t offset, size_t n, uint8_t* out) override {
    if (!replaces()) return WritableFile::ReadReplaced(offset, n, out);
    return ReadAll(target_fd_, offset, n, out);
  }

  uint64_t Size() const override { return size_; }

  Status WriteAt(uint64_t offset, const uint8_t* data, size_t n) override {
    if (!error_.ok()) return error_;
    if (fd_ < 0) {
      // First write after a Commit: a fresh copy of what we committed.
      Status s = BeginCopy();
      if (!s.ok()) return Keep(s);
    }
    written_ = true;
    Status s = WriteAll(fd_, offset, data, n);
    if (!s.ok()) return Keep(s);
    size_ = std::max(size_, offset + n);
    return Status();
  }

  Status Truncate(uint64_t size) override {
    if (!error_.ok()) return error_;
    if (fd_ < 0) {
      Status s = BeginCopy();
      if (!s.ok()) return Keep(s);
    }
    written_ = true;
    while (::ftruncate(fd_, off_t(size)) != 0) {
      if (errno != EINTR) return Keep(DiskError(errno));
    }
    size_ = size;
    return Status();
  }

  Status Commit() override {
    if (!error_.ok()) return error_;
    if (fd_ < 0) return Status();  // nothing written since the last Commit
    if (!written_ && !new_file_) {
      Abort();  // an untouched copy: keep the original as it is
      return Status();
    }
    if (::fsync(fd_) != 0) return Keep(DiskError(errno));
    if (target_fd_ >= 0) {
      // The original's owner and permission bits, also for a new
      // database that replaces it.
      if (Status s = TakeOwnerAndMode(fd_); !s.ok()) return Keep(s);
    }
    if (target_fd_ >= 0) {
      // A program that ignores locks may have replaced or changed the file
      // since we opened it; overwriting that would lose its work.
      struct stat now;
      if (::stat(path_.c_str(), &now) != 0 || !Unchanged(now, target_st_))
        return Keep(Status::Error(kErrFail, "Could not save '" + shown_ +
                                                "'; another program changed or replaced the file meanwhile."));
    }
    if (g_commit_hook) g_commit_hook(CommitStage::kSynced);
    if (temp_.empty()) {
      // An unnamed copy of a new database that must not replace anything
      // takes its name in one step: linking fails when the name exists.
      if (target_fd_ < 0 && no_replace_) {
        int e = LinkUnnamed(fd_, path_);
        if (e == EEXIST) return Keep(Status::Error(kErrFail, "Could not save '" + shown_ + "'; the file already exists."));
        if (e == 0) return Committed();
      }
      if (Status s = NameTheCopy(); !s.ok()) return Keep(s);
    }
    if (g_commit_hook) g_commit_hook(CommitStage::kNamed);
    if (target_fd_ < 0 && no_replace_) {
      if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
        int e = errno;
        if (e == EEXIST)
          return Keep(Status::Error(kErrFail, "Could not save '" + shown_ + "'; the file already exists."));
        if (e != EINVAL && e != ENOSYS) return Keep(CannotUse(shown_, e));
        // No RENAME_NOREPLACE here: link() fails as well when the name exists.
        if (::link(temp_.c_str(), path_.c_str()) != 0) {
          e = errno;
          return Keep(e == EEXIST ? Status::Error(kErrFail, "Could not save '" + shown_ + "'; the file already exists.")
                                  : CannotUse(shown_, e));
        }
        ::unlink(temp_.c_str());
      }
    } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
      return Keep(CannotUse(shown_, errno));
    }
    return Committed();
  }

  // The copy is the file under the name now.
  Status Committed() {
    if (g_commit_hook) g_commit_hook(CommitStage::kRenamed);
    // Make the rename durable. The new content is in place whatever happens
    // here, so a failure to sync the folder is not reported as a failed save.
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    // The old file's lock goes with it; ours on the new file stays.
    if (target_fd_ >= 0) ::close(target_fd_);
    target_fd_ = fd_;
    fd_ = -1;
    temp_.clear();
    new_file_ = false;
    written_ = false;
    ::fstat(target_fd_, &target_st_);
    return Status();
  }

  void Abort() override {
    if (fd_ >= 0) {
      if (!temp_.empty()) ::unlink(temp_.c_str());  // while still locked
      ::close(fd_);
      fd_ = -1;
      temp_.clear();
    }
    written_ = false;
    size_ = target_fd_ >= 0 && !new_file_ ? uint64_t(target_st_.st_size) : 0;
    error_ = Status();
  }

 private:
  // Gives the copy at fd the original's owner and group (as far as we may)
  // and permission bits; chown first, since it clears set-id bits. When
  // the group cannot be kept, the group bits go too: our own group never
  // had them.
  Status TakeOwnerAndMode(int fd) {
    if (::fchown(fd, target_st_.st_uid, target_st_.st_gid) != 0) ::fchown(fd, uid_t(-1), target_st_.st_gid);
    mode_t mode = target_st_.st_mode & 07777;
    struct stat now;
    if (::fstat(fd, &now) != 0 || now.st_gid != target_st_.st_gid) mode &= ~mode_t(S_IRWXG | S_ISGID);
    if (::fchmod(fd, mode) != 0) return CannotUse(shown_, errno);
    return Status();
  }

  Status Keep(const Status& s) {
    if (error_.ok()) error_ = s;
    return error_;
  }

  std::string path_;   // resolved
  std::string shown_;  // as the caller gave it, for messages
  std::string dir_, base_;
  bool new_file_;
  bool no_replace_;
  int target_fd_ = -1;  // the file under the name, locked; -1 before a new file's first Commit
  struct stat target_st_ {};
  int fd_ = -1;  // the hidden copy being written, -1 when none
  std::string temp_;
  uint64_t size_ = 0;
  bool written_ = false;  // since the last Commit
  Status error_;
};

}  // namespace

bool FileInUse(const Status& s) {
  const std::string& d = s.description();
  const size_t n = sizeof kInUse - 1;
  return s.code() == kErrFail && d.size() >= n && d.compare(d.size() - n, n, kInUse) == 0;
}

void SetCommitHookForTesting(CommitHook hook) { g_commit_hook = hook; }
void SetUnnamedCopiesForTesting(UnnamedCopies mode) { g_unnamed_copies = mode; }

Status OpenFileForWrite(const std::string& path, std::unique_ptr<WritableFile>* out) {
  std::string resolved;
  Status s = ResolvePath(path, true, &resolved);
  if (!s.ok()) return s;
  auto f = std::make_unique<ShadowFile>(resolved, path, false, false);
  s = f->LockTarget(true);
  if (!s.ok()) return s;
  s = f->BeginCopy();
  if (!s.ok()) return s;
  *out = std::move(f);
  return Status();
}

Status CreateFileForWrite(const std::string& path, CreateMode mode, std::unique_ptr<WritableFile>* out) {
  std::string resolved;
  Status s = ResolvePath(path, false, &resolved);
  if (!s.ok()) return s;
  struct stat st;
  // A link counts as a file here, even one that leads to none yet.
  if (mode == CreateMode::kFailIfExists && (::lstat(path.c_str(), &st) == 0 || ::lstat(resolved.c_str(), &st) == 0))
    return Status::Error(kErrFail, "Could not create '" + path + "'; the file already exists.");
  auto f = std::make_unique<ShadowFile>(resolved, path, true, mode == CreateMode::kFailIfExists);
  if (mode == CreateMode::kReplace) {
    s = f->LockTarget(false);
    if (!s.ok()) return s;
  }
  s = f->BeginCopy();
  if (!s.ok()) return s;
  *out = std::move(f);
  return Status();
}

// ---------------------------------------------------------------------------

namespace {
const size_t kRunPages = 256;  // largest single write: 1 MiB of 4 KiB pages
const uint64_t kMaxFileBytes = uint64_t(1) << 31;
}  // namespace

WriteStore::WriteStore(std::unique_ptr<WritableFile> file, uint32_t page_size, uint32_t database_key,
                     size_t cache_pages)
    : file_(std::move(file)),
      page_size_(page_size),
      db_key_(database_key),
      max_pages_(uint32_t(kMaxFileBytes / page_size)),
      capacity_(std::max<size_t>(cache_pages, 1)) {
  page_count_ = uint32_t(std::min<uint64_t>(file_->Size() / page_size_, max_pages_));
}

Status WriteStore::Open(const std::string& path, std::unique_ptr<WriteStore>* out, size_t cache_pages) {
  std::unique_ptr<WritableFile> file;
  Status s = OpenFileForWrite(path, &file);
  if (!s.ok()) return s;
  return OpenFile(std::move(file), out, cache_pages);
}

Status WriteStore::OpenFile(std::unique_ptr<WritableFile> file, std::unique_ptr<WriteStore>* out, size_t cache_pages) {
  uint8_t head[0x100];
  if (file->Size() < sizeof head) return Status::Error(kErrFail, "Unrecognized database format: the file is too short.");
  Status s = file->ReadAt(0, sizeof head, head);
  if (!s.ok()) return s;
  DatabaseHeader header;
  s = ParseHeader(head, sizeof head, &header);
  if (!s.ok()) return s;
  *out = std::make_unique<WriteStore>(std::move(file), header.page_size, header.database_key, cache_pages);
  return Status();
}

Status WriteStore::Create(const std::string& path, CreateMode mode, uint32_t page_size, std::unique_ptr<WriteStore>* out,
                         size_t cache_pages) {
  std::unique_ptr<WritableFile> file;
  Status s = CreateFileForWrite(path, mode, &file);
  if (!s.ok()) return s;
  *out = std::make_unique<WriteStore>(std::move(file), page_size, 0, cache_pages);
  return Status();
}

void WriteStore::Fail(const Status& s) {
  if (error_.ok()) error_ = s;
}

void WriteStore::Encode(uint32_t page, uint8_t* data) const { CodePage(db_key_, page, data, page_size_); }

void WriteStore::Touch(Entry& e) { lru_.splice(lru_.begin(), lru_, e.lru); }

void WriteStore::Insert(uint32_t page, std::shared_ptr<std::vector<uint8_t>> data, bool dirty) {
  lru_.push_front(page);
  Entry& e = cache_[page];
  e.data = std::move(data);
  e.dirty = dirty;
  e.lru = lru_.begin();
  if (dirty) ++dirty_;
  MakeRoom();
}

void WriteStore::MakeRoom() {
  while (cache_.size() > capacity_) {
    auto it = cache_.find(lru_.back());
    if (it->second.dirty) {
      // Write every dirty page at once: sorted, they make long runs.
      if (error_.ok() && Flush().ok()) continue;
      // Nothing can be written any more: drop the oldest clean page instead.
      auto clean = std::find_if(lru_.rbegin(), lru_.rend(), [&](uint32_t p) { return !cache_[p].dirty; });
      if (clean == lru_.rend()) return;
      cache_.erase(*clean);
      lru_.erase(std::next(clean).base());
      continue;
    }
    cache_.erase(it);
    lru_.pop_back();
  }
}

Status WriteStore::ReadPage(uint32_t page, PageRef* out) {
  auto it = cache_.find(page);
  if (it != cache_.end()) {
    Touch(it->second);
    *out = it->second.data;
    return Status();
  }
  if (page >= page_count_)
    return Status::Error(kErrFail, "Unrecognized database format: page " + std::to_string(page) +
                                       " lies beyond the end of the file.");
  auto buf = std::make_shared<std::vector<uint8_t>>(page_size_);
  Status s = file_->ReadAt(uint64_t(page) * page_size_, page_size_, buf->data());
  if (!s.ok()) return s;
  Encode(page, buf->data());  // RC4: decoding is encoding
  *out = buf;
  Insert(page, std::move(buf), false);
  return Status();
}

Status WriteStore::ReadPage(uint32_t page, uint8_t* out) {
  PageRef ref;
  Status s = ReadPage(page, &ref);
  if (s.ok()) std::memcpy(out, ref->data(), page_size_);
  return s;
}

Status WriteStore::WritePage(uint32_t page, const uint8_t* data) {
  if (!error_.ok()) return error_;
  if (page >= page_count_) {
    Fail(Status::Error(kErrFail, "Internal error: page " + std::to_string(page) + " written beyond the end of the file."));
    return error_;
  }
  if (savepoint_ && page < savepoint_pages_ && !undo_.count(page) && !undo_spilled_.count(page)) {
    // Keep the content at the savepoint: holding the buffer is enough, the
    // write below then goes to a new one.
    PageRef old;
    Status s = ReadPage(page, &old);
    if (!s.ok()) {
      Fail(s);
      return error_;
    }
    undo_[page] = cache_.at(page).data;
    if (undo_.size() > undo_memory_pages_ && !SpillUndo().ok()) return error_;
  }
  auto it = cache_.find(page);
  if (it == cache_.end()) {
    Insert(page, std::make_shared<std::vector<uint8_t>>(data, data + page_size_), true);
    return error_;
  }
  Entry& e = it->second;
  if (e.data.use_count() > 1)
    e.data = std::make_shared<std::vector<uint8_t>>(data, data + page_size_);  // a reader holds the old one
  else
    std::memcpy(e.data->data(), data, page_size_);
  if (!e.dirty) ++dirty_;
  e.dirty = true;
  Touch(e);
  return Status();
}

Status WriteStore::AppendPage(const uint8_t* data, uint32_t* page) {
  if (!error_.ok()) return error_;
  if (page_count_ >= max_pages_) {
    Fail(Status::Error(kErrFail, "The database has reached its maximum size of 2 GB."));
    return error_;
  }
  *page = page_count_++;
  Insert(*page, std::make_shared<std::vector<uint8_t>>(data, data + page_size_), true);
  return error_;
}

Status WriteStore::Flush() {
  if (!error_.ok()) return error_;
  if (dirty_ == 0) return Status();
  std::vector<uint32_t> pages;
  pages.reserve(dirty_);
  for (auto& [page, e] : cache_)
    if (e.dirty) pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  run_.resize(kRunPages * page_size_);
  for (size_t i = 0; i < pages.size();) {
    size_t n = 1;
    while (i + n < pages.size() && n < kRunPages && pages[i + n] == pages[i] + n) ++n;
    for (size_t k = 0; k < n; ++k) {
      uint8_t* dst = run_.data() + k * page_size_;
      std::memcpy(dst, cache_[pages[i + k]].data->data(), page_size_);
      Encode(pages[i + k], dst);
    }
    Status s = file_->WriteAt(uint64_t(pages[i]) * page_size_, run_.data(), n * page_size_);
    if (!s.ok()) {
      Fail(s);
      return error_;
    }
    for (size_t k = 0; k < n; ++k) cache_[pages[i + k]].dirty = false;
    dirty_ -= n;
    i += n;
  }
  return Status();
}

void WriteStore::SetSavepoint() {
  ReleaseSavepoint();
  savepoint_ = true;
  savepoint_pages_ = page_count_;
}

void WriteStore::ReleaseSavepoint() {
  undo_.clear();
  undo_spilled_.clear();
  if (undo_end_ > 0) {
    // Gives the space back; a failure only leaves a larger temporary file.
    int ignored = ::ftruncate(::fileno(undo_file_.get()), 0);
    (void)ignored;
    undo_end_ = 0;
  }
  savepoint_ = false;
}

// Moves the kept old content of pages from memory to the temporary file.
Status WriteStore::SpillUndo() {
  if (!undo_file_) {
    undo_file_.reset(std::tmpfile());
    if (!undo_file_) {
      Fail(Status::Error(kErrFail, std::string("Could not create a temporary file: ") + std::strerror(errno) + "."));
      return error_;
    }
  }
  const int fd = ::fileno(undo_file_.get());
  for (auto& [page, data] : undo_) {
    size_t done = 0;
    while (done < page_size_) {
      ssize_t n = ::pwrite(fd, data->data() + done, page_size_ - done, off_t(undo_end_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        Fail(Status::Error(kErrFail, std::string("Disk or network error: ") + std::strerror(errno) + "."));
        return error_;
      }
      done += size_t(n);
    }
    undo_spilled_[page] = undo_end_;
    undo_end_ += page_size_;
  }
  undo_.clear();
  return Status();
}

Status WriteStore::RollbackToSavepoint() {
  if (!error_.ok()) return error_;
  if (!savepoint_) return Status::Error(kErrFail, "Internal error: no savepoint to roll back to.");
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->first < savepoint_pages_) {
      ++it;
      continue;
    }
    if (it->second.dirty) --dirty_;
    lru_.erase(it->second.lru);
    it = cache_.erase(it);
  }
  page_count_ = savepoint_pages_;
  if (file_->Size() > uint64_t(page_count_) * page_size_) {
    Status s = file_->Truncate(uint64_t(page_count_) * page_size_);
    if (!s.ok()) {
      Fail(s);
      return error_;
    }
  }
  auto undo = std::move(undo_);
  auto spilled = std::move(undo_spilled_);
  undo_.clear();
  undo_spilled_.clear();
  savepoint_ = false;  // the writes below are not kept for undo
  for (auto& [page, data] : undo) {
    Status s = WritePage(page, data->data());
    if (!s.ok()) return s;
  }
  std::vector<uint8_t> buf(page_size_);
  for (auto& [page, offset] : spilled) {
    size_t done = 0;
    while (done < page_size_) {
      ssize_t n = ::pread(::fileno(undo_file_.get()), buf.data() + done, page_size_ - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Fail(Status::Error(kErrFail, "Could not read back the temporary file of a statement."));
        return error_;
      }
      done += size_t(n);
    }
    Status s = WritePage(page, buf.data());
    if (!s.ok()) return s;
  }
  ReleaseSavepoint();
  return Status();
}

Status WriteStore::Commit() {
  ReleaseSavepoint();
  Status s = Flush();
  if (!s.ok()) return s;
  s = file_->Commit();
  if (!s.ok()) Fail(s);
  return s;
}

void WriteStore::Abort() {
  ReleaseSavepoint();
  file_->Abort();
  cache_.clear();
  lru_.clear();
  dirty_ = 0;
  error_ = Status();
  page_count_ = uint32_t(std::min<uint64_t>(file_->Size() / page_size_, max_pages_));
}

}  // namespace quillory::jet
