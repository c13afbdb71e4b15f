/*
 * Program entry point: the process exit status is whatever tidvara::run returns.
 */
#include <cstdlib>

#include "tidvara/run.hpp"

int main() { return tidvara::run(); }
