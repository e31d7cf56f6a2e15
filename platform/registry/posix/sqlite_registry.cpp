// The registry in one SQLite database. Keys form a tree of rows below the
// implicit root HKEY_LOCAL_MACHINE (id 0); values are rows of their key.
// Names are kept as given and matched through their folded form.
//
// Each call works in one transaction of its own, so that every call is
// atomic and sees what other processes committed; no lock on the file is
// held between calls. The connection stays open from call to call while the
// path names the same file. Writers take the write lock at the
// start of their transaction (BEGIN IMMEDIATE) and wait up to kBusyWaitMs for
// another process that holds it.
//
// Only those who may write the registry (its owner, root on the machine) can
// open its database (mode 0600), so that nobody else can lock it and hold
// up a write. Everyone else reads the readers' copy beside it
// (<path>.readers, mode 0644): after each write that changed something,
// the writer makes a fresh copy of the committed database and renames it
// into place, still holding the writers' own lock (flock on the database),
// so that copies land in the order of their writes. A reader opens the
// copy as immutable: it takes no lock at all, and a copy that is replaced
// stays whole for whoever still has it open.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <mutex>
#include <unordered_map>

#include "platform/base/posix/unique_fd.h"
#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_names.h"

namespace zeltrano {
namespace {

constexpr int kBusyWaitMs = 5000;
// How long a writer waits for the writers' lock, which only writers (the
// registry's owner) hold, each for one write and its copy; a busy machine
// with several writers at once may keep one waiting for a while.
constexpr int kWritersWaitMs = 30000;
constexpr int64_t kRootId = 0;

// PRAGMA application_id of a registry database: "ZLTR".
constexpr int32_t kApplicationId = 0x5A4C5452;

constexpr char kSchema[] =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: stale handles see deletion
    "  parent INTEGER NOT NULL,"               // 0: HKEY_LOCAL_MACHINE
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE key_values("
    "  key INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "PRAGMA user_version = 1;";

uint32_t Finish(uint32_t code) {
  SetLastError(code);
  return code;
}

uint32_t ErrorFromSqlite(sqlite3* db, int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return kErrorSuccess;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrorBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return kErrorBadDb;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return kErrorNotEnoughMemory;
    case SQLITE_FULL:
      return kErrorDiskFull;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: {
      int error = db != nullptr ? sqlite3_system_errno(db) : 0;
      return error != 0 ? Win32ErrorFromErrno(error) : kErrorGenFailure;
    }
    default:
      return kErrorGenFailure;
  }
}

// One prepared statement; binds and reads byte strings as blobs.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& Bind(int index, std::string_view bytes) {
    // A null pointer would bind SQL NULL; the empty blob needs a real one.
    if (rc_ == SQLITE_OK) {
      rc_ = sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                SQLITE_TRANSIENT);
    }
    return *this;
  }

  // SQLITE_ROW or SQLITE_DONE, else an error code (also kept in error()).
  int Step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  uint32_t error() const { return ErrorFromSqlite(db_, rc_); }

  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Bytes(int column) {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

uint32_t Execute(sqlite3* db, const char* sql) {
  return ErrorFromSqlite(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// The database of one call, inside its transaction. A null db stands for a
// registry that holds nothing yet (no file, or a file without tables).
struct Db {
  sqlite3* db = nullptr;

  uint32_t KeyExists(int64_t id) {
    if (id == kRootId) return kErrorSuccess;
    if (db == nullptr) return kErrorKeyDeleted;
    Statement select(db, "SELECT 1 FROM keys WHERE id = ?1");
    int rc = select.Bind(1, id).Step();
    if (rc == SQLITE_ROW) return kErrorSuccess;
    return rc == SQLITE_DONE ? kErrorKeyDeleted : select.error();
  }

  // The id of `name` below `parent`; FILE_NOT_FOUND when there is none.
  uint32_t FindChild(int64_t parent, const std::string& name, int64_t* id) {
    if (db == nullptr) return kErrorFileNotFound;
    Statement select(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    int rc = select.Bind(1, parent).Bind(2, FoldRegistryName(name)).Step();
    if (rc == SQLITE_ROW) {
      *id = select.Int(0);
      return kErrorSuccess;
    }
    return rc == SQLITE_DONE ? kErrorFileNotFound : select.error();
  }

  uint32_t AddChild(int64_t parent, const std::string& name, int64_t* id) {
    Statement insert(db, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    if (insert.Bind(1, parent).Bind(2, name).Bind(3, FoldRegistryName(name)).Step() != SQLITE_DONE) {
      return insert.error();
    }
    *id = sqlite3_last_insert_rowid(db);
    return kErrorSuccess;
  }

  // Walks `names` down from `start`, creating missing keys when `create`.
  uint32_t Walk(int64_t start, const std::vector<std::string>& names, bool create, int64_t* id) {
    uint32_t code = KeyExists(start);
    if (code != kErrorSuccess) return code;
    *id = start;
    for (const std::string& name : names) {
      int64_t parent = *id;
      code = FindChild(parent, name, id);
      if (code == kErrorFileNotFound && create) code = AddChild(parent, name, id);
      if (code != kErrorSuccess) return code;
    }
    return kErrorSuccess;
  }
};

enum class Access {
  kRead,    // a missing file is an empty registry
  kChange,  // writes, but a missing file is an empty registry that stays so
  kCreate,  // writes, and creates the folder and file when missing
};

// The readers' copy of the database at `path`.
std::string ReadersCopyPath(const std::string& path) { return path + ".readers"; }

// A URI that opens the file at `path` read-only and immutable.
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  for (char ch : path) {
    if (ch == '%' || ch == '?' || ch == '#') {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(ch));
      uri += escape;
    } else {
      uri += ch;
    }
  }
  return uri + "?immutable=1";
}

// True when this process may write the file at `path` (by its effective ids).
bool MayWrite(const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// The writers' lock: an exclusive flock on the database file, which only
// those who may open the file can take. Waits up to kWritersWaitMs.
class WritersLock {
 public:
  // An empty path holds nothing.
  explicit WritersLock(const std::string& path)
      : fd_(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY)) {}

  // ERROR_SUCCESS once held; without a file to lock there is nothing to hold.
  uint32_t Take() {
    if (fd_.get() < 0) return kErrorSuccess;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWritersWaitMs);
    while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return Win32ErrorFromErrno(errno);
      if (std::chrono::steady_clock::now() >= deadline) return kErrorBusy;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return kErrorSuccess;
  }

  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// Creates the registry's folder (0755) and an empty file (0600), whatever
// the process's umask, when they are missing.
uint32_t CreateRegistryFile(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) {
    std::string folder = path.substr(0, slash);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
      if (!MakeFolders(folder, 0755)) return Win32ErrorFromErrno(errno);
      chmod(folder.c_str(), 0755);
    }
  }
  UniqueFd created(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (created) {
    fchmod(created.get(), 0600);
  } else if (errno != EEXIST) {
    return Win32ErrorFromErrno(errno);
  }
  return kErrorSuccess;
}

class SqliteRegistry final : public Registry {
 public:
  explicit SqliteRegistry(std::function<std::string()> path) : path_(std::move(path)) {}
  ~SqliteRegistry() override { Disconnect(); }

  uint32_t OpenKey(HKey parent, std::string_view subKey, HKey* result) override {
    return OpenOrCreate(parent, subKey, result, false);
  }

  uint32_t CreateKey(HKey parent, std::string_view subKey, HKey* result) override {
    return OpenOrCreate(parent, subKey, result, true);
  }

  uint32_t CloseKey(HKey key) override {
    if (key == kHKeyLocalMachine) return Finish(kErrorSuccess);
    std::lock_guard<std::mutex> guard(handleLock_);
    return Finish(handles_.erase(static_cast<uint32_t>(key)) == 1 ? kErrorSuccess
                                                                  : kErrorInvalidHandle);
  }

  uint32_t QueryValue(HKey key, std::string_view name, uint32_t* type, uint8_t* data,
                      uint32_t* size) override {
    if ((data != nullptr && size == nullptr) || !IsValidRegistryValueName(name)) {
      return Finish(kErrorInvalidParameter);
    }
    int64_t id;
    if (!Resolve(key, &id)) return Finish(kErrorInvalidHandle);
    return Finish(Transact(Access::kRead, [&](Db& db) -> uint32_t {
      uint32_t code = db.KeyExists(id);
      if (code != kErrorSuccess) return code;
      if (db.db == nullptr) return kErrorFileNotFound;
      Statement select(db.db,
                       "SELECT type, length(data), CASE WHEN ?3 THEN data END "
                       "FROM key_values WHERE key = ?1 AND fold = ?2");
      int rc = select.Bind(1, id)
                   .Bind(2, FoldRegistryName(name))
                   .Bind(3, int64_t{data != nullptr})
                   .Step();
      if (rc == SQLITE_DONE) return kErrorFileNotFound;
      if (rc != SQLITE_ROW) return select.error();
      if (type != nullptr) *type = static_cast<uint32_t>(select.Int(0));
      auto length = static_cast<uint32_t>(select.Int(1));
      if (data == nullptr) {
        if (size != nullptr) *size = length;
        return kErrorSuccess;
      }
      if (length > *size) {
        *size = length;
        return kErrorMoreData;
      }
      std::string bytes = select.Bytes(2);
      if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
      *size = static_cast<uint32_t>(bytes.size());
      return kErrorSuccess;
    }));
  }

  uint32_t SetValue(HKey key, std::string_view name, uint32_t type, const uint8_t* data,
                    uint32_t size) override {
    if (!IsValidRegistryValueName(name) || size > kMaxRegistryValueSize ||
        (data == nullptr && size != 0)) {
      return Finish(kErrorInvalidParameter);
    }
    int64_t id;
    if (!Resolve(key, &id)) return Finish(kErrorInvalidHandle);
    std::string_view bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    return Finish(Transact(Access::kChange, [&](Db& db) -> uint32_t {
      uint32_t code = db.KeyExists(id);
      if (code != kErrorSuccess) return code;
      // HKEY_LOCAL_MACHINE of a registry that has no file yet.
      if (db.db == nullptr) return kErrorAccessDenied;
      Statement upsert(db.db,
                       "INSERT INTO key_values(key, name, fold, type, data) "
                       "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(key, fold) "
                       "DO UPDATE SET type = excluded.type, data = excluded.data");
      upsert.Bind(1, id).Bind(2, name).Bind(3, FoldRegistryName(name)).Bind(4, int64_t{type});
      return upsert.Bind(5, bytes).Step() == SQLITE_DONE ? kErrorSuccess : upsert.error();
    }));
  }

  uint32_t DeleteValue(HKey key, std::string_view name) override {
    if (!IsValidRegistryValueName(name)) return Finish(kErrorInvalidParameter);
    int64_t id;
    if (!Resolve(key, &id)) return Finish(kErrorInvalidHandle);
    return Finish(Transact(Access::kChange, [&](Db& db) -> uint32_t {
      uint32_t code = db.KeyExists(id);
      if (code != kErrorSuccess) return code;
      if (db.db == nullptr) return kErrorFileNotFound;
      Statement remove(db.db, "DELETE FROM key_values WHERE key = ?1 AND fold = ?2");
      if (remove.Bind(1, id).Bind(2, FoldRegistryName(name)).Step() != SQLITE_DONE) {
        return remove.error();
      }
      return sqlite3_changes(db.db) == 0 ? kErrorFileNotFound : kErrorSuccess;
    }));
  }

  uint32_t DeleteKeyTree(HKey parent, std::string_view subKey) override {
    std::vector<std::string> names;
    if (subKey.empty() || !SplitRegistryPath(subKey, &names)) {
      return Finish(kErrorInvalidParameter);
    }
    int64_t parentId;
    if (!Resolve(parent, &parentId)) return Finish(kErrorInvalidHandle);
    return Finish(Transact(Access::kChange, [&](Db& db) -> uint32_t {
      int64_t id;
      uint32_t code = db.Walk(parentId, names, false, &id);
      if (code != kErrorSuccess) return code;
      constexpr char kTree[] =
          "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
          "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) ";
      Statement values(db.db, (std::string(kTree) +
                               "DELETE FROM key_values WHERE key IN (SELECT id FROM tree)")
                                  .c_str());
      if (values.Bind(1, id).Step() != SQLITE_DONE) return values.error();
      Statement keys(db.db,
                     (std::string(kTree) + "DELETE FROM keys WHERE id IN (SELECT id FROM tree)")
                         .c_str());
      if (keys.Bind(1, id).Step() != SQLITE_DONE) return keys.error();
      return kErrorSuccess;
    }));
  }

  uint32_t ListSubKeys(HKey key, std::vector<std::string>* names) override {
    if (names == nullptr) return Finish(kErrorInvalidParameter);
    names->clear();
    int64_t id;
    if (!Resolve(key, &id)) return Finish(kErrorInvalidHandle);
    return Finish(Transact(Access::kRead, [&](Db& db) -> uint32_t {
      uint32_t code = db.KeyExists(id);
      if (code != kErrorSuccess || db.db == nullptr) return code;
      Statement select(db.db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
      select.Bind(1, id);
      int rc;
      while ((rc = select.Step()) == SQLITE_ROW) names->push_back(select.Bytes(0));
      if (rc == SQLITE_DONE) return kErrorSuccess;
      names->clear();
      return select.error();
    }));
  }

  uint32_t ListValues(HKey key, std::vector<RegistryValue>* values) override {
    if (values == nullptr) return Finish(kErrorInvalidParameter);
    values->clear();
    int64_t id;
    if (!Resolve(key, &id)) return Finish(kErrorInvalidHandle);
    return Finish(Transact(Access::kRead, [&](Db& db) -> uint32_t {
      uint32_t code = db.KeyExists(id);
      if (code != kErrorSuccess || db.db == nullptr) return code;
      Statement select(db.db,
                       "SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY fold");
      select.Bind(1, id);
      int rc;
      while ((rc = select.Step()) == SQLITE_ROW) {
        values->push_back(RegistryValue{select.Bytes(0), static_cast<uint32_t>(select.Int(1)),
                                        select.Bytes(2)});
      }
      if (rc == SQLITE_DONE) return kErrorSuccess;
      values->clear();
      return select.error();
    }));
  }

 private:
  uint32_t OpenOrCreate(HKey parent, std::string_view subKey, HKey* result, bool create) {
    if (result == nullptr) return Finish(kErrorInvalidParameter);
    *result = HKey::kNone;
    std::vector<std::string> names;
    if (!SplitRegistryPath(subKey, &names)) return Finish(kErrorInvalidParameter);
    int64_t parentId;
    if (!Resolve(parent, &parentId)) return Finish(kErrorInvalidHandle);
    int64_t id = kRootId;
    uint32_t code = Transact(create ? Access::kCreate : Access::kRead, [&](Db& db) {
      return db.Walk(parentId, names, create, &id);
    });
    if (code == kErrorSuccess) *result = NewHandle(id);
    return Finish(code);
  }

  bool Resolve(HKey key, int64_t* id) {
    if (key == kHKeyLocalMachine) {
      *id = kRootId;
      return true;
    }
    std::lock_guard<std::mutex> guard(handleLock_);
    auto found = handles_.find(static_cast<uint32_t>(key));
    if (found == handles_.end()) return false;
    *id = found->second;
    return true;
  }

  HKey NewHandle(int64_t id) {
    std::lock_guard<std::mutex> guard(handleLock_);
    uint32_t handle;
    do {
      handle = nextHandle_++;
    } while (handle == 0 || handle == static_cast<uint32_t>(kHKeyLocalMachine) ||
             handles_.count(handle) != 0);
    handles_.emplace(handle, id);
    return HKey{handle};
  }

  // Runs `body` in one transaction of the database and commits what it did
  // when it succeeds; rolls everything back otherwise.
  uint32_t Transact(Access access, const std::function<uint32_t(Db&)>& body) {
    std::lock_guard<std::mutex> guard(connectionLock_);
    const std::string path = path_();
    const bool write = access != Access::kRead;
    if (access == Access::kCreate) {
      uint32_t code = CreateRegistryFile(path);
      if (code != kErrorSuccess) return code;
    }
    WritersLock writers(write && MayWrite(path) ? path : std::string());
    if (write) {
      uint32_t code = writers.Take();
      if (code != kErrorSuccess) return code;
    }
    bool missing = false;
    uint32_t code = Connect(path, write, &missing);
    if (code != kErrorSuccess) return code;
    if (missing) {
      Db empty;
      return body(empty);
    }
    sqlite3* handle = connection_.db;
    if (write && sqlite3_db_readonly(handle, "main") == 1) return kErrorAccessDenied;

    const int64_t changesBefore = sqlite3_total_changes64(handle);
    code = Execute(handle, write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (code == kErrorSuccess) {
      Db db{handle};
      bool empty = false;
      code = CheckSchema(handle, &empty);
      if (code == kErrorSuccess && empty && access == Access::kCreate) {
        code = CreateSchema(handle);
        empty = false;
      }
      if (code == kErrorSuccess) {
        if (empty) db.db = nullptr;
        code = body(db);
      }
      if (code == kErrorSuccess) code = Execute(handle, "COMMIT");
      if (code != kErrorSuccess) Execute(handle, "ROLLBACK");
    }
    if (code == kErrorSuccess && write &&
        (sqlite3_total_changes64(handle) != changesBefore || !PathExistsNoFollow(ReadersCopyPath(path)))) {
      // The write stands; a copy that could not be made is made by the next.
      PublishReadersCopy(handle, path, writers.fd());
    }
    // A damaged file or a failing device is met afresh by the next call.
    if (code == kErrorBadDb || code == kErrorGenFailure) Disconnect();
    return code;
  }

  static bool PathExistsNoFollow(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
  }

  // Copies the committed database to the readers' copy: a new file, made
  // readable by everyone, renamed into place. The database itself is kept
  // to its owner.
  static void PublishReadersCopy(sqlite3* db, const std::string& path, int databaseFd) {
    if (databaseFd >= 0) fchmod(databaseFd, 0600);
    const std::string copy = ReadersCopyPath(path);
    const std::string temporary = copy + "." + std::to_string(getpid()) + ".tmp";
    unlink(temporary.c_str());
    // The file name goes in as text: a blob is no file name.
    sqlite3_stmt* vacuum = nullptr;
    int rc = sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &vacuum, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(vacuum, 1, temporary.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(vacuum);
    sqlite3_finalize(vacuum);
    if (rc != SQLITE_DONE || chmod(temporary.c_str(), 0644) != 0 || rename(temporary.c_str(), copy.c_str()) != 0) {
      unlink(temporary.c_str());
    }
  }

  // Makes connection_ the database at `path`, reusing the open connection
  // while it still refers to the same file; *missing when there is no file.
  // A connection that is read-only is opened again for a write, in case the
  // process has gained the right since.
  uint32_t Connect(const std::string& path, bool write, bool* missing) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      Disconnect();
      if (errno != ENOENT) return Win32ErrorFromErrno(errno);
      *missing = true;
      return kErrorSuccess;
    }
    // A reader that may not write the database reads the readers' copy,
    // while there is one.
    std::string target = path;
    bool readersCopy = false;
    if (!write && !MayWrite(path)) {
      struct stat copyInfo {};
      if (stat(ReadersCopyPath(path).c_str(), &copyInfo) == 0) {
        target = ReadersCopyPath(path);
        info = copyInfo;
        readersCopy = true;
      }
    }
    Connection& c = connection_;
    if (c.db != nullptr && c.pid == getpid() && c.path == target && c.device == info.st_dev &&
        c.inode == info.st_ino && !(write && sqlite3_db_readonly(c.db, "main") == 1)) {
      return kErrorSuccess;
    }
    Disconnect();
    // Read-write when the process may write the file, else read-only.
    sqlite3* handle = nullptr;
    int rc = readersCopy ? sqlite3_open_v2(ImmutableUri(target).c_str(), &handle,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW,
                                           nullptr)
                         : sqlite3_open_v2(target.c_str(), &handle,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
      uint32_t code = ErrorFromSqlite(handle, rc);
      sqlite3_close_v2(handle);
      return code;
    }
    sqlite3_busy_timeout(handle, kBusyWaitMs);
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxRegistryValueSize) + 1024);
    c = Connection{handle, getpid(), target, info.st_dev, info.st_ino};
    return kErrorSuccess;
  }

  // A connection inherited through fork() belongs to the parent and is left
  // alone; SQLite connections must not cross fork().
  void Disconnect() {
    if (connection_.db != nullptr && connection_.pid == getpid()) sqlite3_close_v2(connection_.db);
    connection_ = Connection{};
  }

  // Whether the open database is a registry (success), holds nothing at all
  // (*empty), or is something else (ERROR_BADDB, left untouched).
  static uint32_t CheckSchema(sqlite3* db, bool* empty) {
    Statement id(db, "PRAGMA application_id");
    if (id.Step() != SQLITE_ROW) return id.error() == kErrorSuccess ? kErrorBadDb : id.error();
    if (id.Int(0) == kApplicationId) return kErrorSuccess;
    Statement count(db, "SELECT count(*) FROM sqlite_schema");
    if (count.Step() != SQLITE_ROW) return count.error();
    if (id.Int(0) != 0 || count.Int(0) != 0) return kErrorBadDb;
    *empty = true;
    return kErrorSuccess;
  }

  static uint32_t CreateSchema(sqlite3* db) {
    uint32_t code = Execute(db, kSchema);
    if (code != kErrorSuccess) return code;
    return Execute(db, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
  }

  struct Connection {
    sqlite3* db = nullptr;
    pid_t pid = 0;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };

  const std::function<std::string()> path_;
  std::mutex connectionLock_;  // serialises the calls of this object
  Connection connection_;
  std::mutex handleLock_;
  std::unordered_map<uint32_t, int64_t> handles_;
  uint32_t nextHandle_ = 1;
};

}  // namespace

Registry& Registry::Default() {
  static SqliteRegistry registry([] { return StateFolder() + "/registry.db"; });
  return registry;
}

std::unique_ptr<Registry> NewSqliteRegistry(const std::string& path) {
  return std::make_unique<SqliteRegistry>([path] { return path; });
}

}  // namespace zeltrano
