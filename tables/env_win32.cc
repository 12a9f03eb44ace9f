// The Win32 Env (tables/env_win32.h): files through CreateFileW, ReadFile
// and WriteFile at explicit offsets, MoveFileExW and DeleteFileW on full
// long-path names; the date through GetLocalTime, free memory through
// GlobalMemoryStatusEx.

#include "tables/env_win32.h"

#include <windows.h>
// windows.h names CreateFileW so; Env's own CreateFile is meant here.
#undef CreateFile

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tables {

namespace {

// Sharing everything, deletion included, lets other handles read, write, rename or delete a file
// while this Env holds it open. HeldWithoutSharedDeletion and the lone open in TakeWriteLease
// exist to detect handles that share less than this.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE |
                            FILE_SHARE_DELETE;
// How long a rename waits for another program to let its target go.
constexpr int kRenameAttempts = 40;
// With kRenameAttempts this bounds the wait: 40 failed attempts, each followed by 25 ms, make
// about one second before RenameFile gives up.
constexpr DWORD kRenamePauseMilliseconds = 25;
// The most one ReadFile or WriteFile call is given.
constexpr std::size_t kMaxTransfer = 1u << 30;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True for a name the host takes as it is: a drive, a leading separator.
bool IsAbsolute(const std::wstring& name) {
  // One leading separator is enough, so `\dir\x` counts as absolute although it names no drive;
  // PathOf then lets LongPathOf complete it from the process's current drive. A drive without a
  // separator, as in `C:x`, counts too and is completed from that drive's current directory.
  if (!name.empty() && IsSeparator(name[0])) return true;
  return name.size() >= 2 && name[1] == L':';
}

// Owns one handle. INVALID_HANDLE_VALUE marks a File that is closed, or whose reopening in
// TakeWriteLease failed; the operations on the handle then answer EBADF, while TakeWriteLease
// answers as the base class does.
class Win32File final : public File {
 public:
  // `path` and `access`: how the file was opened, for TakeWriteLease; no
  // path for a file that cannot be opened again (a scratch file).
  explicit Win32File(HANDLE handle, std::wstring path = {}, DWORD access = 0)
      : handle_(handle), path_(std::move(path)), access_(access) {}
  // The result of this CloseHandle is lost; a caller that needs to know whether closing succeeded
  // has to call Close first, after which nothing is left to do here.
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  // Reading past the end is not an error: the call gives kOk and a short count. For a 100-byte
  // file, a read of 150 bytes at offset 0 gets 100 in the first pass, meets the end at offset 100
  // in the second, and leaves *bytes_read at 100. After a real error *bytes_read still tells how
  // much of dst was filled.
  ResultCode ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                    std::size_t* bytes_read) override {
    *bytes_read = 0;
    if (handle_ == INVALID_HANDLE_VALUE) return ResultFromErrno(EBADF);
    std::size_t done = 0;
    while (done < dst.size()) {
      // The host takes a 32-bit length, so the cap must be applied before the cast. A 3 GiB
      // request goes out as three calls of 1 GiB each.
      const DWORD want =
          static_cast<DWORD>(std::min(dst.size() - done, kMaxTransfer));
      OVERLAPPED at = At(offset + done);
      DWORD got = 0;
      if (!ReadFile(handle_, dst.data() + done, want, &got, &at)) {
        const DWORD error = GetLastError();
        // With an explicit offset the host reports a read that starts at or beyond the end as this
        // error, not as a success with zero bytes, so both forms have to end the loop.
        if (error == ERROR_HANDLE_EOF) break;
        *bytes_read = done;
        return ResultFromWin32Error(error);
      }
      if (got == 0) break;  // end of file
      done += got;
    }
    *bytes_read = done;
    return kOk;
  }

  // Unlike ReadAt, this gives no count: after a failure some leading part of src may already be in
  // the file.
  ResultCode WriteAt(std::uint64_t offset,
                     std::span<const std::uint8_t> src) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ResultFromErrno(EBADF);
    std::size_t done = 0;
    while (done < src.size()) {
      const DWORD want =
          static_cast<DWORD>(std::min(src.size() - done, kMaxTransfer));
      OVERLAPPED at = At(offset + done);
      DWORD put = 0;
      if (!WriteFile(handle_, src.data() + done, want, &put, &at)) {
        return ResultFromWin32Error(GetLastError());
      }
      // A successful call that wrote nothing would leave done unchanged, and the loop would run
      // forever without this exit.
      if (put == 0) return kShortWrite;
      done += put;
    }
    return kOk;
  }

  ResultCode Size(std::uint64_t* size) override {
    *size = 0;
    if (handle_ == INVALID_HANDLE_VALUE) return ResultFromErrno(EBADF);
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_, &length)) {
      return ResultFromWin32Error(GetLastError());
    }
    *size = static_cast<std::uint64_t>(length.QuadPart);
    return kOk;
  }

  ResultCode Sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) return ResultFromErrno(EBADF);
    // The host flushes through a handle with write access; on a File from OpenFileForReading this
    // call gives an error.
    if (!FlushFileBuffers(handle_)) return ResultFromWin32Error(GetLastError());
    return kOk;
  }

  // Sets the end of file directly, with no need to move the handle's file position first. A size
  // beyond the present end lengthens the file.
  ResultCode Truncate(std::uint64_t size) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ResultFromErrno(EBADF);
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end,
                                    sizeof end)) {
      return ResultFromWin32Error(GetLastError());
    }
    return kOk;
  }

  // Only the read-only attribute stands for permission bits here; owners
  // and groups are the directory's inheritance.
  ResultCode SetAccess(std::uint32_t mode, std::uint32_t /*owner*/,
                       std::uint32_t /*group*/) override {
    if (handle_ == INVALID_HANDLE_VALUE) return ResultFromErrno(EBADF);
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic,
                                      sizeof basic)) {
      return ResultFromWin32Error(GetLastError());
    }
    // Read-only means that none of the three write bits is set: 0444 gives it, while 0644 and 0600
    // do not.
    const bool read_only = (mode & 0222) == 0;
    DWORD attributes = basic.FileAttributes;
    if (read_only) {
      attributes |= FILE_ATTRIBUTE_READONLY;
    } else {
      attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    }
    if (attributes == basic.FileAttributes) return kOk;
    // Zeroed time fields tell the host to leave the file's times as they are, so only the
    // attributes change.
    FILE_BASIC_INFO change = {};
    // Attributes of zero would likewise mean "leave unchanged". If READONLY was the only attribute
    // and is being cleared, the result is 0, and without FILE_ATTRIBUTE_NORMAL the file would stay
    // read-only.
    change.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!SetFileInformationByHandle(handle_, FileBasicInfo, &change,
                                    sizeof change)) {
      return ResultFromWin32Error(GetLastError());
    }
    return kOk;
  }

  // Windows has no write leases. What it can tell is whether another handle
  // on the file exists now: an open that shares nothing succeeds only then.
  // That open is tried with this File's own handle closed for the moment,
  // and the file is opened again, shared as before, at once. A file another
  // program holds open gives kFileInUse, and the step leaves it alone; no
  // lease is kept (an open that comes later is not seen), so otherwise the
  // answer is that of a host without leases.
  ResultCode TakeWriteLease() override {
    // Without a path the handle must not be closed: a scratch file is deleted when its handle
    // goes, and a directory's File carries no path either.
    if (handle_ == INVALID_HANDLE_VALUE || path_.empty()) {
      return File::TakeWriteLease();
    }
    // This has to come before the lone open, which this File's own handle would otherwise make
    // fail.
    CloseHandle(handle_);
    const HANDLE alone =
        CreateFileW(path_.c_str(), access_, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // Saved at once, because the CloseHandle and CreateFileW calls below may overwrite the
    // thread's last error.
    const DWORD alone_error =
        alone == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
    handle_ = CreateFileW(path_.c_str(), access_, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The File is now left without a handle, as after Close, and later reads and writes answer
    // EBADF.
    if (handle_ == INVALID_HANDLE_VALUE) {
      return ResultFromWin32Error(GetLastError());
    }
    // Only these two errors tell of another handle. A lone open that failed for some other reason
    // does not count as use, since the shared open just succeeded.
    if (alone_error == ERROR_SHARING_VIOLATION ||
        alone_error == ERROR_LOCK_VIOLATION) {
      return kFileInUse;
    }
    return File::TakeWriteLease();
  }

  ResultCode Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return ResultFromErrno(EBADF);
    const HANDLE handle = handle_;
    // Cleared before the host is asked, so that even when CloseHandle fails neither a second Close
    // nor the destructor closes the same value again.
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return ResultFromWin32Error(GetLastError());
    return kOk;
  }

 private:
  // Splits the offset into the two halves the host wants: 0x100000010 becomes Offset 0x10 and
  // OffsetHigh 1. Passing it with each call keeps ReadAt and WriteAt independent of the handle's
  // file position.
  static OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }

  HANDLE handle_;
  std::wstring path_;
  DWORD access_;
};

