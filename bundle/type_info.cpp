// The type info records, variant info and variant records of the 45 types and
// the type table, generated from the type catalog. All of it is constant
// initialised: the runtime may read it before any constructor has run.
#include "bundle/bundle.hpp"

#include "type_info.inc"

static_assert(sizeof kvo::bundle::type_table / sizeof kvo::bundle::type_table[0] ==
                  kvo::bundle::type_count + 1,
              "type table: 45 records and the terminating null");
