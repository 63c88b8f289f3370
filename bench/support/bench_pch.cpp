// The benchmark programs' shared precompiled header is built with this (empty)
// unit (bench/CMakeLists.txt lists the headers it holds).
