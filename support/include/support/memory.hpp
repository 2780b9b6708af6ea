#pragma once

namespace support {

// Keeps freed memory in the heap instead of handing it back to the kernel:
// blocks of up to 4 MiB are served from the heap, and up to 64 MiB of freed
// memory stays before the heap is trimmed. With glibc's defaults a large
// buffer freed and made again (a 1 MiB frame, the items of a big folder)
// faults all its pages in afresh each time, which costs more than the work
// itself. Process-wide and idempotent: every caller sets the same values.
void keep_freed_memory();

}  // namespace support
