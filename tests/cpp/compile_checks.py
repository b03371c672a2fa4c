#!/usr/bin/env python3
"""What the C++ API must refuse at compile time, and the plain C helpers of
the public headers, checked by running the compilers:

- every statement of REFUSED, each put alone into the same small function,
  must fail to compile, with an error on that statement's line that matches
  its pattern (a view or span taken from a temporary would dangle);
  the function with ACCEPTED in its place must compile without a warning
  (the same statements' safe forms, and the proof that the frame is sound);
- every header of the C++ API, included alone, must compile without a
  warning as C++20 and stop with one plain error as C++17;
- tests/cpp/strerror_test.c, compiled as strict C11, must run and pass.

    compile_checks.py CXX CC WORKDIR INCLUDE_DIRS   (INCLUDE_DIRS: '|'-separated)
"""
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

FRAME = """#include <kvo_comm/kvo_comm.hpp>
#include <span>
#include <utility>

int use(const kvo::handle &h, std::span<const uint8_t> form) {{
    kvo::ip_address ip(h);
    kvo::vrf_info info(h);
{body}
    return 0;
}}
"""
BODY_LINE = FRAME.split("\n").index("{body}") + 1  # the first statement's line

DELETED = r"deleted"
NO_MATCH = r"no matching"  # only what the temporary form has

# (name, statement, pattern of the error on its line)
REFUSED = [
    ("create_then_embedded_record", "auto v = kvo::vrf_info::create(h)->name();", NO_MATCH),
    ("create_then_embedded_enumeration", "auto v = kvo::ip_address::create(h)->type();", NO_MATCH),
    ("from_bytes_then_union_member", "auto v = kvo::ip_address::from_bytes(h, form)->v6();", NO_MATCH),
    ("create_then_array_span", "auto s = kvo::ipv6_addr::create(h)->addr();", NO_MATCH),
    ("create_then_array_states", "auto s = kvo::en_address::create(h)->addr_states();", NO_MATCH),
    ("create_then_byte_span", "auto s = kvo::kvo_bytestr::create(h)->bytes();", NO_MATCH),
    ("create_then_byte_states", "auto s = kvo::kvo_bytestr::create(h)->bytes_states();", NO_MATCH),
    ("value_of_temporary_then_span", "auto s = kvo::ipv4_maddr::create(h).value().addr();", DELETED),
    ("star_of_temporary_then_view", "auto v = (*kvo::vrf_info::create(h)).name();", DELETED),
    ("const_rvalue_result", "auto v = static_cast<const kvo::result<kvo::vrf_info> &&>(kvo::vrf_info::create(h))"
                            "->name();", DELETED),
    ("temporary_instance_then_span", "auto s = kvo::ipv6_maddr(h).addr();", DELETED),
    ("temporary_instance_then_states", "auto s = kvo::kvo_bytestr(h).bytes_states();", DELETED),
    ("temporary_instance_then_view", "auto v = kvo::vrf_info(h).name();", DELETED),
    ("moved_instance_then_union_member", "auto v = std::move(ip).v4();", DELETED),
    ("moved_instance_then_const_view", "auto v = std::move(std::as_const(info)).name();", DELETED),
    ("read_only_view_of_temporary", "kvo::vrf_name_const_view v = kvo::vrf_name(h);", DELETED),
    ("instance_on_temporary_handle", "kvo::timestamp t{kvo::handle()};", DELETED),
]

# Each of the refused statements' safe neighbours: values from temporaries,
# views and spans from lvalues, and from views (which do not own).
ACCEPTED = """
    auto bytes = kvo::timestamp::create(h)->marshal();
    auto text = kvo::vrf_name::create(h)->str();
    auto xml = kvo::ip_address::create(h)->to_xml();
    auto copy = kvo::vrf_info::create(h)->clone();
    auto taken = kvo::ip_address::from_bytes(h, form)->detach_v4();
    auto byte = kvo::ipv6_addr::create(h)->addr_at(0);
    auto kind = kvo::ip_address::create(h)->type_value();
    auto same = kvo::vrf_name::create(h)->compare(kvo::vrf_name(h));
    auto value = kvo::addr_type_instance::create(h)->value();
    auto name = info.name();
    auto name_text = info.name()->str();
    auto renamed = info.name()->set_str("blue");
    auto v6_addr = ip.v6()->addr();
    auto v6_span = ip.v6().value().addr();
    kvo::ipv6_addr a(h);
    auto span = a.addr();
    auto states = std::as_const(a).addr_states();
    kvo::vrf_name_const_view read_only = info.name().value();
    (void)bytes, (void)text, (void)xml, (void)copy, (void)taken, (void)byte, (void)kind, (void)same;
    (void)value, (void)name, (void)name_text, (void)renamed, (void)v6_addr, (void)v6_span, (void)span;
    (void)states, (void)read_only;"""

