// The language check of the C++ API: below C++20 its headers stop with
// this one plain error (not pages about concepts) and declare nothing;
// from C++20 on it defines KVO_COMM_CPP20, under which each of them holds
// its content.
#ifndef KVO_COMM_CPP_STD_HPP
#define KVO_COMM_CPP_STD_HPP

#if !defined(__cplusplus) || (__cplusplus < 202002L && (!defined(_MSVC_LANG) || _MSVC_LANG < 202002L))
#error "The kvo_comm C++ API needs C++20: compile with -std=c++20 (the C API is <kvo_comm/kvo_comm.h>)."
#else
#define KVO_COMM_CPP20 1
#endif

#endif
