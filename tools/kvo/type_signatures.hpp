// The signatures that the operations of every type share, so that a tool can
// reach any type's functions by name (dlsym of "<type>_<op>").
#pragma once

#include <kvo_comm/kvo_comm.h>

#include <dlfcn.h>

#include <string>

namespace kvo_sig {

using create_fn = void *(*)(ozm_handle_t *, uint32_t);
using destroy_fn = void (*)(ozm_handle_t *, uint32_t, void *);
using marshal_fn = uint32_t (*)(ozm_handle_t *, uint32_t, uint8_t *, void *, int32_t, uint32_t *);
using unmarshal_fn = uint32_t (*)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
using print_fn = uint32_t (*)(ozm_handle_t *, uint32_t, char *, uint32_t, const char *, void *, uint32_t, uint32_t *);
using to_xml_fn = uint32_t (*)(ozm_handle_t *, uint32_t, const char *, char *, void *, uint32_t, uint8_t, uint32_t *);
using from_xml_fn = void (*)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *,
                             int32_t);

// The operations of one type that the tool uses, found by name.
struct TypeOps {
    std::string name;
    create_fn create = nullptr;
    destroy_fn destroy = nullptr;
    marshal_fn marshal = nullptr;
    unmarshal_fn unmarshal = nullptr;
    print_fn print = nullptr;
    to_xml_fn to_xml = nullptr;
    from_xml_fn from_xml = nullptr;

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