// What a handle tells of its file.
struct HandleFacts {
  // The zero defaults matter: StatFile reads the attributes of a link's target even when FactsOf
  // failed, and zero then means "not a directory".
  DWORD attributes = 0;
  DWORD links = 0;
  std::uint64_t size = 0;
  // Volume and index together identify a file, whatever name it was opened by; StatFile hands them
  // out as device and inode.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

bool FactsOf(HANDLE handle, HandleFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  facts->attributes = info.dwFileAttributes;
  facts->links = info.nNumberOfLinks;
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  facts->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                info.nFileSizeLow;
  facts->volume = info.dwVolumeSerialNumber;
  facts->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                 info.nFileIndexLow;
  return true;
}

// The temporary files noted, as full paths.
class TemporaryFiles {
 public:
  void Note(std::wstring path) {
    std::lock_guard<std::mutex> hold(mutex_);
    paths_.push_back(std::move(path));
  }
  // Compares the exact text, so a path must be formed the same way as when it was noted; the Env
  // passes both through PathOf. One entry goes per call: a path noted twice has to be forgotten
  // twice. An unknown path is ignored.
  void Forget(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = std::find(paths_.begin(), paths_.end(), path);
    if (found != paths_.end()) paths_.erase(found);
  }
  void RemoveAll() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Failures are ignored, so a file already gone or still held does not keep the others from
    // being removed. The list is emptied either way, and a second call does not try again.
    for (const std::wstring& path : paths_) DeleteFileW(path.c_str());
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> paths_;
};

class Win32Env final : public Env {
 public:
  // An empty directory is the process's current one at each call, as the
  // POSIX Env on AT_FDCWD is.
  explicit Win32Env(std::wstring directory)
      : dir_(WithoutTrailingSeparator(std::move(directory))) {}

