// How a program that loads databases sets up its memory allocator.
#pragma once

namespace zetrovan {

/// Lets the heaps of the load's workers grow in large steps (64 MiB of
/// address space, touched only as used) instead of a page or so at a time:
/// each step changes the process's memory map, which stops the page faults
/// of every other thread meanwhile; and has blocks of up to 512 MiB come
/// from the heaps rather than from maps of their own, so that memory one
/// phase of a load frees is reused by the next instead of being faulted in
/// afresh. Changes nothing a program sees but its speed and when freed
/// memory goes back to the system; call it once, early in main(), in
/// programs that load databases.
void PrepareAllocatorForLoading();

} // namespace zetrovan
