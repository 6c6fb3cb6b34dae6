/* Preloaded into the 32-bit Wine processes that run under the user-mode emulator. The emulator
 * leaves the trap number of an i386 signal frame at -1, while Wine's fault handlers decide by it
 * what happened: without it an access violation turns into an illegal instruction, and a page
 * fault Wine would resolve itself (a guard page, a write watch) is never resolved, so the
 * faulting instruction faults again and again. This library wraps the handlers that Wine installs
 * for the synchronous signals and fills the trap number from the signal and its code before
 * Wine's handler sees the frame, as the processor's exception would have. Frames that already
 * carry a trap number are left alone, so the library changes nothing where the emulator fills
 * it in. Built twice: as i386 code, which does the work, and as an empty x86-64 library, so that
 * the native programs that inherit LD_PRELOAD find an object of their own class. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <ucontext.h>

#if defined(__i386__)

/* The i386 exception vectors that Wine tells apart. */
enum
{
    TrapDivide = 0,
    TrapSingleStep = 1,
    TrapBreakpoint = 3,
    TrapOverflow = 4,
    TrapInvalidOpcode = 6,
    TrapProtection = 13,
    TrapPageFault = 14,
    TrapFloatingPoint = 16,
    TrapAlignment = 17,
};

typedef void (*InfoHandler)(int, siginfo_t *, void *);
typedef int (*SigactionFunction)(int, const struct sigaction *, struct sigaction *);

/* Wine's handler of each wrapped signal; written before the wrapper is installed. */
static volatile InfoHandler wrapped[NSIG];

static int wraps(int signal)
{
    return signal == SIGSEGV || signal == SIGILL || signal == SIGFPE || signal == SIGBUS || signal == SIGTRAP;
}

static int trapNumber(int signal, const siginfo_t *info)
{
    switch (signal) {
    case SIGSEGV:
        /* A fault on an address is a page fault; SI_KERNEL is a general protection fault
         * (a privileged instruction, an "int" to a vector that is not open to user code). */
        return info->si_code == SI_KERNEL ? TrapProtection : TrapPageFault;
    case SIGBUS:
        return info->si_code == BUS_ADRALN ? TrapAlignment : TrapPageFault;
    case SIGILL:
        return TrapInvalidOpcode;
    case SIGFPE:
        if (info->si_code == FPE_INTDIV)
            return TrapDivide;
        if (info->si_code == FPE_INTOVF)
            return TrapOverflow;
        return TrapFloatingPoint;
    case SIGTRAP:
        return info->si_code == TRAP_TRACE ? TrapSingleStep : TrapBreakpoint;
    default:
        return -1;
    }
}

static void fillTrapNumber(int signal, siginfo_t *info, void *context)
{
    ucontext_t *frame = context;
    if (frame && frame->uc_mcontext.gregs[REG_TRAPNO] == -1) {
        frame->uc_mcontext.gregs[REG_TRAPNO] = trapNumber(signal, info);
        /* A general protection fault without a selector reports error code 0, as the
         * processor does; a page fault keeps the error code the emulator wrote. */
        if (signal == SIGSEGV && info->si_code == SI_KERNEL && frame->uc_mcontext.gregs[REG_ERR] == -1)
            frame->uc_mcontext.gregs[REG_ERR] = 0;
    }
    const InfoHandler handler = wrapped[signal];
    if (handler)
        handler(signal, info, context);
}

static SigactionFunction nextSigaction(void)
{
    static SigactionFunction next;
    if (!next)
        next = (SigactionFunction)dlsym(RTLD_NEXT, "sigaction");
    return next;
}

int sigaction(int signal, const struct sigaction *action, struct sigaction *old)
{
    const SigactionFunction next = nextSigaction();
    if (!next)
        return -1;
    if (signal <= 0 || signal >= NSIG || !wraps(signal))
        return next(signal, action, old);
    const InfoHandler previous = wrapped[signal];
    struct sigaction replacement;
    const struct sigaction *installed = action;
    if (action && (action->sa_flags & SA_SIGINFO) && action->sa_sigaction) {
        wrapped[signal] = action->sa_sigaction;
        replacement = *action;
        replacement.sa_sigaction = fillTrapNumber;
        installed = &replacement;
    }
    const int result = next(signal, installed, old);
    if (result != 0) {
        wrapped[signal] = previous;
        return result;
    }
    /* The caller sees its own handler, never the wrapper. */
    if (old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == fillTrapNumber)
        old->sa_sigaction = previous;
    if (action && !(installed == &replacement))
        wrapped[signal] = NULL;
    return 0;
}

#endif
