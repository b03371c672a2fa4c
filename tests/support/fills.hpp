// A value for every member of every record and of the flag type (by type
// name), written through the C API with object id 1.
#pragma once

#include <ozm/ozm_runtime.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace kvotest {

using Fill = std::function<void(ozm_handle_t *, void *, uint32_t *)>;
const std::map<std::string, Fill> &fills();

}  // namespace kvotest
