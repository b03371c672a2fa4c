// kvo decode's input path and kvo dump's walk, compiled in so that the decode
// entry replays here exactly as it runs in its fuzz target.
#include "tools/kvo/codec.cpp"
#include "tools/kvo/dump.cpp"
#include "tools/kvo/shape.cpp"
