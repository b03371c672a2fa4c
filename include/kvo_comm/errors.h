/**
 * @file kvo_comm/errors.h
 * libkvo_comm: the meaning of each error number the library reports in an
 * error slot or the handle's stored error (errno values).
 *
 *   0  no error
 *   2  not found: a missing XML element, a missing clone argument, a null
 *      field address, an index outside an array
 *  12  no memory: an allocation failed, or a marshal or unmarshal room below 1
 *  22  invalid argument: a null instance, an instance of another type, an
 *      instance not state tracked, a zero-sized destination, a count or
 *      length out of range (the C++ API also: a value the member cannot hold)
 *  28  no space: the caller's buffer is too small, the value was cut
 *  43  variant mismatch: a negative instance variant, a value outside an
 *      enumeration, an instance variant above the domain's
 *  90  message too long: the marshal room, or what remains of an unmarshal
 *      input, is too small for the next piece
 *
 * Header only: no symbol of the library.
 */
#ifndef KVO_COMM_ERRORS_H
#define KVO_COMM_ERRORS_H

#include <stdint.h>

/**
 * A short lower-case text for error number `err` ("message too long" for
 * 90); "unknown error" for a number the library does not report. The text
 * is static: never freed, never changed.
 */
static inline const char *kvo_strerror(uint32_t err) {
    switch (err) {
    case 0:
        return "no error";
    case 2:
        return "not found";
    case 12:
        return "no memory";
    case 22:
        return "invalid argument";
    case 28:
        return "no space";
    case 43:
        return "variant mismatch";
    case 90:
        return "message too long";
    default:
        return "unknown error";
    }
}

#endif
