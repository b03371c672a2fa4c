/* libkvo_comm: include this one header for the whole API. */
#ifndef KVO_COMM_H
#define KVO_COMM_H

#include <kvo_comm/kvo_comm_all.h>

#endif
