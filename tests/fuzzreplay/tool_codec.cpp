// kvo decode's input path, compiled in so that the decode entry replays here
// exactly as it runs in its fuzz target.
#include "tools/kvo/codec.cpp"
