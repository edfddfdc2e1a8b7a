#pragma once
// How a process that decodes long recordings window after window on a pool of threads keeps the
// memory each window's decode frees.
//
// Every window allocates and frees the same working memory again: the model runtime's
// intermediate tensors and the window's arrays, a few MB per decode in flight. Under the C
// library's defaults blocks of that size get a mapping of their own, and the heaps of the pool's
// threads hand their freed tops back to the kernel at once, so every window faults its pages in
// afresh: the process's peak rises by several windows' worth above what it already held, and the
// page faults cost time on every window. Kept instead, the next window on that thread reuses the
// same pages.
//
// Blocks below 32 MiB (the C library's own ceiling for its adaptive threshold) then come from the
// heaps, and a heap hands back its free top only when more than 64 MiB of it lies free. Larger
// blocks (a whole recording's samples) still get a mapping of their own and go back when freed,
// and malloc_trim still hands every free page back.
//
// Process-wide and for the life of the process; applied by the first call only.

namespace vocastrand {

// Returns false when the C library refused a setting (its default then stays).
bool keepDecodeMemoryForReuse();

// Frees the tensor blocks the model runtime keeps for reuse, then hands every whole free page of
// the C library's heaps (those of all threads) back to the kernel (malloc_trim): for a caller that
// has just freed a long job's working memory, or whose next work runs on another thread than the
// one that freed it.
void handBackFreedMemory();

}  // namespace vocastrand