  ResultCode CreateFile(std::string_view name,
                        std::unique_ptr<File>* file) override {
    // CREATE_ALWAYS empties a file that already exists, whereas OpenFile requires the file to
    // exist and keeps its contents.
    return Open(name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0, file);
  }

  ResultCode OpenFile(std::string_view name,
                      std::unique_ptr<File>* file) override {
    return Open(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, file);
  }

  ResultCode OpenFileForReading(std::string_view name,
                                std::unique_ptr<File>* file) override {
    return Open(name, GENERIC_READ, OPEN_EXISTING, 0, file);
  }

  ResultCode RemoveFile(std::string_view name) override {
    std::wstring path;
    if (const ResultCode rc = PathOf(name, &path); rc != kOk) return rc;
    if (!DeleteFileW(path.c_str())) return ResultFromWin32Error(GetLastError());
    return kOk;
  }

  ResultCode CreateNewFile(std::string_view name, std::uint32_t /*mode*/,
                           std::unique_ptr<File>* file) override {
    // CREATE_NEW fails when the name is taken. Not following a reparse point makes a link at that
    // name count as taken, instead of creating the file it points to.
    return Open(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                FILE_FLAG_OPEN_REPARSE_POINT, file);
  }

  // A target another program holds open is waited for a moment; one held
  // without deletion shared stays held, and gives kFileInUse.
  ResultCode RenameFile(std::string_view from, std::string_view to) override {
    std::wstring a, b;
    if (const ResultCode rc = PathOf(from, &a); rc != kOk) return rc;
    if (const ResultCode rc = PathOf(to, &b); rc != kOk) return rc;
    DWORD error = 0;
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
      if (MoveFileExW(a.c_str(), b.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return kOk;
      }
      error = GetLastError();
      // The host reports a target held without shared deletion as plain denial, just as it does a
      // lack of rights. The probe tells the two apart: a held target is worth waiting for, while a
      // real denial ends the loop at once.
      if (error == ERROR_ACCESS_DENIED && HeldWithoutSharedDeletion(b)) {
        error = ERROR_SHARING_VIOLATION;
      }
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) {
        break;
      }
      Sleep(kRenamePauseMilliseconds);
    }
    return ResultFromWin32Error(error);
  }

  // Directory entries are in the file system's journal, and a rename is
  // written through: nothing is left to flush.
  ResultCode SyncDirectoryOf(std::string_view /*name*/) override { return kOk; }

