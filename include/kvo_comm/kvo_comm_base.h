/**
 * @file kvo_comm/kvo_comm_base.h
 * libkvo_comm: the kvo_comm bundle of the ozm type system. Conventions that
 * every function of the API follows.
 *
 * Names: `<type>_<operation>` or `<type>_<member>_<operation>`. Instances are
 * opaque: each is made by `<type>_create` and ended by `<type>_destroy`
 * through the same handle. Enumeration values and flag bits are the
 * KVO_<TYPE>_<ENUMERATOR> constants of <kvo_comm/constants.h>.
 *
 * Arguments: the runtime handle `h` comes first, then the u32 object id
 * `oid`, which is handed on to the handle's hooks and the runtime. `slot`
 * is the caller's u32 error slot, passed last: an operation that finds
 * *slot non-zero does nothing and returns its failure result (0 or null);
 * otherwise most clear the handle's last error first. An error is written
 * to *slot and stored in the handle (`h->stored_error`).
 *
 * `_cr` forms take the object id from the handle (`h->cr_oid`) and use the
 * handle's stored error as slot, so a chain of calls needs one test at the
 * end: while an error is pending they do nothing; their text forms then
 * return 0xFFFFFFFF, their setters return the stored error, `_len_cr`
 * returns 0 and `<type>_create_cr` returns the type's error sink instance
 * instead of null: a static zero-filled instance that destroy ignores, every
 * store refuses (22) and a whole-instance set does not take as source (22,
 * the destination unchanged).
 *
 * Error numbers (errno values): 2 not found (missing XML element, index out
 * of range), 12 no memory (also a marshal or unmarshal room below 1), 22
 * invalid argument (null instance, instance not state tracked, bad count),
 * 28 no space (text cut to the caller's buffer), 43 variant mismatch
 * (negative instance variant, value outside an enumeration, instance variant
 * above the domain's; stored through the runtime's epoch error), 90 message
 * too long (member data larger than the marshal room).
 *
 * Tracked handles: a handle whose state-tracking marker is 0xEEEE tracks
 * state. Its instances carry one state flag per member (2 after a setter
 * wrote the member), the marshalled form carries them, and `_sizeof` counts
 * them. Marker 0xDDDD or no block: untracked; any other marker is fatal.
 *
 * Rooms and counts: marshal and unmarshal take the room at the buffer as a
 * signed count and return the bytes written or consumed; `<type>_len` gives
 * the room marshal needs. Text forms take the buffer size, write at most
 * size - 1 characters, terminate, and return the characters written.
 *
 * Ownership: text and byte blocks belong to their instance; the address
 * union owns the instances its member references point to (see each type's
 * notes). Instances are not locked: one thread at a time per instance.
 */
#ifndef KVO_COMM_BASE_H
#define KVO_COMM_BASE_H

#include <stdint.h>
#include <ozm/ozm_runtime.h>

#if defined(__GNUC__)
#define KVO_API __attribute__((visibility("default")))
#else
#define KVO_API
#endif

#endif
