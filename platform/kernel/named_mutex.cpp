#include "platform/kernel/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/locations.h"
#include "platform/kernel/futex.h"
#include "platform/kernel/wait.h"

namespace kaldera::kernel {

// Layout of the shared-memory file. `magic` is written before the file becomes visible under its
// name, so an opener never sees a half-made mutex; it only guards against foreign files.
namespace detail {

struct NamedMutexShared {
    std::uint32_t magic;
    std::uint32_t reserved;
    pthread_mutex_t mutex;
};

// One open object of this process: the file (with its shared flock) and its mapping.
struct NamedMutexObject {
    std::string path;
    int fd = -1;
    NamedMutexShared* shared = nullptr;
    std::size_t handles = 0;  // NamedMutex handles of this process; guarded by the object table lock
    // Holds taken through this mapping and not yet released through it (a thread that ends holding
    // leaves its hold counted). Changed only through the object's handles.
    std::atomic<long> holds{0};
};

}  // namespace detail

namespace {

constexpr std::uint32_t kMagic = 0x4b4d5458;  // "KMTX"
constexpr const char* kShmFolder = "/dev/shm/";
constexpr std::size_t kMaxEncodedName = 200;  // keeps the file name below NAME_MAX

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

std::string Hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) {
        text[i] = kDigits[value & 0xf];
    }
    return text;
}

// Names may hold any character ("Global\\x", "a/b"); a file name may not, so everything outside
// [A-Za-z0-9._-] becomes %XX. Overlong names are replaced by their hash.
std::string EncodeName(std::string_view name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kDigits[c >> 4];
            encoded += kDigits[c & 0xf];
        }
    }
    if (encoded.size() > kMaxEncodedName) {
        return "#" + Hex(Fnv1a(name));
    }
    return encoded;
}

void SetError(std::error_code* error, int code) {
    if (error != nullptr) {
        *error = std::error_code(code, std::generic_category());
    }
}

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Release() { return std::exchange(fd, -1); }
};

