// The operations of every type that a tool reaches by name (dlsym of
// "<type>_<op>"); their signatures are generated from the declarations the
// public headers hold (kvo_signatures.hpp).
#pragma once

#include "kvo_signatures.hpp"

#include <kvo_comm/kvo_comm.h>

#include <dlfcn.h>

#include <string>

namespace kvo_sig {

// The operations of one type that the tool uses, found by name.
struct TypeOps : Functions {
    std::string name;

    // Looks every one up; false with the first missing one named in err.
    bool resolve(const std::string &type, std::string &err) {
        name = type;
        return find(create, "create", err) && find(destroy, "destroy", err) && find(marshal, "marshal", err) &&
               find(unmarshal, "unmarshal", err) && find(print, "print", err) && find(to_xml, "to_xml", err) &&
               find(from_xml, "from_xml", err);
    }

  private:
    template <typename F>
    bool find(F &fn, const char *op, std::string &err) {
        const std::string sym = name + "_" + op;
        fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, sym.c_str()));
        if (fn == nullptr) err = "the library has no " + sym;
        return fn != nullptr;
    }
};

}  // namespace kvo_sig
