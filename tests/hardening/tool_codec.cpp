// kvo encode's conversion, compiled in for the hostile-document tests.
#include "tools/kvo/codec.cpp"