  ResultCode StatFile(std::string_view name, FileStatus* status) override {
    *status = FileStatus{};
    // An empty name, like a name not found below, is a successful answer with exists left false;
    // errors are kept for files whose state could not be learned.
    if (name.empty()) return kOk;
    std::wstring path;
    if (const ResultCode rc = PathOf(name, &path); rc != kOk) return rc;
    const HANDLE handle = OpenForFacts(path, /*follow=*/false);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
          error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY) {
        return kOk;
      }
      return ResultFromWin32Error(error);
    }
    HandleFacts facts;
    const bool known = FactsOf(handle, &facts);
    // Taken before GetFileType and CloseHandle, which may change it; it has meaning only if
    // FactsOf failed.
    const DWORD error = GetLastError();
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (!known) return ResultFromWin32Error(error);
    status->exists = true;
    status->is_link = (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool far_is_directory = false;
    // The first open looked at the link itself. This second one follows it, and its failure is not
    // an error: a dangling link is reported with link_target_exists false.
    if (status->is_link) {
      const HANDLE target = OpenForFacts(path, /*follow=*/true);
      HandleFacts far_facts;
      if (target != INVALID_HANDLE_VALUE) {
        status->link_target_exists = FactsOf(target, &far_facts);
        far_is_directory =
            (far_facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        CloseHandle(target);
      }
    }
    const bool is_directory =
        (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status->is_regular =
        !status->is_link && !is_directory && type == FILE_TYPE_DISK;
    // True also for a link that leads to a directory, so is_link and is_directory may both be set.
    // Links, mode, size, device and inode remain those of the link itself.
    status->is_directory = is_directory || far_is_directory;
    status->links = facts.links;
    status->mode = is_directory ? 0777u
                   : (facts.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u
                                                                       : 0666u;
    status->size = facts.size;
    status->device = facts.volume;
    status->inode = facts.index;
    return kOk;
  }

  // The host follows every link at once; the final path is absolute.
  ResultCode ResolveLink(std::string_view name, std::string* target) override {
    target->clear();
    std::wstring path;
    if (const ResultCode rc = PathOf(name, &path); rc != kOk) return rc;
    const HANDLE handle = OpenForFacts(path, /*follow=*/true);
    if (handle == INVALID_HANDLE_VALUE) {
      return ResultFromWin32Error(GetLastError());
    }
    std::wstring final_path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(
        handle, final_path.data(), static_cast<DWORD>(final_path.size()),
        FILE_NAME_NORMALIZED);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    // On success the length leaves out the terminator and is below the buffer's size; if the
    // buffer is too small, the host returns the size it needs instead, and the text is not usable.
    if (length == 0 || length >= final_path.size()) {
      return ResultFromWin32Error(length == 0 ? error : ERROR_FILENAME_EXCED_RANGE);
    }
    final_path.resize(length);
    *target = Utf8FromWide(final_path);
    return kOk;
  }

  // Deleted by the host when its handle closes, however the program ends.
  ResultCode CreateScratchFile(std::unique_ptr<File>* file) override {
    file->reset();
    // The Env's own directory is tried first, then the host's temporary one.
    std::vector<std::wstring> dirs = {Directory()};
    wchar_t temp[MAX_PATH + 2];
    const DWORD temp_length = GetTempPathW(MAX_PATH + 2, temp);
    if (temp_length > 0 && temp_length <= MAX_PATH + 1) {
      std::wstring temp_dir = LongPathOf(std::wstring(temp, temp_length));
      // GetTempPathW ends its answer with a separator. The long-path form does not fold a doubled
      // one, so it goes before the name is added.
      while (!temp_dir.empty() && IsSeparator(temp_dir.back())) {
        temp_dir.pop_back();
      }
      if (!temp_dir.empty()) dirs.push_back(temp_dir);
    }
    DWORD error = ERROR_PATH_NOT_FOUND;
    for (const std::wstring& dir : dirs) {
      for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring path = dir + L"\\.acctsetup-run-" + RandomSuffix();
        const HANDLE handle = CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
            CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                FILE_FLAG_DELETE_ON_CLOSE,
            nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
          *file = std::make_unique<Win32File>(handle);
          return kOk;
        }
        error = GetLastError();
        // Only a name collision is worth another suffix. Any other error, such as a directory that
        // cannot be written, leaves the inner loop and moves on to the next directory.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
      }
    }
    return ResultFromWin32Error(error);
  }

  ResultCode ListNames(std::vector<std::string>* names) override {
    names->clear();
    const std::wstring pattern = Directory() + L"\\*";
    WIN32_FIND_DATAW entry;
    const HANDLE find =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? kOk : ResultFromWin32Error(error);
    }
    do {
      const std::wstring_view entry_name(entry.cFileName);
      if (entry_name != L"." && entry_name != L"..") {
        names->push_back(Utf8FromWide(entry_name));
      }
    } while (FindNextFileW(find, &entry));
    // FindNextFileW returns false both at the end and on failure, and only this error tells which.
    // It is read before FindClose can change it. On failure the names collected so far stay in
    // *names.
    const DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? kOk : ResultFromWin32Error(error);
  }

  void NoteTemporaryFile(std::string_view name) override {
    std::wstring path;
    // The full path is fixed now, so a later change of the current directory does not alter what
    // RemoveTemporaryFiles deletes. A name PathOf refuses is not noted.
    if (PathOf(name, &path) == kOk) temporaries_.Note(std::move(path));
  }
  void ForgetTemporaryFile(std::string_view name) override {
    std::wstring path;
    if (PathOf(name, &path) == kOk) temporaries_.Forget(path);
  }
  void RemoveTemporaryFiles() override { temporaries_.RemoveAll(); }

  CalendarDate Today() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    CalendarDate date;
    date.year = now.wYear;
    date.month = now.wMonth;
    date.day = now.wDay;
    return date;
  }

  // Physical memory not in use, within what the address space still has.
  std::uint64_t FreeMemory() override {
    MEMORYSTATUSEX memory = {};
    // The host checks this field and refuses the call unless it is set beforehand.
    memory.dwLength = sizeof memory;
    if (!GlobalMemoryStatusEx(&memory)) return kFreeMemoryUnknown;
    // In a 32-bit process the address space can be the tighter limit: with 6 GiB of memory free
    // but 1 GiB of addresses left, the answer is 1 GiB.
    return std::min<std::uint64_t>(memory.ullAvailPhys,
                                   memory.ullAvailVirtual);
  }

 private:
  // The counter separates calls that fall on the same clock tick, and the process id separates
  // programs. Names may still collide; CREATE_NEW and the retries in CreateScratchFile deal with
  // that.
  static std::wstring RandomSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::uint64_t bits = static_cast<std::uint64_t>(now.QuadPart) ^
                         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
                         (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    static constexpr wchar_t kLetters[] =
        L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring suffix;
    for (int i = 0; i < 8; ++i) {
      // The array's size includes the terminating zero, hence the -1: 36 letters and digits, one
      // base-36 digit of bits per turn.
      suffix += kLetters[bits % (std::size(kLetters) - 1)];
      bits /= std::size(kLetters) - 1;
    }
    return suffix;
  }

  static std::wstring WithoutTrailingSeparator(std::wstring dir) {
    // The separator after a drive's colon stays, because `C:\` is the root while `C:` means the
    // current directory on that drive.
    while (!dir.empty() && IsSeparator(dir.back()) &&
           !(dir.size() >= 2 && dir[dir.size() - 2] == L':')) {
      dir.pop_back();
    }
    return dir;
  }

  std::wstring Directory() const {
    return dir_.empty() ? WithoutTrailingSeparator(LongPathOf(L".")) : dir_;
  }

  // The full path of a name: from the Env's directory, or as it is when
  // absolute; separators made '\', which the long-path form needs.
  ResultCode PathOf(std::string_view name, std::wstring* path) const {
    bool valid = true;
    std::wstring wide = WideFromUtf8(name, &valid);
    // Text that is not valid UTF-8 cannot name a file here, so it is answered like a missing one,
    // as is an empty name.
    if (!valid || wide.empty()) return ResultFromErrno(ENOENT);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    // The separators must be made '\' before this, because the prefix test below looks only for
    // '\'.
    if (IsAbsolute(wide)) {
      *path = wide.rfind(L"\\\\?\\", 0) == 0 ? wide : LongPathOf(wide);
      if (path->empty()) return ResultFromErrno(ENOENT);
      return kOk;
    }
    // "." and ".." parts are not taken apart in the long-path form.
    std::wstring joined = Directory();
    std::size_t start = 0;
    // Builds the path part by part. From `\\?\C:\data`, the name `a/./b` gives `\\?\C:\data\a\b`,
    // and `x/../b` appends x, cuts it off again and gives `\\?\C:\data\b`. Empty parts from
    // doubled or trailing separators are skipped. The last part sets end to the size, so start
    // passes it and the loop stops.
    while (start <= wide.size()) {
      std::size_t end = wide.find(L'\\', start);
      if (end == std::wstring::npos) end = wide.size();
      const std::wstring_view part(wide.data() + start, end - start);
      if (part == L"..") {
        const std::size_t cut = joined.find_last_of(L'\\');
        if (cut != std::wstring::npos && cut > 6) joined.resize(cut);
      } else if (!part.empty() && part != L".") {
        joined += L'\\';
        joined += part;
      }
      start = end + 1;
    }
    *path = std::move(joined);
    return kOk;
  }

  static HANDLE OpenForFacts(const std::wstring& path, bool follow) {
    // Asking for attributes alone does not conflict with other handles' sharing, so a file held
    // exclusively can still be looked at. FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be
    // opened.
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS |
                           (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
  }

  // True when an open for deletion is refused because another open does
  // not share it.
  static bool HeldWithoutSharedDeletion(const std::wstring& path) {
    // The probe asks for the DELETE right but deletes nothing. A missing target or a directory
    // fails with another error and gives false.
    const HANDLE handle = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }

  // Opens plain files, and directories as POSIX hosts do: for reading
  // (whose reads then fail), never for writing (EISDIR). A device or pipe
  // gives kNotPlainFile.
  ResultCode Open(std::string_view name, DWORD access, DWORD disposition,
                  DWORD flags, std::unique_ptr<File>* file) const {
    file->reset();
    std::wstring path;
    if (const ResultCode rc = PathOf(name, &path); rc != kOk) return rc;
    HANDLE handle =
        CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    bool directory = false;
    if (handle == INVALID_HANDLE_VALUE) {
      // Must be read before GetFileAttributesW, which may replace it.
      const DWORD error = GetLastError();
      const DWORD attributes = GetFileAttributesW(path.c_str());
      // Denial alone proves nothing, since a read-only file opened for writing gives it too; the
      // attributes settle whether the name is a directory.
      directory = error == ERROR_ACCESS_DENIED &&
                  attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!directory) return ResultFromWin32Error(error);
      if (access != GENERIC_READ) return ResultFromErrno(EISDIR);
      handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        return ResultFromWin32Error(GetLastError());
      }
    }
    HandleFacts facts;
    // Checked on the open handle rather than by name, so the answer concerns exactly what was
    // opened.
    if (GetFileType(handle) != FILE_TYPE_DISK || !FactsOf(handle, &facts) ||
        ((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !directory)) {
      CloseHandle(handle);
      return kNotPlainFile;
    }
    *file = directory ? std::make_unique<Win32File>(handle)
                      : std::make_unique<Win32File>(handle, path, access);
    return kOk;
  }

  std::wstring dir_;
  TemporaryFiles temporaries_;
};

}  // namespace

