// Ends the process with SIGKILL just before its N-th call that changes the
// file system, once armed: the child processes of crash tests link this file
// so that a test can stop a run at every such call in turn. The functions
// below stand in front of the C library's (the program's own code and the
// shared libraries it loads call them), count, and pass the call on.
#include "FileCallKiller.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Calls left before the kill; zero when not armed.
std::atomic<long> callsLeft{0};
// Counted calls since arming, reported by disarm().
std::atomic<long> callsMade{0};

// Runs before the real call is passed on, so the N-th call never happens. Armed with 3, the first
// two calls lower the counter to 2 and 1, and the third finds 1 and ends the process.
void count()
{
    if (callsLeft.load() <= 0)
        return;
    callsMade.fetch_add(1);
    // fetch_sub returns the value before the subtraction, so only one thread can see the 1, even
    // when several call at once. SIGKILL cannot be caught, so no destructor or cleanup runs.
    if (callsLeft.fetch_sub(1) == 1)
        ::kill(::getpid(), SIGKILL);
}

template<typename Function>
Function next(const char *name)
{
    // RTLD_NEXT looks past this object to the next definition of the name. A plain call by name
    // would come back to the function here and never end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Read-only is the absence of these flags, so an open just for reading gives zero and is not
// counted.
bool changesFiles(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

// Keeps writes to pipes, sockets and terminals out of the count. A descriptor that fstat rejects
// is not counted either.
bool isRegularFile(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

void FileCallKiller::arm(long call)
{
    // The total is cleared before the counter is set, because a positive counter is what starts
    // the counting.
    callsMade = 0;
    callsLeft = call;
}

// Stops the counting and returns how many calls were made. A result below the armed number tells
// the caller that the run has fewer calls than that.
long FileCallKiller::disarm()
{
    callsLeft = 0;
    return callsMade.load();
}

// Looks the real function up on first use and keeps it. It expands to two statements ending in a
// return, so it has to stand last in a function body and not under an if without braces.
#define OSTRANI_PASS_ON(name, signature, ...)                                                                        \
    static const auto real = next<signature>(#name);                                                                \
    return real(__VA_ARGS__)

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        // The mode is promoted when passed through the ellipsis, so it is read as an int and
        // converted back.
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if (changesFiles(flags))
        count();
    OSTRANI_PASS_ON(open, int (*)(const char *, int, ...), path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if (changesFiles(flags))
        count();
    OSTRANI_PASS_ON(open64, int (*)(const char *, int, ...), path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if (changesFiles(flags))
        count();
    OSTRANI_PASS_ON(openat, int (*)(int, const char *, int, ...), folder, path, flags, mode);
}

ssize_t write(int fd, const void *data, size_t size)
{
    if (isRegularFile(fd))
        count();
    OSTRANI_PASS_ON(write, ssize_t (*)(int, const void *, size_t), fd, data, size);
}

int mkdir(const char *path, mode_t mode)
{
    // Counted before the outcome is known, so a call that then fails takes up a number too.
    count();
    OSTRANI_PASS_ON(mkdir, int (*)(const char *, mode_t), path, mode);
}

char *mkdtemp(char *pattern)
{
    count();
    OSTRANI_PASS_ON(mkdtemp, char *(*)(char *), pattern);
}

int mkostemp(char *pattern, int flags)
{
    count();
    OSTRANI_PASS_ON(mkostemp, int (*)(char *, int), pattern, flags);
}

int rename(const char *from, const char *to)
{
    count();
    OSTRANI_PASS_ON(rename, int (*)(const char *, const char *), from, to);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    count();
    OSTRANI_PASS_ON(renameat2, int (*)(int, const char *, int, const char *, unsigned int), fromFolder, from,
                    toFolder, to, flags);
}

int link(const char *from, const char *to)
{
    count();
    OSTRANI_PASS_ON(link, int (*)(const char *, const char *), from, to);
}

int unlink(const char *path)
{
    count();
    OSTRANI_PASS_ON(unlink, int (*)(const char *), path);
}

int rmdir(const char *path)
{
    count();
    OSTRANI_PASS_ON(rmdir, int (*)(const char *), path);
}

int fsync(int fd)
{
    // Changes no name or content, but counting it lets a run stop between a write and its sync.
    count();
    OSTRANI_PASS_ON(fsync, int (*)(int), fd);
}

int fchmod(int fd, mode_t mode)
{
    count();
    OSTRANI_PASS_ON(fchmod, int (*)(int, mode_t), fd, mode);
}

int chmod(const char *path, mode_t mode)
{
    count();
    OSTRANI_PASS_ON(chmod, int (*)(const char *, mode_t), path, mode);
}

int lchown(const char *path, uid_t owner, gid_t group)
{
    count();
    OSTRANI_PASS_ON(lchown, int (*)(const char *, uid_t, gid_t), path, owner, group);
}

ssize_t copy_file_range(int input, off64_t *inputOffset, int output, off64_t *outputOffset, size_t length,
                        unsigned int flags)
{
    // Counts once per call, whatever the length, so a copy done in several pieces can be stopped
    // between them.
    count();
    OSTRANI_PASS_ON(copy_file_range, ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned int), input,
                    inputOffset, output, outputOffset, length, flags);
}

int futimens(int fd, const struct timespec times[2])
{
    count();
    OSTRANI_PASS_ON(futimens, int (*)(int, const struct timespec *), fd, times);
}

} // extern "C"
