#pragma once
// How the speech server's process keeps the memory that a synthesis frees.
//
// A synthesis allocates and frees the same large model buffers on every request (tens of MB for
// a few sentences). With the C library's defaults each of them is a fresh mapping of the kernel,
// so every page is faulted in again on every request, and freed heap tops are handed back at
// once: on a caption of two sentences the page faults cost more than the models' arithmetic.
// The server instead keeps freed memory in one heap for the next request: no block is given its
// own mapping, all threads share that one heap (speech runs on changing pool threads, each of
// which would otherwise fill a heap of its own), and the heap is only trimmed when over 1 GiB of
// it lies free. The process's size stays at its largest request's, which it already reached.

namespace corvane::server {

// Call once at start-up, before any thread is started. Returns false when the C library refused
// a setting (the process then runs with the library's defaults for it).
bool keepFreedMemoryForReuse();

}  // namespace corvane::server