// The first call measures, the second converts. Malformed input makes the measuring call fail,
// which gives an empty string and *valid false; empty input gives an empty string that is valid,
// so a caller needs the flag to tell them apart. `valid` may be null.
std::wstring WideFromUtf8(std::string_view text, bool* valid) {
  if (valid != nullptr) *valid = true;
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) {
    if (valid != nullptr) *valid = false;
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                      static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// With no flags set, an unpaired surrogate does not fail the conversion but becomes the
// replacement character U+FFFD.
std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                          nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// The host does not interpret '/', "." or ".." behind the `\\?\` prefix, so GetFullPathNameW has
// to work them out first. An empty result means failure, which PathOf turns into ENOENT.
std::wstring LongPathOf(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // The first call counts the terminator and the second does not, so a good length is below
  // needed. A larger one means the path grew in between, as when the current directory changed.
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  // A network path takes its own form: `\\server\share\x` becomes `\\?\UNC\server\share\x`, with
  // the two leading separators dropped.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The directory is taken as given except for trailing separators; LongPathOf is not applied to it,
// so relative names get whatever form the caller passed.
std::unique_ptr<Env> NewWin32EnvOn(std::wstring directory) {
  return std::make_unique<Win32Env>(std::move(directory));
}

Env* DefaultEnv() {
  // Built on the first call, once even if several threads arrive together. Leaving it undestroyed
  // keeps it usable by code that runs while static objects are torn down.
  static Env* env = new Win32Env(std::wstring());  // never destroyed
  return env;
}

}  // namespace tables