# The C++ API's headers: the whole API and the parts it is made of.
HEADERS = [
    "kvo_comm.hpp",
    "cpp_core.hpp",
    "cpp_std.hpp",
    "cpp_result.hpp",
    "cpp_handle.hpp",
    "cpp_instance.hpp",
    "cpp_enumeration.hpp",
]


def compile_cpp(cxx, includes, path, std="c++20"):
    cmd = [cxx, f"-std={std}", "-fsyntax-only", "-Wall", "-Wextra", "-Werror"]
    cmd += [f"-I{d}" for d in includes] + [path]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def refused(cxx, includes, work, name, statement, pattern):
    path = os.path.join(work, f"refused_{name}.cpp")
    write(path, FRAME.format(body="    " + statement))
    run = compile_cpp(cxx, includes, path)
    if run.returncode == 0:
        return f"{name}: compiles: {statement}"
    at_line = [l for l in run.stderr.splitlines() if re.search(rf"{re.escape(path)}:{BODY_LINE}:\d+: error", l)]
    if not at_line:
        return f"{name}: no error on the statement's line:\n{run.stderr[:3000]}"
    if not any(re.search(pattern, l) for l in at_line):
        return f"{name}: the error is not /{pattern}/:\n" + "\n".join(at_line)
    return None


def alone(cxx, includes, work, header):
    path = os.path.join(work, "alone_" + header.replace(".", "_") + ".cpp")
    write(path, f"#include <kvo_comm/{header}>\n")
    run = compile_cpp(cxx, includes, path)
    if run.returncode != 0:
        return f"{header} alone does not compile cleanly as C++20:\n{run.stderr[:3000]}"
    # Below C++20 the header says so in one error, not in pages about concepts.
    run = compile_cpp(cxx, includes, path, std="c++17")
    errors = [l for l in run.stderr.splitlines() if re.search(r": (fatal )?error:", l)]
    if run.returncode == 0 or len(errors) != 1 or "needs C++20" not in errors[0]:
        return f"{header} as C++17: want one error saying the API needs C++20, got:\n{run.stderr[:3000]}"
    return None


def main():
    cxx, cc, work, includes = sys.argv[1], sys.argv[2], sys.argv[3], [d for d in sys.argv[4].split("|") if d]
    os.makedirs(work, exist_ok=True)
    failures = []

    path = os.path.join(work, "accepted.cpp")
    write(path, FRAME.format(body=ACCEPTED))
    run = compile_cpp(cxx, includes, path)
    if run.returncode != 0:
        sys.exit(f"the safe forms do not compile cleanly:\n{run.stderr[:6000]}")

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        problems = list(pool.map(lambda c: refused(cxx, includes, work, *c), REFUSED))
        problems += pool.map(lambda h: alone(cxx, includes, work, h), HEADERS)
    failures += [p for p in problems if p]

    exe = os.path.join(work, "strerror_test")
    cmd = [cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic-errors"] + [f"-I{d}" for d in includes]
    run = subprocess.run(cmd + [os.path.join(HERE, "strerror_test.c"), "-o", exe], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"strerror_test.c does not compile as C11:\n{run.stderr[:3000]}")
    else:
        run = subprocess.run([exe], capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            failures.append(f"strerror_test failed:\n{run.stdout}{run.stderr}")

    for f in failures:
        print(f, file=sys.stderr)
    print(f"{len(REFUSED)} refused statements, the safe forms, {len(HEADERS)} headers alone (C++20, C++17), "
          f"C11 kvo_strerror: {len(failures)} failure(s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