int FlockRetry(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Builds a ready mutex in a private file and links it under `path`. 0 when `path` exists afterwards
// (*linked tells whether we made it or a concurrent creator did), else an errno.
int CreateObjectFile(const std::string& path, bool* linked) {
    *linked = false;
    static std::atomic<unsigned> counter{0};
    const std::string temp = std::string(kShmFolder) + "kaldera.tmp." + std::to_string(::getpid()) + "." +
                             std::to_string(CurrentThreadId()) + "." + std::to_string(counter++);
    Fd file(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.fd < 0) {
        return errno;
    }
    int result = 0;
    void* memory = MAP_FAILED;
    if (::ftruncate(file.fd, sizeof(detail::NamedMutexShared)) != 0 ||
        (memory = ::mmap(nullptr, sizeof(detail::NamedMutexShared), PROT_READ | PROT_WRITE, MAP_SHARED,
                         file.fd, 0)) == MAP_FAILED) {
        result = errno;
    } else {
        auto* shared = static_cast<detail::NamedMutexShared*>(memory);
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        result = pthread_mutex_init(&shared->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        shared->magic = kMagic;
        ::munmap(memory, sizeof(detail::NamedMutexShared));
        if (result == 0) {
            if (::link(temp.c_str(), path.c_str()) == 0) {
                *linked = true;
            } else if (errno != EEXIST) {
                result = errno;
            }
        }
    }
    ::unlink(temp.c_str());
    return result;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not follow an EOWNERDEAD result of pthread_mutex_timedlock (it would take the
// abandoned mutex as not locked), so its builds wait by polling trylock, whose result it does follow.
int TimedLock(pthread_mutex_t* mutex, DWORD timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int rc = pthread_mutex_trylock(mutex);
        if (rc != EBUSY) {
            return rc;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
#else
int TimedLock(pthread_mutex_t* mutex, DWORD timeout_ms) {
    // The realtime clock is what pthread_mutex_timedlock takes.
    const timespec deadline = DeadlineAfter(timeout_ms, CLOCK_REALTIME);
    return pthread_mutex_timedlock(mutex, &deadline);
}
#endif

// Whether the calling thread owns the mutex: glibc keeps the owner's thread id in __owner, which
// only the owner itself sets to its own id. Checked before unlocking, so that a release by a thread
// that does not own it is refused without asking pthread (sanitizers report such unlock attempts).
bool OwnedByCaller(pthread_mutex_t* mutex) {
    return __atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED) == static_cast<int>(CurrentThreadId());
}

}  // namespace

std::string NamedMutex::ObjectPath(std::string_view name) {
    const std::string root = RootPrefix();
    std::string path = std::string(kShmFolder) + "kaldera.";
    if (!root.empty()) {
        path += Hex(Fnv1a(root)) + ".";
    }
    return path + EncodeName(name);
}

namespace {

// The objects this process has open, by path.
std::mutex object_table_mutex;
std::unordered_map<std::string, detail::NamedMutexObject*>& ObjectTable() {
    static std::unordered_map<std::string, detail::NamedMutexObject*> table;
    return table;
}

// Opens the file at `path` for a new object of this process. Caller holds the object table lock.
// Every process holds a shared flock on the file while it has the object open; the last process to
// close it takes the exclusive lock and removes the file. An opener that finds the file removed
// between its open and its flock starts again.
detail::NamedMutexObject* OpenObjectLocked(const std::string& path, std::error_code* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (file.fd < 0) {
            SetError(error, errno);
            return nullptr;
        }
        if (FlockRetry(file.fd, LOCK_SH) != 0) {
            SetError(error, errno);
            return nullptr;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(file.fd, &opened) != 0) {
            SetError(error, errno);
            return nullptr;
        }
        if (::stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            continue;  // removed by its last closer meanwhile
        }
        if (opened.st_size < static_cast<off_t>(sizeof(detail::NamedMutexShared))) {
            SetError(error, EINVAL);
            return nullptr;
        }
        void* memory =
            ::mmap(nullptr, sizeof(detail::NamedMutexShared), PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
        if (memory == MAP_FAILED) {
            SetError(error, errno);
            return nullptr;
        }
        auto* shared = static_cast<detail::NamedMutexShared*>(memory);
        if (shared->magic != kMagic) {
            ::munmap(memory, sizeof(detail::NamedMutexShared));
            SetError(error, EINVAL);
            return nullptr;
        }
        auto* object = new detail::NamedMutexObject;
        object->path = path;
        object->fd = file.Release();
        object->shared = shared;
        SetError(error, 0);
        return object;
    }
    SetError(error, EAGAIN);
    return nullptr;
}

// Whether a live thread of this process owns the mutex (glibc keeps the owner's thread id in __owner).
bool HeldInThisProcess(pthread_mutex_t* mutex) {
    const int owner = __atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED);
    return owner > 0 && ::syscall(SYS_tgkill, ::getpid(), owner, 0) == 0;
}

// Ends this process's use of the object. Caller holds the object table lock, and no handle of the
// object is left, so its holds no longer change.
void CloseObjectLocked(detail::NamedMutexObject* object) {
    // An owner thread links the mutex into its robust list by the address of the mapping it locked
    // through, so that mapping must outlive the hold. A hold counted here whose thread has ended
    // (the mutex was abandoned, and perhaps taken and released since) is over: the kernel has
    // already walked that thread's robust list.
    const bool held = HeldInThisProcess(&object->shared->mutex);
    if (held && object->holds.load() > 0) {
        // Still held through this mapping: the mapping (and this record) stay until the process
        // ends; the thread's end then marks the mutex abandoned for the next waiter. Only our share
        // of the file is given up (the mapping would otherwise keep our flock alive).
        (void)FlockRetry(object->fd, LOCK_UN);
        ::close(object->fd);
        object->fd = -1;
        // Never destroyed: the mapping is in use until the process ends. Guarded by the table lock.
        static auto* const kept = new std::vector<detail::NamedMutexObject*>;
        kept->push_back(object);
        return;
    }
    // Held by a thread of this process through another mapping (a handle closed while held, or
    // another copy of this layer in a plug-in module): that mapping is the one kept, this one goes;
    // the name stays in place while the mutex is held.
    ::munmap(object->shared, sizeof(detail::NamedMutexShared));
    // The exclusive lock succeeds only when no other process has the object open. The name is removed
    // only when it still names our file: nobody can replace it while we hold the lock.
    if (!held && FlockRetry(object->fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat opened {};
        struct stat named {};
        if (::fstat(object->fd, &opened) == 0 && ::stat(object->path.c_str(), &named) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
            ::unlink(object->path.c_str());
        }
    }
    ::close(object->fd);
    delete object;
}

}  // namespace

std::optional<NamedMutex> NamedMutex::Open(std::string_view name, std::error_code* error) {
    if (name.empty()) {
        SetError(error, EINVAL);
        return std::nullopt;
    }
    std::string path = ObjectPath(name);
    std::lock_guard lock(object_table_mutex);
    auto& table = ObjectTable();
    auto found = table.find(path);
    detail::NamedMutexObject* object = nullptr;
    if (found != table.end()) {
        object = found->second;  // our flock keeps the file in place: still the named object
        SetError(error, 0);
    } else {
        object = OpenObjectLocked(path, error);
        if (object == nullptr) {
            return std::nullopt;
        }
        table.emplace(std::move(path), object);
    }
    ++object->handles;
    return NamedMutex(std::string(name), object);
}

std::optional<NamedMutex> NamedMutex::OpenOrCreate(std::string_view name, std::error_code* error,
                                                   bool* created) {
    if (created != nullptr) {
        *created = false;
    }
    std::error_code open_error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::optional<NamedMutex> existing = Open(name, &open_error);
        if (existing || open_error != std::errc::no_such_file_or_directory) {
            SetError(error, open_error.value());
            return existing;
        }
        // Missing: make it, then open it like everyone else (a concurrent creator may win the link,
        // or the last closer of a concurrent creator may remove it again, hence the loop).
        bool linked = false;
        const int result = CreateObjectFile(ObjectPath(name), &linked);
        if (result != 0) {
            SetError(error, result);
            return std::nullopt;
        }
        if (created != nullptr) {
            *created = linked;
        }
    }
    SetError(error, EAGAIN);
    return std::nullopt;
}

NamedMutex::NamedMutex(std::string name, detail::NamedMutexObject* object)
    : name_(std::move(name)), object_(object) {}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : name_(std::move(other.name_)), object_(std::exchange(other.object_, nullptr)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        Close();
        name_ = std::move(other.name_);
        object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
}

NamedMutex::~NamedMutex() {
    Close();
}

void NamedMutex::Close() {
    if (object_ == nullptr) {
        return;
    }
    std::lock_guard lock(object_table_mutex);
    if (--object_->handles == 0) {
        ObjectTable().erase(object_->path);
        CloseObjectLocked(object_);
    }
    object_ = nullptr;
}

DWORD NamedMutex::Wait(DWORD timeout_ms) {
    if (object_ == nullptr) {
        return WAIT_FAILED;
    }
    pthread_mutex_t* mutex = &object_->shared->mutex;
    int rc;
    if (timeout_ms == 0) {
        rc = pthread_mutex_trylock(mutex);
    } else if (timeout_ms == INFINITE) {
        rc = pthread_mutex_lock(mutex);
    } else {
        rc = TimedLock(mutex, timeout_ms);
    }
    switch (rc) {
        case 0:
            object_->holds.fetch_add(1);
            return WAIT_OBJECT_0;
        case EOWNERDEAD:
            // The owner died holding it: we own it now; make it usable again for everyone after us.
            object_->holds.fetch_add(1);
            return pthread_mutex_consistent(mutex) == 0 ? WAIT_ABANDONED : WAIT_FAILED;
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:
            return WAIT_FAILED;
    }
}

bool NamedMutex::Release() {
    if (object_ == nullptr || !OwnedByCaller(&object_->shared->mutex) ||
        pthread_mutex_unlock(&object_->shared->mutex) != 0) {
        return false;
    }
    object_->holds.fetch_sub(1);
    return true;
}

}  // namespace kaldera::kernel
