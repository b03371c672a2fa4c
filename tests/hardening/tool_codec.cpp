// kvo encode's conversion (with the walk and shapes it explains refusals by),
// compiled in for the hostile-document tests.
#include "tools/kvo/codec.cpp"
#include "tools/kvo/dump.cpp"
#include "tools/kvo/shape.cpp"
