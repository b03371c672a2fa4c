// The signatures that the operations of every type share, so that a tool can
// reach any type's functions by name (dlsym of "<type>_<op>").
#pragma once

#include <kvo_comm/kvo_comm.h>

namespace kvo_sig {

using create_fn = void *(*)(ozm_handle_t *, uint32_t);
using destroy_fn = void (*)(ozm_handle_t *, uint32_t, void *);
using marshal_fn = uint32_t (*)(ozm_handle_t *, uint32_t, uint8_t *, void *, int32_t, uint32_t *);
using unmarshal_fn = uint32_t (*)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t,
                                  uint32_t *);
using print_fn = uint32_t (*)(ozm_handle_t *, uint32_t, char *, uint32_t, const char *, void *, uint32_t,
                              uint32_t *);
using to_xml_fn = uint32_t (*)(ozm_handle_t *, uint32_t, const char *, char *, void *, uint32_t, uint8_t,
                               uint32_t *);
using from_xml_fn = void (*)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *,
                             int32_t);

}  // namespace kvo_sig
