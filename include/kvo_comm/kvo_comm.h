/**
 * @file kvo_comm/kvo_comm.h
 * libkvo_comm: include this one header for the whole API: every type's
 * functions, the enumeration and flag constants, the version macros and the
 * names of the error numbers (kvo_strerror).
 */
#ifndef KVO_COMM_H
#define KVO_COMM_H

#include <kvo_comm/version.h>
#include <kvo_comm/kvo_comm_all.h>
#include <kvo_comm/errors.h>
#include <kvo_comm/forms.h>

#endif
