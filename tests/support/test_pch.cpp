// The test programs' shared precompiled header is built with this (empty) unit
// (tests/CMakeLists.txt lists the headers it holds).
