/*
 * libkvo_comm: the kvo_comm bundle of the ozm type system.
 *
 * Every operation is `<type>_<operation>` or `<type>_<member>_<operation>`.
 * The handle comes first, then the u32 object id; `slot` is the caller's u32
 * error slot, passed last. An operation that finds *slot non-zero does nothing
 * and returns its failure result. Errors are errno numbers: 2 not found, 12 no
 * memory, 22 invalid argument, 28 no space, 43 variant mismatch, 90 message too
 * long. The `_cr` forms take the object id from the handle and use its stored
 * error as slot. A `_cr` create with an error stored returns the type's error
 * sink: a zero-filled instance that every store refuses (22) and that a
 * whole-instance set does not take as source (22, the destination unchanged).
 *
 * Instances are opaque: each is made by `<type>_create` and ended by
 * `<type>_destroy` through the same handle.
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
