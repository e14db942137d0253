/*
 * Preloaded into the 32-bit Wine loader when it runs under qemu's user-mode emulator (a
 * kernel without IA-32 emulation). It mends the two places where qemu 7.2 and Wine 8 disagree:
 *
 * - Wine reserves its address space with MAP_FIXED_NOREPLACE. qemu takes the flag for a mere
 *   hint and maps somewhere else, and Wine, believing the area taken, walks the whole 4 GiB in
 *   64 KiB steps (slowly, under emulation) and then cannot place its shared user data. Here a
 *   mapping that does not land where it was asked is undone and reported as EEXIST, which is
 *   what the kernel does.
 * - qemu delivers SIGSEGV with the trap number -1 in the signal context. Wine dispatches on the
 *   trap number and takes -1 for an illegal instruction, so every page fault it should handle
 *   itself (copy-on-write, guard pages, exception probes) kills the program. Here -1 becomes
 *   the page-fault trap, 14; qemu's error code already says read or write.
 *
 * With HOSTCRYPT_SHIM_NO_EXEC=1 (the emulated path forced on a kernel that does run 32-bit
 * programs) it also refuses to start a program, as a kernel without IA-32 emulation refuses
 * the 32-bit Wine loader, so that the forced path behaves as the real one.
 *
 * Built by scripts/wine-run.sh with the host's 32-bit C compiler; not part of the product.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif
#define X86_TRAP_PAGE_FAULT 14

typedef void* (*mmap64_fn)(void*, size_t, int, int, int, off64_t);
typedef int (*sigaction_fn)(int, const struct sigaction*, struct sigaction*);

static void* map_pages(void* want, size_t length, int prot, int flags, int fd, off64_t offset) {
    static mmap64_fn real_mmap64;
    if (!real_mmap64) real_mmap64 = (mmap64_fn)dlsym(RTLD_NEXT, "mmap64");
    if (!(flags & MAP_FIXED_NOREPLACE)) return real_mmap64(want, length, prot, flags, fd, offset);

    void* got = real_mmap64(want, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, offset);
    if (got == MAP_FAILED || got == want) return got;
    munmap(got, length);
    errno = EEXIST;
    return MAP_FAILED;
}

void* mmap(void* want, size_t length, int prot, int flags, int fd, off_t offset) {
    return map_pages(want, length, prot, flags, fd, offset);
}

void* mmap64(void* want, size_t length, int prot, int flags, int fd, off64_t offset) {
    return map_pages(want, length, prot, flags, fd, offset);
}

static void (*wine_segv_handler)(int, siginfo_t*, void*);

/* Runs on Wine's signal stack before Wine's own handler: touches no thread-local data. */
static void segv_with_trap_number(int signal, siginfo_t* info, void* context) {
    ucontext_t* uc = (ucontext_t*)context;
    if (uc->uc_mcontext.gregs[REG_TRAPNO] == -1)
        uc->uc_mcontext.gregs[REG_TRAPNO] = X86_TRAP_PAGE_FAULT;
    wine_segv_handler(signal, info, context);
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
    static sigaction_fn real_sigaction;
    if (!real_sigaction) real_sigaction = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
    if (signal == SIGSEGV && action && (action->sa_flags & SA_SIGINFO)) {
        struct sigaction mended = *action;
        wine_segv_handler = action->sa_sigaction;
        mended.sa_sigaction = segv_with_trap_number;
        return real_sigaction(signal, &mended, previous);
    }
    return real_sigaction(signal, action, previous);
}

static int exec_refused(void) {
    const char* no_exec = getenv("HOSTCRYPT_SHIM_NO_EXEC");
    if (!no_exec || strcmp(no_exec, "1") != 0) return 0;
    errno = ENOEXEC;
    return 1;
}

typedef int (*execve_fn)(const char*, char* const[], char* const[]);
typedef int (*execv_fn)(const char*, char* const[]);

int execve(const char* path, char* const argv[], char* const envp[]) {
    if (exec_refused()) return -1;
    return ((execve_fn)dlsym(RTLD_NEXT, "execve"))(path, argv, envp);
}

int execv(const char* path, char* const argv[]) {
    if (exec_refused()) return -1;
    return ((execv_fn)dlsym(RTLD_NEXT, "execv"))(path, argv);
}

int execvp(const char* file, char* const argv[]) {
    if (exec_refused()) return -1;
    return ((execv_fn)dlsym(RTLD_NEXT, "execvp"))(file, argv);
}
